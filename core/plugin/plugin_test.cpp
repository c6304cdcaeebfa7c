// The loader and the pane attachment, with real plugins: shared objects built from
// test_plugins/test_plugin.c, each journalling the calls it receives.
#include "core/plugin/plugin.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/editor/editor.h"
#include "core/editor/handle_key.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string plugin_dir = TEST_PLUGIN_DIR;

std::string built(const std::string& name) {
    return plugin_dir + "/" + name + ".so";
}

void copy_file(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// Still mapped in the process (without mapping it).
bool mapped(const std::string& path) {
    // RTLD_NOLOAD gives a handle only for a library that is already resident. That handle still
    // adds a reference, which the dlclose below gives back; without it the check itself would keep
    // the library mapped.
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) return false;
    ::dlclose(h);
    return true;
}

// Text after the last newline is dropped: "a\nb\nc" gives "a" and "b". The plugin ends each
// journal entry with a newline, so whole entries are kept.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
        out.push_back(text.substr(from, nl - from));
    return out;
}

// Member order matters here: the temporary folder comes first because the later initialisers take
// their paths from it. USERPROFILE points at that folder, so "~/" in the tests leads there, and
// the plugins find their journal through TEST_PLUGIN_JOURNAL.
struct Plugins : ::testing::Test {
    testsupport::Temp_Dir dir;
    testsupport::Scoped_Env profile{"USERPROFILE", dir.path.c_str()};
    std::string journal_path = dir / "journal";
    testsupport::Scoped_Env journal_env{"TEST_PLUGIN_JOURNAL", journal_path.c_str()};
    std::vector<editor::Editor*> editors;

    // The plugin lists draw on the application pool, so it has to be set up before a test loads or
    // attaches anything.
    void SetUp() override { ASSERT_TRUE(app_memory::initialize(256)); }
    void TearDown() override {
        // Panes go before shutdown_all, the order the plugin module asks for, and each is detached
        // while its editor still exists.
        for (editor::Editor* e : editors) {
            plugin::detach_editor(e);
            editor::editor_destroy(e);
        }
        plugin::shutdown_all();
    }
    std::vector<std::string> journal() const {
        return lines_of(testsupport::read_text(journal_path));
    }
    void clear_journal() const { testsupport::write_text(journal_path, ""); }
    editor::Editor* pane(const std::string& name, const std::string& text = "abc\n") {
        editor::Editor* e = editor::editor_create();
        // Content and path are set before attaching, because the test plugin asks for the display
        // name as soon as it hears of the pane.
        editor::editor_set_content(e, text, dir / name);
        editors.push_back(e);
        plugin::attach_editor(e);
        return e;
    }
    // Also takes the pane off the list, so that TearDown does not destroy it a second time.
    void close(editor::Editor* e) {
        plugin::detach_editor(e);
        editor::editor_destroy(e);
        std::erase(editors, e);
    }
    std::vector<std::string> loaded_paths() const {
        std::vector<std::string> out;
        for (int64_t k = 0; k < plugin::plugin_count(); ++k)
            out.emplace_back(plugin::plugin_at(k)->path);
        return out;
    }
};

TEST_F(Plugins, TheFolderLoadsItsSharedObjectsInBytewiseOrder) {
    const std::string folder = dir / ".editor.plugins";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // B.so, a.so and b.so qualify, in that order since 'B' is 0x42, 'a' 0x61 and 'b' 0x62. X.SO
    // fails on case and ab.so.1 on its ending.
    for (const char* name : {"b.so", "a.so", "B.so", "X.SO", "ab.so.1"})
        copy_file(built("alpha"), folder + "/" + name);
    testsupport::write_text(folder + "/notes.txt", "not a plugin\n");
    // A directory whose name has the right ending must be passed over as well.
    ASSERT_EQ(::mkdir((folder + "/x.so").c_str(), 0700), 0);

    plugin::scan_default_dir();
    EXPECT_EQ(loaded_paths(),
              (std::vector<std::string>{folder + "/B.so", folder + "/a.so", folder + "/b.so"}));
    // Three copies of one plugin at three paths count as three plugins, all giving the same name.
    EXPECT_EQ(plugin::status_line(), "3 plugins: alpha (" + folder + "/B.so) alpha (" + folder +
                                         "/a.so) alpha (" + folder + "/b.so)");
}

TEST_F(Plugins, NoFolderOrNoHomeLoadsNothing) {
    // Here the home folder exists but has no plugin folder; the second scan runs with no home at
    // all.
    plugin::scan_default_dir();
    EXPECT_EQ(plugin::plugin_count(), 0);
    testsupport::Scoped_Env no_profile{"USERPROFILE", nullptr};
    testsupport::Scoped_Env no_home{"HOME", nullptr};
    plugin::scan_default_dir();
    EXPECT_EQ(plugin::plugin_count(), 0);
    EXPECT_EQ(plugin::status_line(), "no plugins loaded");
}

TEST_F(Plugins, ALibraryLoadsOnceWhateverPathNamesIt) {
    copy_file(built("alpha"), dir / "p.so");
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0700), 0);
    plugin::Load_Result first = plugin::load("~/p.so");
    EXPECT_EQ(first.result, 0) << first.message;
    EXPECT_EQ(first.message, "");
    // The working directory becomes sub, so the relative "../p.so" below resolves to the library
    // already loaded.
    testsupport::In_Dir in_sub(dir / "sub");
    ASSERT_TRUE(in_sub.ok);
    for (std::string again :
         {dir / "p.so", "  " + dir.path + "/sub/../p.so\t", dir.path + "//./p.so",
          std::string("../p.so"), std::string("~/sub/../p.so")}) {
        plugin::Load_Result r = plugin::load(again);
        EXPECT_EQ(r.result, 1) << again;
        EXPECT_EQ(r.message, "") << again;
    }
    EXPECT_EQ(loaded_paths(), std::vector<std::string>{dir / "p.so"});
    EXPECT_EQ(journal(), (std::vector<std::string>{"alpha init", "alpha name"}))
        << "init and the name once";
}

TEST_F(Plugins, RefusalsSayWhyAndKeepNothingLoaded) {
    // A hundred bytes exceed the 64 of an ELF64 header, so the loader rejects the header's content
    // and not the file's length.
    testsupport::write_text(dir / "text.so", std::string(100, 'x'));
    struct Case {
        std::string path, message;
    } cases[] = {
        {built("abi2"), built("abi2") + ": ABI v2, host expects v1"},
        {built("noabi"),
         built("noabi") + " is not an editor plugin (no editor_plugin_abi_version)"},
        {built("noinit"), built("noinit") + ": missing editor_plugin_init"},
        {built("initfail"), built("initfail") + ": editor_plugin_init failed"},
        {dir / "missing.so", "cannot load " + dir.path + "/missing.so: ENOENT"},
        {dir / "text.so", "cannot load " + dir.path + "/text.so: invalid ELF header"},
        {dir.path, "cannot load " + dir.path + ": EISDIR"},
        {"", "bad path ''"},
        {" \t ", "bad path ' \t '"},
    };
    // A failed load leaves no record. If it did, the second round would answer 1 for a duplicate
    // instead of 2.
    for (int attempt = 0; attempt < 2; ++attempt) // a later attempt tries again
        for (const Case& c : cases) {
            plugin::Load_Result r = plugin::load(c.path);
            EXPECT_EQ(r.result, 2) << c.path;
            EXPECT_EQ(r.message, c.message);
            // The blank paths name no file, so there is no mapping to ask about.
            if (c.path.starts_with('/')) {
                EXPECT_FALSE(mapped(c.path)) << c.path << " stayed loaded";
            }
        }
    EXPECT_EQ(plugin::plugin_count(), 0);
    // One init entry for each of the two rounds: the abi2, noabi and noinit variants are turned
    // away before init could be called.
    EXPECT_EQ(journal(), (std::vector<std::string>{"initfail init", "initfail init"}))
        << "only a plugin that passed the version check is initialised";

    testsupport::Scoped_Env no_profile{"USERPROFILE", nullptr};
    testsupport::Scoped_Env no_home{"HOME", nullptr};
    // With no home folder "~/" cannot be expanded, so the path is refused before the loader sees
    // it.
    EXPECT_EQ(plugin::load("~/p.so").message, "bad path '~/p.so'");
}

TEST_F(Plugins, WithoutANameAPluginIsListedUnderItsFileName) {
    // The first variant exports no name function and the second returns null from it; both fall
    // back to the file name.
    for (const char* name : {"unnamed", "nullname", "alpha"})
        ASSERT_EQ(plugin::load(built(name)).result, 0) << name;
    EXPECT_EQ(plugin::status_line(), "3 plugins: unnamed.so (" + built("unnamed") +
                                         ") nullname.so (" + built("nullname") + ") alpha (" +
                                         built("alpha") + ")");
    // Dropping the lists forgets the three plugins, so the count starts again at one and the
    // wording turns singular.
    plugin::shutdown_all();
    ASSERT_EQ(plugin::load(built("beta")).result, 0);
    EXPECT_EQ(plugin::status_line(), "1 plugin: beta (" + built("beta") + ")");
    EXPECT_EQ(plugin::load_from_command(built("beta")).code, 1);
}

TEST_F(Plugins, APluginLoadedLaterHearsOfOpenPanesInTheirOrder) {
    pane("one.txt");
    pane("two.txt");
    pane("three.txt");
    ASSERT_EQ(plugin::load(built("alpha")).result, 0);
    // Init and name come before the attach calls, because panes are announced once the plugin has
    // been recorded.
    EXPECT_EQ(journal(),
              (std::vector<std::string>{"alpha init", "alpha name", "alpha attach one.txt",
                                        "alpha attach two.txt", "alpha attach three.txt"}));
    clear_journal();
    editor::Editor* four = pane("four.txt");
    plugin::attach_editor(four); // twice: still one attachment
    EXPECT_EQ(journal(), std::vector<std::string>{"alpha attach four.txt"});
    EXPECT_EQ(plugin::attached_count(), 4);
}

TEST_F(Plugins, AtExitEveryPaneIsDetachedBeforeTheShutdownsRunLastPluginFirst) {
    ASSERT_EQ(plugin::load(built("alpha")).result, 0);
    ASSERT_EQ(plugin::load(built("beta")).result, 0);
    editor::Editor* a = pane("a.txt");
    pane("b.txt");
    clear_journal();
    close(a);
    EXPECT_EQ(plugin::attached_count(), 1);
    EXPECT_EQ(plugin::attached_at(0), editors.front());
    // The loop detaches by hand: the fixture's close erases from editors, which would invalidate
    // this iteration.
    for (editor::Editor* e : editors) {
        plugin::detach_editor(e);
        editor::editor_destroy(e);
    }
    // Emptied so that TearDown does not touch the destroyed panes. Its own shutdown_all then finds
    // no lists and returns.
    editors.clear();
    plugin::shutdown_all();
    // Detach calls follow load order within each pane, while shutdown calls run in reverse.
    EXPECT_EQ(journal(), (std::vector<std::string>{"alpha detach a.txt", "beta detach a.txt",
                                                   "alpha detach b.txt", "beta detach b.txt",
                                                   "beta shutdown", "alpha shutdown"}));
    EXPECT_EQ(plugin::plugin_count(), 0);
}

TEST_F(Plugins, TheHostsPartOfADetachRunsFirst) {
    // The hook is a plain function pointer, so its lambda cannot capture; this static pointer
    // gives it access to the local vector.
    static std::vector<std::string>* order = nullptr;
    std::vector<std::string> seen;
    order = &seen;
    plugin::editor_closed_hook = [](editor::Editor* e) {
        order->push_back("host " + std::string(editor::editor_path(e)));
        // detach_editor clears the text hook near its end, so a hook still set shows that the host
        // was called earlier.
        EXPECT_NE(e->plugin_text_changed_hook, nullptr) << "still attached";
    };
    ASSERT_EQ(plugin::load(built("alpha")).result, 0);
    editor::Editor* e = pane("x.txt");
    clear_journal();
    close(e);
    // Reset before the vector goes out of scope, since the hook would otherwise write through a
    // dangling pointer on the next detach.
    plugin::editor_closed_hook = nullptr;
    EXPECT_EQ(seen, std::vector<std::string>{"host " + (dir / "x.txt")});
    EXPECT_EQ(journal(), std::vector<std::string>{"alpha detach x.txt"});
}

// Typing "x" deletes a character: the command executor tells the pane's listeners.
TEST_F(Plugins, TextListenersHearEachChangeOfTheirPane) {
    ASSERT_EQ(plugin::load(built("alpha")).result, 0);
    editor::Editor* a = pane("a.txt", "abcdef\n");
    editor::Editor* b = pane("b.txt", "abcdef\n");
    clear_journal();
    editor::handle_key(a, editor::Key::Char, U'x');
    // This key moves the cursor and leaves the text alone, so pane b adds nothing to the journal.
    editor::handle_key(b, editor::Key::Char, U'l');
    EXPECT_EQ(journal(), std::vector<std::string>{"alpha changed a.txt"});

    // A listener that removes itself is called for this change and not for the next one.
    clear_journal();
    // Backslash is the leader key, so the two keys run the plugin's listen-once command, which
    // registers a second listener on pane a.
    editor::handle_key(a, editor::Key::Char, U'\\');
    editor::handle_key(a, editor::Key::Char, U'o');
    EXPECT_EQ(journal(), std::vector<std::string>{});
    editor::handle_key(a, editor::Key::Char, U'x');
    editor::handle_key(a, editor::Key::Char, U'x');
    EXPECT_EQ(journal(), (std::vector<std::string>{"alpha changed a.txt", "alpha once a.txt",
                                                   "alpha changed a.txt"}));
    // What remains is the plugin's permanent listener on each of the two panes.
    EXPECT_EQ(plugin::listener_count(), 2);
    close(a);
    EXPECT_EQ(plugin::listener_count(), 1) << "a closed pane's listeners go with it";
}

// Each listener adds a different amount, so the sum tells which of them ran.
int g_heard = 0;
void heard(EditorRef, void* user) {
    g_heard += user ? *static_cast<int*>(user) : 1;
}
void heard_too(EditorRef, void*) {
    g_heard += 100;
}

TEST_F(Plugins, RegisteringTwiceKeepsOneAndANullCallbackRemovesByUser) {
    editor::Editor* e = pane("a.txt");
    int one = 1, ten = 10;
    plugin::text_listener_add(e, heard, &one);
    plugin::text_listener_add(e, heard, &one);
    plugin::text_listener_add(e, heard_too, &one);
    plugin::text_listener_add(e, heard, &ten);
    plugin::text_listener_add(nullptr, heard, &ten);
    // Five calls leave three listeners: the second is a duplicate and the last has no editor.
    EXPECT_EQ(plugin::listener_count(), 3);
    g_heard = 0;
    plugin::_dispatch_text_changed(e);
    // 1 from heard with one, 100 from heard_too and 10 from heard with ten.
    EXPECT_EQ(g_heard, 111);
    // Removal looks at the editor and the user pointer but not at the callback, so both listeners
    // registered with &one go and the one worth 10 stays.
    plugin::text_listener_add(e, nullptr, &one);
    EXPECT_EQ(plugin::listener_count(), 1);
    g_heard = 0;
    plugin::_dispatch_text_changed(e);
    EXPECT_EQ(g_heard, 10);
}

} // namespace
