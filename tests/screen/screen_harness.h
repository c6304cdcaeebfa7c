#pragma once
// Screen tests: the built editor runs in a pseudo-terminal, its output goes into a libvterm
// terminal, and the test compares libvterm's grid with the screen it expects.
//
//   screen::Session s;                       // a fresh HOME, 80 x 24
//   testsupport::write_text(s.home / "a.txt", "hello\n");
//   ASSERT_TRUE(s.start({"-t", "a.txt"}));
//   s.expect_screen({"^hello",                // rows as text, trailing blanks left out,
//                    "~"},                    // rows not given must be blank;
//                   "^");                     // the mark stands where the cursor is.
//   s.send(":q\r");
//   EXPECT_EQ(s.wait_exit(), 0);
//
// Nothing sleeps blindly: every wait pumps the editor's output until the screen (or the
// condition) is what the test wants, and fails after a generous time-out, printing the screen it
// saw as a ready expectation (`screen_as_expectation`). `raw_output()` holds every byte the
// editor wrote, for byte-exact checks; `style_at` reads a cell's colours and attributes.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "tests/support/temp_dir.h"

struct VTerm;
struct VTermScreen;

namespace screen {

// The editor built with the tests.
std::string editor_binary();

struct Style {
    uint8_t fg[3] = {};
    uint8_t bg[3] = {};
    bool bold = false, italic = false, reverse = false, strike = false;
    int underline = 0; // 0 none, 1 single, 2 double, 3 curly
    bool default_fg = false, default_bg = false;

    bool same_fg(const Style& o) const {
        return fg[0] == o.fg[0] && fg[1] == o.fg[1] && fg[2] == o.fg[2];
    }
    bool same_bg(const Style& o) const {
        return bg[0] == o.bg[0] && bg[1] == o.bg[1] && bg[2] == o.bg[2];
    }
};

// Names a cell's style with one character, for style dumps.
using Style_Legend = std::function<char(const Style&)>;

class Session {
  public:
    // The editor's home folder; its ~/.editor starts as "memorylimit 64" (tests may rewrite it).
    testsupport::Temp_Dir home;
    // Environment of the editor; HOME is the session's own folder, TERM xterm-256color.
    std::vector<std::string> env;
    int timeout_ms = 15000;
    // The terminal's output starts suspended (as by Ctrl+S with flow control): the editor's first
    // write to it blocks until resume_output.
    bool output_suspended_at_start = false;

    explicit Session(int rows = 24, int cols = 80);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Starts the editor with these arguments in the pseudo-terminal, in the session's folder
    // (HOME) unless `cwd` is given. False when it could not be started.
    bool start(const std::vector<std::string>& args, const std::string& cwd = "");
    // The same with another program in the editor's place.
    bool start_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd = "");

    void send(std::string_view bytes);
    void resize(int rows, int cols);
    void signal(int sig);
    // Closes the terminal's master side: the editor's terminal hangs up.
    void hang_up();
    // Lets output suspended at the start through.
    void resume_output();

    // Pumps output until `done` is true; false after the time-out.
    bool wait_until(const std::function<bool()>& done);
    // Waits until the raw output holds `bytes`.
    bool wait_for_output(std::string_view bytes);
    // Waits until the screen reads `rows` (and the cursor stands at `mark`, when the rows hold
    // it); on a time-out the test fails with the screen it saw.
    void expect_screen(const std::vector<std::string>& rows, std::string_view mark = "^");
    // Pumps output until the editor ends; its exit status, 128 + signal when killed, -1 on a
    // time-out.
    int wait_exit();

    // The grid as rows of UTF-8 text, trailing blanks removed, the mark inserted at the cursor.
    std::vector<std::string> rows(std::string_view mark = "") const;
    // The screen written as the C++ initialiser of an expectation.
    std::string screen_as_expectation(std::string_view mark = "^") const;
    Style style_at(int row, int col) const;
    // Style dump: one character per cell of rows [from, from + count), named by `legend`.
    std::vector<std::string> style_rows(int from, int count, const Style_Legend& legend) const;
    // Waits until the style dump from row `from` reads `want` (one string per row, every cell
    // of the row); on a time-out the test fails with the dump and the screen it saw.
    void expect_styles(int from, const std::vector<std::string>& want, const Style_Legend& legend);
    int cursor_row() const;
    int cursor_col() const;

    const std::string& raw_output() const { return raw_; }
    pid_t pid() const { return pid_; }
    // `stty -g` of the terminal, read from the test's side.
    std::string stty_g() const;
    // `stty -g` of the new terminal before the editor started on it.
    const std::string& stty_at_start() const { return stty_at_start_; }

  private:
    bool pump(int wait_ms);

    int rows_ = 24, cols_ = 80;
    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    bool exited_ = false;
    std::string raw_;
    std::string stty_at_start_;
    VTerm* vt_ = nullptr;
    VTermScreen* vts_ = nullptr;
};

// Whether some row of the screen holds `text` now.
bool row_holds(const Session& s, std::string_view text);
// Waits until some row of the screen holds `text`; false after the time-out.
bool shows_text(Session& s, std::string_view text);

// Sends `l` and waits at most `wait_ms` for the cursor to move one column: the editor answers a
// key at once (after an interrupt, say). False, with the screen in the failure, when it waited.
bool answers_next_key(Session& s, int wait_ms);

// Runs the editor with standard input from /dev/null and standard output and error to pipes.
struct Run_Result {
    int status = -1;
    std::string out, err;
};
Run_Result run_without_terminal(const std::vector<std::string>& args, const std::string& home);

// The processes below `pid`: its children, theirs, and so on.
std::vector<pid_t> descendants(pid_t pid);
// Running: not gone, nor dead and waiting to be reaped.
bool alive(pid_t pid);
// Whether the process has ended within a few seconds: a killed process takes its signal when
// the kernel next runs it, not at once.
bool ends(pid_t pid);

// Every swap file under the editor's home, read whole: only those in place, not one still being
// written beside its place (a kill then leaves the swap as it was before that write).
std::string swap_files(const Session& s);

} // namespace screen
