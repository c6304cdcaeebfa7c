/*
 * Runs the project, release, MCP, plugin, lua and directory commands as typed lines and compares
 * the exact status text each one leaves. The host side is played by lambdas placed in the hooks;
 * they capture nothing, so they share data with the tests through namespace-level variables. Hooks
 * and variables outlive a single test: the fixtures empty the hooks in TearDown, and a test that
 * flips a shared answer flips it back at its end. The table tests set the fake state first, then
 * run the line, then check the status and what reached the service.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/editor/cmd_project.h"
#include "core/editor/cmd_test_support.h"
#include "core/update/update.h"

namespace {

using editor_test::Command_Fixture;
using editor_test::Editor_Ptr;
using editor_test::typed;

// A project service the commands can reach: what it holds and what its next answers are.
struct Fake_Project {
    // Of the hooks, only a successful "new" changes this; load, close and delete leave it alone,
    // so each table row sets it up front.
    bool loaded = false;
    // Most messages add the file name to this root, giving "/w/proj/.editor.prj", while "project
    // load" reports the bare root.
    std::string root = "/w/proj";
    // Shared by new, load, close and delete. Save answers with a plain bool and has saved_ok
    // instead.
    editor::Project_Result answer{"", true};
    bool saved_ok = true;
    // Names of the procedures reached, in call order. The loaded and root queries are not
    // recorded, so a command that only reads state leaves this empty.
    std::vector<std::string> calls;
};
// At namespace scope because the hooks are plain function pointers, and only a lambda without
// captures converts to one.
Fake_Project project;

// Fills all the project slots but does not reset `project`: the state comes from the fixture's
// SetUp or from the test itself.
void install_project_service() {
    editor::project_new_hook = [] {
        project.calls.push_back("new");
        // A refused creation leaves the loaded flag as it was.
        if (project.answer.ok) project.loaded = true;
        return project.answer;
    };
    editor::project_loaded_hook = [] { return project.loaded; };
    editor::project_load_hook = [] {
        project.calls.push_back("load");
        return project.answer;
    };
    editor::project_close_hook = [] {
        project.calls.push_back("close");
        return project.answer;
    };
    editor::project_delete_hook = [] {
        project.calls.push_back("delete");
        return project.answer;
    };
    editor::project_save_hook = [] {
        project.calls.push_back("save");
        return project.saved_ok;
    };
    editor::project_root_hook = [] { return project.root; };
}

// Must empty the same slots that install_project_service fills. One left out would still answer in
// a later test that expects no service.
void clear_project_service() {
    editor::project_new_hook = nullptr;
    editor::project_loaded_hook = nullptr;
    editor::project_load_hook = nullptr;
    editor::project_close_hook = nullptr;
    editor::project_delete_hook = nullptr;
    editor::project_save_hook = nullptr;
    editor::project_root_hook = nullptr;
}

struct Project_Commands : Command_Fixture {
    void SetUp() override {
        Command_Fixture::SetUp();
        // A fresh value drops the flags, answers and recorded calls that the previous test left in
        // this process-wide object.
        project = Fake_Project{};
    }
    void TearDown() override {
        clear_project_service();
        Command_Fixture::TearDown();
    }
};

// The missing service comes before any reading of the subcommand: "project bogus" and "project
// load!" get the same answer as plain "project".
TEST_F(Project_Commands, WithoutTheServiceEverySubcommandSaysSo) {
    Editor_Ptr e("a\n");
    for (const char* line : {"project", "project info", "project   ", "project new",
                             "project load!", "project bogus"}) {
        // All the expected answers are equal, so without this a line that set no status would pass
        // on the text of the line before it.
        e->status.clear();
        typed(e, line);
        EXPECT_EQ(e->status.view(), "project: subsystem unavailable") << line;
    }
}

// The call column shows that a refusal happens before the service is reached: "project load" with
// unsaved changes expects a message and no call, while "project load!" expects "load".
TEST_F(Project_Commands, SubcommandsChecksAndReports) {
    struct Case {
        bool loaded;
        bool modified; // an editor with unsaved changes is open
        // False makes the next answer fail with one fixed text for whichever subcommand runs,
        // which shows that the service's own words are passed through.
        bool service_ok;
        const char* line;
        std::string status;
        std::string call; // the service procedure reached, if any
    } cases[] = {
        {false, false, true, "project", "project: none loaded (use :project new to create one)",
         ""},
        {false, false, true, "project info",
         "project: none loaded (use :project new to create one)", ""},
        {true, false, true, "project  \t", "project: /w/proj/.editor.prj", ""},
        {true, false, true, "project info", "project: /w/proj/.editor.prj", ""},
        {false, false, true, "project new", "project: created /w/proj/.editor.prj", "new"},
        {false, false, false, "project new", "project: project already exists", "new"},
        {true, false, true, "project new", "project: already loaded \xE2\x80\x94 use :project save",
         ""},
        {true, false, true, "project save", "project: saved /w/proj/.editor.prj", "save"},
        {false, false, true, "project save",
         "project: no project loaded \xE2\x80\x94 use :project new", ""},
        {true, false, true, "project save!", "project: unknown subcommand: save!", ""},
        {false, false, true, "project load", "project: loaded /w/proj", "load"},
        {false, false, false, "project load", "project: project already exists", "load"},
        {false, true, true, "project load",
         "E: unsaved changes in /w/a.txt \xE2\x80\x94 use :project load! to discard", ""},
        {false, true, true, "project load!", "project: loaded /w/proj", "load"},
        {true, false, true, "project close", "project: closed /w/proj/.editor.prj", "close"},
        {false, false, true, "project close", "project: no project loaded", ""},
        {true, true, true, "project close",
         "E: unsaved changes in /w/a.txt \xE2\x80\x94 use :project close! to discard", ""},
        {true, true, true, "project close!", "project: closed /w/proj/.editor.prj", "close"},
        {true, false, false, "project close", "project: project already exists", "close"},
        {true, false, true, "project delete", "project: deleted /w/proj/.editor.prj", "delete"},
        {false, false, true, "project delete", "project: no project loaded", ""},
        {true, false, true, "project bogus", "project: unknown subcommand: bogus", ""},
        {true, false, true, "project new!", "project: unknown subcommand: new!", ""},
    };
    install_project_service();
    Editor_Ptr e("a\n");
    // The unsaved buffer belongs to another editor than the one that runs the line, so the check
    // has to look through the open editors and name the path of the one it finds.
    Editor_Ptr other("b\n", "/w/a.txt");
    editor_test::open_editors() = {e, other};
    for (const Case& c : cases) {
        // Needed for every row, because a successful "project new" in an earlier row has set the
        // flag to true.
        project.loaded = c.loaded;
        project.calls.clear();
        project.answer = c.service_ok ? editor::Project_Result{"", true}
                                      : editor::Project_Result{"project already exists", false};
        other->modified = c.modified;
        e->status.clear();
        typed(e, c.line);
        EXPECT_EQ(e->status.view(), c.status) << c.line;
        // calls[0] may be read only when something was recorded; an empty string stands for no
        // call.
        std::string call = project.calls.empty() ? "" : project.calls[0];
        EXPECT_EQ(call, c.call) << c.line;
        // The comparison above sees just the first call, so this catches a second one.
        EXPECT_LE(project.calls.size(), 1u) << c.line;
    }
    // The save hook returns no text, so its failure has a fixed message.
    project.saved_ok = false;
    project.loaded = true;
    typed(e, "project save");
    EXPECT_EQ(e->status.view(), "project: save failed");
}

struct Release_Commands : Command_Fixture {
    // Member initialisers run when the fixture is constructed, before SetUp overwrites both
    // globals, so these hold the values to put back.
    std::string version = update::running_version, site = update::site_url;
    void SetUp() override {
        Command_Fixture::SetUp();
        update::running_version = "0.0.47";
        update::site_url = "https://example.org/editor";
        // The stub posts nothing and answers false. Its presence alone is enough for "checkupdate"
        // to count as possible.
        update::post_to_ui_hook = [](void (*)(void*), void*) { return false; };
    }
    void TearDown() override {
        update::running_version = version;
        update::site_url = site;
        update::post_to_ui_hook = nullptr;
        update::open_url_hook = nullptr;
        // The held release is global too; left in place, it would change what "version" and
        // "download" say in the next test.
        update::available_version.clear();
        update::available_url.clear();
        update::check_forced = false;
        Command_Fixture::TearDown();
    }
};

// Only available_version is set for the second run, so the longer text does not depend on a
// release URL.
TEST_F(Release_Commands, VersionNamesANewerReleaseWhenOneIsHeld) {
    Editor_Ptr e("a\n");
    typed(e, "version");
    EXPECT_EQ(e->status.view(), "editor 0.0.47");
    update::available_version = "0.0.48";
    typed(e, "version");
    EXPECT_EQ(e->status.view(), "editor 0.0.47 \xE2\x80\x94 0.0.48 is available (:download)");
}

// The first row meets every condition and each later row breaks one: the version is "dev", the
// post hook is null, or the site is empty. A refusal must leave check_forced false.
TEST_F(Release_Commands, CheckupdateRequestsAForcedCheckOnlyWhereChecksExist) {
    struct Case {
        const char* version;
        bool can_post;
        const char* site;
        std::string status;
        bool requested;
    } cases[] = {
        {"0.0.47", true, "https://example.org/editor", "Checking example.org for a newer release",
         true},
        {"dev", true, "https://example.org/editor",
         "E: local builds (dev) do not check for updates", false},
        {"0.0.47", false, "https://example.org/editor", "E: this build does not check for updates",
         false},
        {"0.0.47", true, "", "E: this build does not check for updates", false},
    };
    Editor_Ptr e("a\n");
    for (const Case& c : cases) {
        update::running_version = c.version;
        update::site_url = c.site;
        // Nulled first because the next line only ever fills it; a row with can_post false would
        // otherwise inherit the hook of the row before.
        update::post_to_ui_hook = nullptr;
        if (c.can_post) update::post_to_ui_hook = [](void (*)(void*), void*) { return false; };
        update::check_forced = false;
        typed(e, "checkupdate");
        EXPECT_EQ(e->status.view(), c.status) << c.version << c.can_post << c.site;
        EXPECT_EQ(update::check_forced, c.requested) << c.version << c.can_post << c.site;
    }
}

std::string opened;
// The opener's answer. No fixture resets it, so a test that sets it to false must set it back.
bool open_answer = true;

// The steps build on each other: no opener, an opener with only the site to show, a held release
// whose own URL wins over the site, then an opener that fails.
TEST_F(Release_Commands, DownloadOpensTheReleaseOrTheDownloadPage) {
    Editor_Ptr e("a\n");
    typed(e, "download");
    EXPECT_EQ(
        e->status.view(),
        "E: cannot open a browser in this build; downloads are at https://example.org/editor");
    update::open_url_hook = [](std::string_view url) {
        opened = url;
        return open_answer;
    };
    typed(e, "download");
    EXPECT_EQ(e->status.view(), "Opened https://example.org/editor");
    update::available_version = "0.0.48";
    update::available_url = "https://example.org/dl/0.0.48";
    typed(e, "download");
    EXPECT_EQ(opened, "https://example.org/dl/0.0.48");
    EXPECT_EQ(e->status.view(), "Opened https://example.org/dl/0.0.48");
    open_answer = false;
    typed(e, "download");
    EXPECT_EQ(e->status.view(), "E: could not open https://example.org/dl/0.0.48");
    open_answer = true;
}

TEST_F(Release_Commands, DownloadWithoutAReleaseSiteSaysSoAndOpensNothing) {
    Editor_Ptr e("a\n");
    update::site_url = "";
    // A marker rather than an empty string, since an opener called with an empty URL would
    // otherwise look like one that was not called.
    opened = "untouched";
    update::open_url_hook = [](std::string_view url) {
        opened = url;
        return true;
    };
    typed(e, "download");
    EXPECT_EQ(e->status.view(), "E: this build has no release site");
    EXPECT_EQ(opened, "untouched");
    // With both the opener and the site missing, the answer is still the one about the site, so
    // that check comes first.
    update::open_url_hook = nullptr;
    typed(e, "download");
    EXPECT_EQ(e->status.view(), "E: this build has no release site");
}

std::string loaded_path;
int load_code = 0;
std::string evaluated;
bool eval_returns = true;

// There is no SetUp here: each test fills the slots it needs and this empties them.
// script_eval_hook is not in the list because it is set on the editor object, not in a global.
struct Service_Commands : Command_Fixture {
    void TearDown() override {
        editor::mcp_status_hook = nullptr;
        editor::plugin_load_hook = nullptr;
        editor::plugin_status_hook = nullptr;
        editor::cd_hook = nullptr;
        editor::cwd_hook = nullptr;
        clear_project_service();
        Command_Fixture::TearDown();
    }
};

// For "lua" the argument is checked before the service: the bare word gives the usage text, and
// "lua return 1" gives the missing-engine text.
TEST_F(Service_Commands, EmptySlotsGiveTheirFixedAnswers) {
    struct Case {
        const char* line;
        const char* status;
    } cases[] = {
        {"mcp", "MCP server: not available in this build"},
        {"plugins", "E: plugins not available"},
        {"plugin", "E: plugins not available"},
        {"plugin /x/p.so", "E: plugins not available"},
        {"lua", "E: usage: :lua <expression>"},
        {"lua return 1", "E: scripting not initialized"},
        {"pwd", "E: pwd: unavailable"},
        {"cd", "E: cd: unavailable"},
        {"cd /tmp", "E: cd: unavailable"},
    };
    Editor_Ptr e("a\n");
    for (const Case& c : cases) {
        e->status.clear();
        typed_as_is(e, c.line);
        EXPECT_EQ(e->status.view(), c.status) << c.line;
    }
}

TEST_F(Service_Commands, FilledSlotsAnswer) {
    Editor_Ptr e("a\n");
    editor::mcp_status_hook = [] { return std::string("MCP server off (:set mcp)"); };
    typed(e, "mcp");
    EXPECT_EQ(e->status.view(), "MCP server off (:set mcp)");

    editor::plugin_status_hook = [] { return std::string("no plugins loaded"); };
    // The message is "cannot open" whatever the code, so the row with code 0 also shows that a
    // successful load does not print it.
    editor::plugin_load_hook = [](std::string_view path) {
        loaded_path = path;
        return editor::Plugin_Load_Result{"cannot open", load_code};
    };
    for (const char* line : {"plugins", "plugin"}) {
        e->status.clear();
        typed(e, line);
        EXPECT_EQ(e->status.view(), "no plugins loaded") << line;
    }
    // Code 1 must leave the status alone, so its expected text is the one set just before the
    // command.
    struct Load {
        int code;
        const char* status;
    } loads[] = {{0, "plugin: loaded /x/p.so"}, {1, "untouched"}, {2, "plugin: cannot open"}};
    for (const Load& l : loads) {
        load_code = l.code;
        e->status.set("untouched");
        // The extra blanks check that the path is trimmed at both ends before it reaches the hook.
        editor::run_command(e, "plugin   /x/p.so  ");
        EXPECT_EQ(loaded_path, "/x/p.so");
        EXPECT_EQ(e->status.view(), l.status) << l.code;
    }

    // Hands over a malloc'd, null-terminated string and keeps no pointer to it. Its 600 characters
    // are more than the 511 bytes expected in the status.
    e->script_eval_hook = [](script::Script_State*, std::string_view chunk) -> char* {
        evaluated = chunk;
        if (!eval_returns) return nullptr;
        std::string out(600, 'r');
        char* p = static_cast<char*>(std::malloc(out.size() + 1));
        std::memcpy(p, out.c_str(), out.size() + 1);
        return p;
    };
    typed(e, "lua   return 1  ");
    EXPECT_EQ(evaluated, "return 1") << e->status.view();
    EXPECT_EQ(e->status.view(), std::string(511, 'r')) << "cut at 511 bytes";
    eval_returns = false;
    e->status.set("kept");
    editor::run_command(e, "lua x()");
    EXPECT_EQ(e->status.view(), "kept") << "nothing returned: the status stays";
    eval_returns = true;
}

std::string cd_target;
// Also the switch for the cd hook: empty means success, anything else is the failure text.
std::string cd_error;
std::string dir_now = "/w/proj/sub";

// The "still loaded" note is due only when the new directory lies outside the project's root. The
// rows cover the root itself, a directory below it, a Windows path that differs in case and
// slashes, and the root "/". In the last row "/w/projects" begins with the text "/w/proj" but is
// not inside it.
TEST_F(Service_Commands, CdAndPwdReportTheDirectoryAndAStillLoadedProject) {
    editor::cd_hook = [](std::string_view dir, std::pmr::memory_resource* a) {
        cd_target = dir;
        return editor::Cd_Result{cd_error.empty(), std::pmr::string(cd_error, a)};
    };
    editor::cwd_hook = [](std::pmr::memory_resource* a) { return std::pmr::string(dir_now, a); };
    install_project_service();
    // `target` is what the cd hook must receive and `now` is what the cwd hook answers afterwards.
    // They are set apart because no real directory changes; a bare "cd" passes "~" on unexpanded.
    struct Case {
        const char* line;
        bool loaded;
        std::string root;
        std::string now;
        std::string error;
        std::string target;
        std::string status;
    } cases[] = {
        {"cd", false, "", "/home/u", "", "~", "cwd: /home/u"},
        {"cd   ", false, "", "/home/u", "", "~", "cwd: /home/u"},
        {"cd  ../x ", false, "", "/w/x", "", "../x", "cwd: /w/x"},
        {"cd /nope", false, "", "/w", "cd: not a directory: /nope", "/nope",
         "E: cd: not a directory: /nope"},
        {"cd sub", true, "/w/proj", "/w/proj/sub", "", "sub", "cwd: /w/proj/sub"},
        {"cd .", true, "/w/proj", "/w/proj", "", ".", "cwd: /w/proj"},
        {"cd x", true, "C:\\W\\Proj", "c:/w/proj/x", "", "x", "cwd: c:/w/proj/x"},
        {"cd /", true, "/", "/elsewhere", "", "/", "cwd: /elsewhere"},
        {"cd /w/projects", true, "/w/proj", "/w/projects", "", "/w/projects",
         "cwd: /w/projects \xE2\x80\x94 project /w/proj still loaded (:project close / :project "
         "load)"},
    };
    Editor_Ptr e("a\n");
    for (const Case& c : cases) {
        project.loaded = c.loaded;
        project.root = c.root;
        dir_now = c.now;
        cd_error = c.error;
        typed_as_is(e, c.line);
        EXPECT_EQ(cd_target, c.target) << c.line;
        EXPECT_EQ(e->status.view(), c.status) << c.line;
    }
    dir_now = "/w/here";
    typed(e, "pwd");
    EXPECT_EQ(e->status.view(), "cwd: /w/here");
    // An empty answer from a filled slot is a read failure, worded differently from the
    // "unavailable" of an empty slot.
    dir_now.clear();
    typed(e, "pwd");
    EXPECT_EQ(e->status.view(), "E: pwd: cannot read working directory");
}

} // namespace
