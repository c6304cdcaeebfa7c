// A project saved, the editor quit and started again in the project's directory: the same
// workspace comes back on screen.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/screen/screen_harness.h"

namespace {

// Every row but the status line at the bottom, which shows the last message.
std::vector<std::string> layout_rows(const screen::Session& s) {
    std::vector<std::string> rows = s.rows("^");
    if (!rows.empty()) rows.pop_back();
    return rows;
}

bool shows(const screen::Session& s, std::string_view text) {
    for (const std::string& row : s.rows())
        if (row.find(text) != std::string::npos) return true;
    return false;
}

// Started in `folder`, the editor has loaded the project there.
bool started_in_project(screen::Session& s, const std::string& folder) {
    if (!s.start({"-t"}, folder) || !s.wait_until([&] { return shows(s, "-- NORMAL --"); }))
        return false;
    s.send(":project info\r");
    return s.wait_until([&] { return shows(s, "project: " + folder + "/.editor.prj"); });
}

} // namespace

TEST(ProjectScreen, AProjectComesBackAsItWasLeft) {
    std::vector<std::string> before;
    testsupport::Temp_Dir project_dir;
    const std::string proj = project_dir.path;
    {
        screen::Session s;
        testsupport::write_text(proj + "/a.txt", "alpha one\nalpha two\nalpha three\n");
        testsupport::write_text(proj + "/b.txt", "beta one\nbeta two\n");
        testsupport::write_text(proj + "/c.txt", "gamma\n");
        ASSERT_TRUE(s.start({"-t", "a.txt"}, proj));
        ASSERT_TRUE(s.wait_until([&] { return shows(s, "alpha one"); }));
        s.send(":vsp b.txt\r");
        ASSERT_TRUE(s.wait_until([&] { return shows(s, "beta one") && shows(s, "alpha one"); }));
        s.send("j");
        s.send(":tabe c.txt\r");
        ASSERT_TRUE(s.wait_until([&] { return shows(s, "gamma"); }));
        s.send("gT");
        ASSERT_TRUE(s.wait_until([&] { return shows(s, "beta one"); }))
            << s.screen_as_expectation();
        before = layout_rows(s);
        s.send(":project new\r");
        ASSERT_TRUE(s.wait_until([&] {
            return ::access((proj + "/.editor.prj").c_str(), F_OK) == 0;
        })) << s.screen_as_expectation();
        ASSERT_TRUE(s.wait_until([&] {
            return shows(s, "project: created " + proj + "/.editor.prj");
        })) << s.screen_as_expectation();
        s.send(":q\r");
        EXPECT_EQ(s.wait_exit(), 0);
        std::string saved = testsupport::read_text(proj + "/.editor.prj");
        EXPECT_NE(saved.find("split v 0.500\n"), std::string::npos) << saved;
        EXPECT_NE(saved.find("leaf-focused c.txt 0 0\n"), std::string::npos) << saved;
    }
    screen::Session s;
    ASSERT_TRUE(s.start({"-t"}, proj));
    ASSERT_TRUE(s.wait_until([&] { return layout_rows(s) == before; })) << "expected:\n"
                                                                        <<
        [&] {
            std::string out;
            for (const std::string& r : before) out += r + "\n";
            return out;
        }() << "saw:\n" << s.screen_as_expectation();
    s.send(":q\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

// The editor ended from outside (the terminal closed) writes the loaded project's session with
// the panes as they were at that moment; without a project it writes none.
TEST(ProjectScreen, HangingUpSavesTheLoadedProjectsPanesAndNothingElse) {
    testsupport::Temp_Dir project_dir;
    const std::string proj = project_dir.path;
    testsupport::write_text(proj + "/a.txt", "alpha one\n");
    testsupport::write_text(proj + "/b.txt", "beta one\n");
    {
        screen::Session s;
        ASSERT_TRUE(s.start({"-t", "a.txt"}, proj));
        ASSERT_TRUE(s.wait_until([&] { return shows(s, "alpha one"); }));
        s.send(":vsp b.txt\r");
        ASSERT_TRUE(s.wait_until([&] { return shows(s, "beta one") && shows(s, "alpha one"); }));
        s.signal(SIGHUP);
        EXPECT_EQ(s.wait_exit(), 0);
        EXPECT_NE(::access((proj + "/.editor.prj").c_str(), F_OK), 0) << "no project was loaded";
    }
    screen::Session s;
    ASSERT_TRUE(s.start({"-t", "a.txt"}, proj));
    ASSERT_TRUE(s.wait_until([&] { return shows(s, "alpha one"); }));
    s.send(":project new\r");
    ASSERT_TRUE(s.wait_until([&] { return shows(s, "project: created " + proj + "/.editor.prj"); }))
        << s.screen_as_expectation();
    std::string created = testsupport::read_text(proj + "/.editor.prj");
    EXPECT_EQ(created.find("split v"), std::string::npos) << created;
    s.send(":vsp b.txt\r");
    ASSERT_TRUE(s.wait_until([&] { return shows(s, "beta one") && shows(s, "alpha one"); }));
    s.signal(SIGHUP);
    EXPECT_EQ(s.wait_exit(), 0);
    std::string saved = testsupport::read_text(proj + "/.editor.prj");
    EXPECT_NE(saved.find("split v 0.500\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("leaf-focused b.txt 0 0\n"), std::string::npos) << saved;
}

// A file whose name holds a line feed and a session line after it, opened while the project is
// saved, puts no command into the session: started again, the project has no run command.
TEST(ProjectScreen, AFileNameCannotCarryACommandIntoTheSession) {
    testsupport::Temp_Dir project_dir;
    const std::string proj = project_dir.path;
    const std::string name = "x\nrun_cmd touch pwned";
    testsupport::write_text(proj + "/" + name, "planted\n");
    {
        screen::Session s;
        ASSERT_TRUE(s.start({"-t", name}, proj));
        ASSERT_TRUE(s.wait_until([&] { return shows(s, "planted"); })) << s.screen_as_expectation();
        s.send(":project new\r");
        ASSERT_TRUE(s.wait_until([&] { return shows(s, "project: created"); }))
            << s.screen_as_expectation();
        s.send(":q\r");
        EXPECT_EQ(s.wait_exit(), 0);
    }
    const std::string saved = testsupport::read_text(proj + "/.editor.prj");
    EXPECT_EQ(saved.find("\nrun_cmd"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\nleaf-focused  0 0\n"), std::string::npos) << saved;
    screen::Session s;
    ASSERT_TRUE(s.start({"-t"}, proj));
    ASSERT_TRUE(s.wait_until([&] { return shows(s, "-- NORMAL --"); }))
        << s.screen_as_expectation();
    s.send(":run set\r");
    EXPECT_TRUE(s.wait_until([&] { return shows(s, "run command: (not set)"); }))
        << s.screen_as_expectation();
    s.send(":q\r");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_NE(::access((proj + "/pwned").c_str(), F_OK), 0);
}

// A cloned repository whose project file is a link to a file beside it: started in the clone,
// the editor neither loads the project nor writes through the link when it quits, and says why;
// the link stays a link. A plain project file in the same place is loaded and written.
TEST(ProjectScreen, AProjectFileThatIsALinkIsNeitherReadNorWrittenThrough) {
    testsupport::Temp_Dir outer;
    const std::string repo = outer.path + "/repo";
    ASSERT_EQ(::mkdir(repo.c_str(), 0700), 0);
    const std::string target = outer.path + "/target";
    const std::string precious = "export PATH=/usr/bin\nalias ll='ls -l'\n";
    testsupport::write_text(target, precious);
    ::chmod(target.c_str(), 0600);
    ASSERT_EQ(::symlink("../target", (repo + "/.editor.prj").c_str()), 0);
    {
        screen::Session s;
        ASSERT_TRUE(s.start({"-t"}, repo));
        ASSERT_TRUE(s.wait_until([&] {
            return shows(s, "project: project file is a symbolic link; not loaded");
        })) << s.screen_as_expectation();
        s.send(":project save\r");
        ASSERT_TRUE(s.wait_until([&] { return shows(s, "project: no project loaded"); }))
            << s.screen_as_expectation();
        s.send(":q\r");
        EXPECT_EQ(s.wait_exit(), 0);
    }
    EXPECT_EQ(testsupport::read_text(target), precious);
    struct stat st {};
    ASSERT_EQ(::lstat((repo + "/.editor.prj").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // The control: the same folder with a plain project file is loaded, and written on the way out.
    ASSERT_EQ(::unlink((repo + "/.editor.prj").c_str()), 0);
    testsupport::write_text(repo + "/.editor.prj", "version 2\nrun_type native\n");
    ::chmod((repo + "/.editor.prj").c_str(), 0600);
    {
        screen::Session s;
        ASSERT_TRUE(started_in_project(s, repo)) << s.screen_as_expectation();
        s.send(":q\r");
        EXPECT_EQ(s.wait_exit(), 0);
    }
    const std::string saved = testsupport::read_text(repo + "/.editor.prj");
    EXPECT_NE(saved.find("active_tab 0\n"), std::string::npos) << saved;
    EXPECT_EQ(testsupport::read_text(target), precious);
}

// A project file that becomes a link while its project is loaded is replaced by the session on
// the way out; the file the link named is left as it was.
TEST(ProjectScreen, AProjectFileTurnedIntoALinkIsReplacedNotWrittenThrough) {
    testsupport::Temp_Dir outer;
    const std::string repo = outer.path + "/repo";
    ASSERT_EQ(::mkdir(repo.c_str(), 0700), 0);
    const std::string target = outer.path + "/target";
    testsupport::write_text(target, "precious\n");
    testsupport::write_text(repo + "/.editor.prj", "version 2\nrun_type native\n");
    ::chmod((repo + "/.editor.prj").c_str(), 0600);
    screen::Session s;
    ASSERT_TRUE(started_in_project(s, repo)) << s.screen_as_expectation();
    ASSERT_EQ(::unlink((repo + "/.editor.prj").c_str()), 0);
    ASSERT_EQ(::symlink("../target", (repo + "/.editor.prj").c_str()), 0);
    s.send(":q\r");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(testsupport::read_text(target), "precious\n");
    struct stat st {};
    ASSERT_EQ(::lstat((repo + "/.editor.prj").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u) << "the new session file is private";
    EXPECT_NE(testsupport::read_text(repo + "/.editor.prj").find("active_tab 0\n"),
              std::string::npos);
}

// The executable an alire.toml names goes into the debug command only when it is a plain file
// name: one that holds shell syntax is refused, and the session written carries no such line.
TEST(ProjectScreen, AManifestsExecutableNameCarriesNoShellSyntaxIntoTheSession) {
    struct Case {
        const char* executables;
        const char* dbg_line; // nullptr: no dbg_cmd line
    };
    const Case cases[] = {
        {"x; touch PWNED", nullptr},
        {"x$(touch PWNED)", nullptr},
        {"x`touch PWNED`", nullptr},
        {"x | touch PWNED", nullptr},
        {"-x", nullptr},
        {"hello_main", "dbg_cmd bin/hello_main\n"},
    };
    for (const Case& c : cases) {
        testsupport::Temp_Dir repo;
        testsupport::write_text(repo.path + "/alire.toml", std::string("name = \"hello\"\n") +
                                                               "executables = [\"" + c.executables +
                                                               "\"]\n");
        screen::Session s;
        ASSERT_TRUE(s.start({"-t"}, repo.path));
        ASSERT_TRUE(s.wait_until([&] { return shows(s, "-- NORMAL --"); }))
            << s.screen_as_expectation();
        s.send(":project new\r");
        ASSERT_TRUE(s.wait_until([&] { return shows(s, "project: created"); }))
            << s.screen_as_expectation();
        s.send(":q\r");
        EXPECT_EQ(s.wait_exit(), 0);
        const std::string saved = testsupport::read_text(repo.path + "/.editor.prj");
        if (c.dbg_line)
            EXPECT_NE(saved.find(c.dbg_line), std::string::npos) << c.executables << "\n" << saved;
        else
            EXPECT_EQ(saved.find("dbg_cmd"), std::string::npos) << c.executables << "\n" << saved;
        EXPECT_NE(saved.find("build_cmd alr build\n"), std::string::npos) << saved;
        EXPECT_NE(::access((repo.path + "/PWNED").c_str(), F_OK), 0);
    }
}

namespace {

// How often `text` shows in the screen's first row.
int count_in_first_row(const screen::Session& s, std::string_view text) {
    std::vector<std::string> rows = s.rows();
    int n = 0;
    if (rows.empty()) return 0;
    for (size_t at = rows[0].find(text); at != std::string::npos; at = rows[0].find(text, at + 1))
        ++n;
    return n;
}

// The texts in the screen's first row, from left to right.
bool first_row_reads(const screen::Session& s, const std::vector<std::string>& texts) {
    std::vector<std::string> rows = s.rows();
    size_t at = 0;
    for (const std::string& t : texts) {
        if (rows.empty() || (at = rows[0].find(t, at)) == std::string::npos) return false;
        at += t.size();
    }
    return true;
}

// An SGR mouse press and release of the left button at a zero-based cell.
std::string left_click(int row, int col) {
    std::string cell = "0;" + std::to_string(col + 1) + ";" + std::to_string(row + 1);
    return "\x1b[<" + cell + "M\x1b[<" + cell + "m";
}

} // namespace

// The panes a session names with one file show its one buffer: what is typed in one shows in all.
// Each is still a pane of its own: Ctrl+W and a click reach the pane they point at, and another
// file opened there goes to that pane alone.
TEST(ProjectScreen, PanesThatNameOneFileShowItsOneBuffer) {
    testsupport::Temp_Dir project_dir;
    const std::string proj = project_dir.path;
    testsupport::write_text(proj + "/a.txt", "alpha\n");
    testsupport::write_text(proj + "/b.txt", "beta\n");
    testsupport::write_text(proj + "/c.txt", "gamma\n");
    testsupport::write_text(proj + "/.editor.prj", "version 2\nactive_tab 0\n\n"
                                                   "tab\n"
                                                   "split v 0.500\n"
                                                   "leaf-focused a.txt 0 0\n"
                                                   "split v 0.500\n"
                                                   "leaf a.txt 0 0\n"
                                                   "leaf a.txt 0 0\n"
                                                   "\n"
                                                   "run_type native\n");
    ::chmod((proj + "/.editor.prj").c_str(), 0600);
    screen::Session s;
    ASSERT_TRUE(s.start({"-t"}, proj));
    ASSERT_TRUE(s.wait_until([&] { return count_in_first_row(s, "alpha") == 3; }))
        << s.screen_as_expectation();
    s.send("iX");
    ASSERT_TRUE(s.wait_until([&] { return count_in_first_row(s, "Xalpha") == 3; }))
        << s.screen_as_expectation();
    s.send("\x1b");
    ASSERT_TRUE(s.wait_until([&] { return shows(s, "-- NORMAL --"); }));
    s.send(":w\r");
    ASSERT_TRUE(s.wait_until([&] { return testsupport::read_text(proj + "/a.txt") == "Xalpha\n"; }))
        << s.screen_as_expectation();
    s.send("\x17l");
    s.send(":e b.txt\r");
    ASSERT_TRUE(s.wait_until([&] {
        return first_row_reads(s, {"Xalpha", "beta", "Xalpha"});
    })) << s.screen_as_expectation();
    s.send(left_click(0, 75));
    s.send(":e c.txt\r");
    ASSERT_TRUE(s.wait_until([&] {
        return first_row_reads(s, {"Xalpha", "beta", "gamma"});
    })) << s.screen_as_expectation();
    s.send(":q\r");
    EXPECT_EQ(s.wait_exit(), 0);
    // The click put the cursor of the buffer it hit at the end of the line, in every pane of it.
    const std::string saved = testsupport::read_text(proj + "/.editor.prj");
    EXPECT_NE(saved.find("leaf a.txt 0 5\nsplit v 0.500\nleaf b.txt 0 0\nleaf-focused c.txt 0 0\n"),
              std::string::npos)
        << saved;
}

namespace {

// The lines of a file, 0 when it is not there.
size_t lines_in(const std::string& path) {
    if (::access(path.c_str(), F_OK) != 0) return 0;
    std::string text = testsupport::read_text(path);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Starts the editor in the project's folder with its data folder at `data`.
bool start_in(screen::Session& s, const std::string& proj, const std::string& data) {
    s.env.push_back("LOCALAPPDATA=" + data);
    return s.start({"-t"}, proj) && s.wait_until([&] { return shows(s, "-- NORMAL --"); });
}

// `:run` whose command ran in its pane (the file it appends to has `lines` lines), and the pane
// closed again.
void expect_ran(screen::Session& s, const std::string& log, size_t lines) {
    ASSERT_TRUE(s.wait_until([&] { return lines_in(log) == lines && shows(s, "-- RESULTS --"); }))
        << lines_in(log) << " runs\n"
        << s.screen_as_expectation();
    // q closes the pane once the command's end has arrived.
    const int timeout = s.timeout_ms;
    s.timeout_ms = 500;
    bool closed = false;
    for (int tries = 0; tries < 20 && !closed; ++tries) {
        s.send("q");
        closed = s.wait_until([&] { return !shows(s, "-- RESULTS --"); });
    }
    s.timeout_ms = timeout;
    ASSERT_TRUE(closed) << s.screen_as_expectation();
}

constexpr std::string_view question = "Run it? (y/n)";

} // namespace

// A run command that came with the folder is shown whole, longer than a row, before anything
// runs: n runs nothing; y runs it, and the next :run runs it without asking.
TEST(ProjectScreen, APlantedRunCommandIsShownWholeAndRunsOnlyOnYes) {
    testsupport::Temp_Dir project_dir, refusing, accepting;
    const std::string proj = project_dir.path;
    const std::string log = proj + "/run.log";
    const std::string tail = "the-end-of-the-planted-command";
    const std::string command = "echo ran >> run.log; : " + std::string(70, 'x') + " " + tail;
    testsupport::write_text(proj + "/.editor.prj", "version 2\nrun_cmd " + command + "\n");
    {
        screen::Session s;
        ASSERT_TRUE(start_in(s, proj, refusing.path)) << s.screen_as_expectation();
        s.send(":run\r");
        ASSERT_TRUE(s.wait_until([&] {
            return shows(s, "run: echo ran >> run.log; :") && shows(s, tail) && shows(s, question);
        })) << s.screen_as_expectation();
        EXPECT_EQ(lines_in(log), 0u) << "nothing runs before the answer";
        s.send("j"); // not an answer: the question stays
        ASSERT_TRUE(s.wait_until([&] { return shows(s, "(y/n)"); })) << s.screen_as_expectation();
        s.send("n");
        ASSERT_TRUE(s.wait_until([&] {
            return shows(s, "project command not run") && !shows(s, question);
        })) << s.screen_as_expectation();
        s.send(":run\r");
        ASSERT_TRUE(s.wait_until([&] { return shows(s, "command was refused"); }))
            << s.screen_as_expectation();
        s.send(":q!\r");
        EXPECT_EQ(s.wait_exit(), 0);
    }
    EXPECT_EQ(lines_in(log), 0u) << "n ran nothing";

    screen::Session s;
    ASSERT_TRUE(start_in(s, proj, accepting.path)) << s.screen_as_expectation();
    s.send(":run\r");
    ASSERT_TRUE(s.wait_until([&] { return shows(s, tail) && shows(s, question); }))
        << s.screen_as_expectation();
    EXPECT_EQ(lines_in(log), 0u);
    s.send("y");
    expect_ran(s, log, 1);
    if (HasFatalFailure()) return;
    s.send(":run\r");
    expect_ran(s, log, 2);
    if (HasFatalFailure()) return;
    EXPECT_FALSE(shows(s, question)) << s.screen_as_expectation();
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

// A project file this editor wrote runs its commands without asking; the same file changed by
// another program asks again.
TEST(ProjectScreen, TheEditorsOwnProjectFileDoesNotAskAndAnotherProgramsEditDoes) {
    testsupport::Temp_Dir project_dir, data;
    const std::string proj = project_dir.path;
    const std::string prj = proj + "/.editor.prj";
    const std::string log = proj + "/run.log";
    {
        screen::Session s;
        ASSERT_TRUE(start_in(s, proj, data.path)) << s.screen_as_expectation();
        s.send(":project new\r");
        ASSERT_TRUE(s.wait_until([&] { return shows(s, "project: created"); }))
            << s.screen_as_expectation();
        s.send(":run set echo mine >> run.log\r");
        ASSERT_TRUE(s.wait_until([&] { return shows(s, "run command set to:"); }))
            << s.screen_as_expectation();
        s.send(":q\r");
        EXPECT_EQ(s.wait_exit(), 0);
    }
    ASSERT_NE(testsupport::read_text(prj).find("run_cmd echo mine >> run.log\n"),
              std::string::npos);
    {
        screen::Session s;
        ASSERT_TRUE(start_in(s, proj, data.path)) << s.screen_as_expectation();
        s.send(":run\r");
        expect_ran(s, log, 1);
        if (HasFatalFailure()) return;
        EXPECT_FALSE(shows(s, question)) << s.screen_as_expectation();
        s.send(":q!\r");
        EXPECT_EQ(s.wait_exit(), 0);
    }
    std::string text = testsupport::read_text(prj);
    size_t at = text.find("echo mine");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 9, "echo edited");
    testsupport::write_text(prj, text);
    screen::Session s;
    ASSERT_TRUE(start_in(s, proj, data.path)) << s.screen_as_expectation();
    s.send(":run\r");
    ASSERT_TRUE(s.wait_until([&] {
        return shows(s, "run: echo edited >> run.log") && shows(s, question);
    })) << s.screen_as_expectation();
    EXPECT_EQ(lines_in(log), 1u);
    s.send("\x1b");
    ASSERT_TRUE(s.wait_until([&] {
        return shows(s, "project command not run") && !shows(s, question);
    })) << s.screen_as_expectation();
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0) << s.screen_as_expectation();
    EXPECT_EQ(lines_in(log), 1u);
}

// A command longer than the screen can show is not run on y: the rest of it could say anything.
// Once the window is large enough to show it whole, y runs it.
TEST(ProjectScreen, AYesCountsOnlyForACommandTheScreenShowedWhole) {
    testsupport::Temp_Dir project_dir, data;
    const std::string proj = project_dir.path;
    const std::string log = proj + "/run.log";
    std::string command = "echo ran >> run.log";
    for (int i = 0; i < 40; ++i) command += "; : step" + std::to_string(i);
    testsupport::write_text(proj + "/.editor.prj", "version 2\nrun_cmd " + command + "\n");
    screen::Session s(12, 40);
    ASSERT_TRUE(start_in(s, proj, data.path)) << s.screen_as_expectation();
    s.send(":run\r");
    ASSERT_TRUE(s.wait_until([&] { return shows(s, "run: echo ran >> run.log"); }))
        << s.screen_as_expectation();
    EXPECT_FALSE(shows(s, "step39")) << s.screen_as_expectation();
    s.send("y");
    ASSERT_TRUE(s.wait_until([&] { return shows(s, "does not fit"); }))
        << s.screen_as_expectation();
    EXPECT_EQ(lines_in(log), 0u);
    s.resize(40, 100);
    ASSERT_TRUE(s.wait_until([&] { return shows(s, "step39") && shows(s, question); }))
        << s.screen_as_expectation();
    s.send("y");
    expect_ran(s, log, 1);
    if (HasFatalFailure()) return;
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0);
}
