/*
 * Runs a program on a pseudo-terminal and keeps a picture of its screen, so tests can type keys
 * and compare what appears. The constructor prepares a home folder, an environment and a libvterm
 * emulator; start_program then opens the terminal and forks the program onto it. Output moves when
 * pump reads the master side, appends the bytes to raw_ and feeds them to the emulator, whose
 * cells rows and style_at read back. The expect and wait functions go through wait_until, which
 * pumps until a condition holds or timeout_ms runs out, and also notes the program's exit. The
 * free functions at the end run the editor without a terminal and look at processes and swap
 * files.
 */
#include "tests/screen/screen_harness.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include "core/buffer/utf8.h"

extern char** environ;

namespace screen {

std::string editor_binary() {
    return EDITOR_BINARY;
}

namespace {

using Clock = std::chrono::steady_clock;

void append_utf8(std::string& out, uint32_t c) {
    char buf[4];
    int n = buffer::utf8::encode(static_cast<char32_t>(c), buf);
    out.append(buf, static_cast<size_t>(n));
}

// Replies of the emulated terminal (cursor reports, device attributes) go back to the editor.
void vterm_reply(const char* s, size_t len, void* user) {
    int fd = *static_cast<int*>(user);
    while (len > 0) {
        ssize_t n = ::write(fd, s, len);
        // A short write goes round again with the rest; an error, such as a master that is closed,
        // drops what is left without telling the caller.
        if (n <= 0) return;
        s += n;
        len -= static_cast<size_t>(n);
    }
}

// The pointers lead into the strings of v, so v must outlive the result and stay unchanged while
// it is used. The closing null is the end mark execve needs.
std::vector<char*> c_strings(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (std::string& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

void rtrim(std::string& s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
}

} // namespace

Session::Session(int rows, int cols) : rows_(rows), cols_(cols) {
    // A small pool: the sanitizers' leak scan of a large one costs seconds at every exit.
    testsupport::write_text(home / ".editor", "memorylimit 64\n");
    // The program gets this list as its whole environment, not the one of the test process. Only
    // the sanitizer options are carried over, when they are set.
    env = {"HOME=" + home.path, "TERM=xterm-256color", "LANG=C.UTF-8", "PATH=/usr/bin:/bin"};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* v = getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    vt_ = vterm_new(rows_, cols_);
    vterm_set_utf8(vt_, 1);
    vts_ = vterm_obtain_screen(vt_);
    // Without this libvterm keeps no alternate screen, which full-screen programs switch to and
    // leave again.
    vterm_screen_enable_altscreen(vts_, 1);
    vterm_screen_reset(vts_, 1);
    // The address of master_ is handed over, not its value: the terminal is opened later, in
    // start_program, and each reply must use the descriptor of that moment.
    vterm_output_set_callback(vt_, vterm_reply, &master_);
}

Session::~Session() {
    // Once wait_until has collected the exit, the process number may belong to another process, so
    // only a program not yet collected is killed. The waitpid keeps it from staying behind as a
    // zombie.
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    vterm_free(vt_);
}

bool Session::start(const std::vector<std::string>& args, const std::string& cwd) {
    return start_program(editor_binary(), args, cwd);
}

// True means only that the terminal was opened and the fork worked. A folder that can't be entered
// or a program that can't be run shows up later, as exit status 126 or 127 from wait_exit.
bool Session::start_program(const std::string& program, const std::vector<std::string>& args,
                            const std::string& cwd) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows_);
    ws.ws_col = static_cast<unsigned short>(cols_);
    if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return false;
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    // Taken before the fork, so it holds the terminal's modes before the program can change them.
    stty_at_start_ = stty_g();
    // Must also come before the fork: the program's very first write then already meets a stopped
    // terminal, until resume_output lets it go on.
    if (output_suspended_at_start) ::tcflow(slave_, TCOOFF);
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envv = env;
    std::string dir = cwd.empty() ? home.path : cwd;
    std::vector<char*> a = c_strings(argv), e = c_strings(envv);
    pid_ = ::fork();
    if (pid_ < 0) return false;
    // The child needs a new session before it can take the slave as its controlling terminal;
    // signals for keys, resizes and hang-ups depend on that.
    if (pid_ == 0) {
        ::setsid();
        ::ioctl(slave_, TIOCSCTTY, 0);
        ::dup2(slave_, 0);
        ::dup2(slave_, 1);
        ::dup2(slave_, 2);
        if (::chdir(dir.c_str()) != 0) _exit(126);
        ::execve(a[0], a.data(), e.data());
        _exit(127);
    }
    return true;
}

// Makes at most one read, waiting up to wait_ms for it. False stands for silence, an error or a
// closed master alike, so callers can't take it as proof that the program ended.
bool Session::pump(int wait_ms) {
    if (master_ < 0) return false;
    pollfd p{master_, POLLIN, 0};
    int r = ::poll(&p, 1, wait_ms);
    if (r <= 0) return false;
    char buf[8192];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    // raw_ keeps the plain bytes for wait_for_output, as escape sequences leave no text in the
    // cells.
    raw_.append(buf, static_cast<size_t>(n));
    vterm_input_write(vt_, buf, static_cast<size_t>(n));
    return true;
}

// The condition is tested before any reading, so one that already holds returns at once, even with
// output still waiting in the terminal.
bool Session::wait_until(const std::function<bool()>& done) {
    auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (Clock::now() >= until) return false;
        // This process keeps the slave open too, so the program's end doesn't show as an end of
        // input on the master. It is asked for with waitpid instead, once a pump has brought
        // nothing.
        if (!pump(20) && !exited_ && pid_ > 0) {
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                exited_ = true;
                status_ = st;
                // Takes in what the program wrote just before it ended, so the condition is next
                // tested against its final screen.
                while (pump(0)) {
                }
            }
        }
    }
    return true;
}

// The cursor needs a place to move to on its right, or the test fails however fast the editor is.
// The usual timeout is put back before the result is reported.
bool answers_next_key(Session& s, int wait_ms) {
    const int col = s.cursor_col();
    const int wait = s.timeout_ms;
    s.timeout_ms = wait_ms;
    s.send("l");
    bool moved = s.wait_until([&] { return s.cursor_col() == col + 1; });
    s.timeout_ms = wait;
    EXPECT_TRUE(moved) << "the key waited\n" << s.screen_as_expectation();
    return moved;
}

// Looks at one row at a time, so text that wraps onto the next row isn't found. Rows come without
// their trailing blanks, so a text ending in a blank matches only when something follows it.
bool row_holds(const Session& s, std::string_view text) {
    for (const std::string& row : s.rows())
        if (row.find(text) != std::string::npos) return true;
    return false;
}

bool shows_text(Session& s, std::string_view text) {
    return s.wait_until([&] { return row_holds(s, text); });
}

bool Session::wait_for_output(std::string_view bytes) {
    return wait_until([&] { return raw_.find(bytes) != std::string::npos; });
}

void Session::expect_screen(const std::vector<std::string>& want_rows, std::string_view mark) {
    std::vector<std::string> want = want_rows;
    // Rows left out at the bottom count as blank: two rows given on a screen of 24 mean that the
    // other 22 must be empty.
    want.resize(static_cast<size_t>(rows_));
    for (std::string& r : want) rtrim(r);
    bool has_mark = false;
    for (const std::string& r : want)
        if (!mark.empty() && r.find(mark) != std::string::npos) has_mark = true;
    // The cursor's place is compared only when the expectation contains the mark; otherwise the
    // rows are read without it and the cursor may stand anywhere.
    std::string_view m = has_mark ? mark : std::string_view();
    if (wait_until([&] { return rows(m) == want; })) return;
    std::string expected;
    for (const std::string& r : want) expected += "  |" + r + "\n";
    ADD_FAILURE() << "the screen did not become\n"
                  << expected << "it is (as an expectation):\n"
                  << screen_as_expectation(mark);
}

// Gives -1 when the program still runs at the timeout. An end by signal gives 128 plus its number,
// as a shell does: SIGKILL, 9, gives 137.
int Session::wait_exit() {
    wait_until([&] { return exited_; });
    if (!exited_) return -1;
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
    return -1;
}

std::vector<std::string> Session::rows(std::string_view mark) const {
    VTermPos cursor{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &cursor);
    std::vector<std::string> out;
    for (int r = 0; r < rows_; ++r) {
        std::string line;
        for (int c = 0; c < cols_; ++c) {
            if (!mark.empty() && r == cursor.row && c == cursor.col) line += mark;
            VTermScreenCell cell{};
            vterm_screen_get_cell(vts_, VTermPos{r, c}, &cell);
            if (cell.chars[0] == 0) {
                // The right half of a wide character holds nothing; an empty cell is a blank.
                if (c > 0) {
                    VTermScreenCell left{};
                    vterm_screen_get_cell(vts_, VTermPos{r, c - 1}, &left);
                    if (left.width == 2) continue;
                }
                line += ' ';
                continue;
            }
            // One cell can hold a base character followed by combining ones; a zero ends the list
            // when it isn't full.
            for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
                append_utf8(line, cell.chars[i]);
        }
        // A cursor beyond the last column meets no cell in the loop, so its mark is added here.
        if (!mark.empty() && r == cursor.row && cursor.col >= cols_) line += mark;
        // Trimming comes after the mark, so blanks before a marked cursor stay: "abc" with the
        // cursor in column 5 and the mark "|" gives "abc  |".
        rtrim(line);
        out.push_back(line);
    }
    return out;
}

// Writes the screen as a call that can be pasted into a test. Empty rows at the bottom are left
// out, since expect_screen fills them in again, and quotes and backslashes are escaped for the
// string literal.
std::string Session::screen_as_expectation(std::string_view mark) const {
    std::vector<std::string> r = rows(mark);
    while (!r.empty() && r.back().empty()) r.pop_back();
    std::string out = "s.expect_screen({\n";
    for (const std::string& line : r) {
        out += "    \"";
        for (char c : line) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += "\",\n";
    }
    out += "});\n";
    return out;
}

Style Session::style_at(int row, int col) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(vts_, VTermPos{row, col}, &cell);
    Style s;
    // The default flags have to be read before the conversion to RGB below, which doesn't keep
    // them.
    s.default_fg = VTERM_COLOR_IS_DEFAULT_FG(&cell.fg);
    s.default_bg = VTERM_COLOR_IS_DEFAULT_BG(&cell.bg);
    vterm_screen_convert_color_to_rgb(vts_, &cell.fg);
    vterm_screen_convert_color_to_rgb(vts_, &cell.bg);
    s.fg[0] = cell.fg.rgb.red;
    s.fg[1] = cell.fg.rgb.green;
    s.fg[2] = cell.fg.rgb.blue;
    s.bg[0] = cell.bg.rgb.red;
    s.bg[1] = cell.bg.rgb.green;
    s.bg[2] = cell.bg.rgb.blue;
    s.bold = cell.attrs.bold;
    s.italic = cell.attrs.italic;
    s.reverse = cell.attrs.reverse;
    s.strike = cell.attrs.strike;
    s.underline = cell.attrs.underline;
    return s;
}

// Nothing is trimmed, so the rows compared with these must cover the full width. Rows past the
// bottom of the screen are left out, which makes the result shorter than count.
std::vector<std::string> Session::style_rows(int from, int count,
                                             const Style_Legend& legend) const {
    std::vector<std::string> out;
    for (int r = from; r < from + count && r < rows_; ++r) {
        std::string line;
        for (int c = 0; c < cols_; ++c) line += legend(style_at(r, c));
        out.push_back(line);
    }
    return out;
}

void Session::expect_styles(int from, const std::vector<std::string>& want,
                            const Style_Legend& legend) {
    int count = static_cast<int>(want.size());
    if (wait_until([&] { return style_rows(from, count, legend) == want; })) return;
    std::string expected, got;
    for (const std::string& r : want) expected += "  |" + r + "|\n";
    for (const std::string& r : style_rows(from, count, legend)) got += "  |" + r + "|\n";
    ADD_FAILURE() << "the styles from row " << from << " did not become\n"
                  << expected << "they are\n"
                  << got << "on the screen\n"
                  << screen_as_expectation();
}

int Session::cursor_row() const {
    VTermPos p{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return p.row;
}

int Session::cursor_col() const {
    VTermPos p{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return p.col;
}

void Session::send(std::string_view bytes) {
    vterm_reply(bytes.data(), bytes.size(), &master_);
}

// Three sizes must agree: the one rows() loops over, the emulator's and the terminal's own.
// Changing the last makes the kernel send SIGWINCH to the foreground processes.
void Session::resize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    vterm_set_size(vt_, rows, cols);
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ::ioctl(master_, TIOCSWINSZ, &ws);
}

void Session::signal(int sig) {
    if (pid_ > 0 && !exited_) ::kill(pid_, sig);
}

void Session::resume_output() {
    if (slave_ >= 0) ::tcflow(slave_, TCOON);
}

// Closing the master is what the program sees as a lost terminal. The -1 values keep the
// destructor from closing the descriptors again and make pump return false, so wait_until still
// gets to its waitpid.
void Session::hang_up() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
}

// Lets stty print the modes of the slave in its one-line form, which can be compared with
// stty_at_start_. The result is empty when the slave is closed.
std::string Session::stty_g() const {
    int p[2];
    if (slave_ < 0 || ::pipe(p) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(slave_, 0);
        ::dup2(p[1], 1);
        ::execl("/bin/stty", "stty", "-g", static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(p[1]);
    // The parent's write end had to be closed first; while it was open, the read loop would never
    // reach the end of the pipe.
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = ::read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(p[0]);
    ::waitpid(pid, nullptr, 0);
    return out;
}

Run_Result run_without_terminal(const std::vector<std::string>& args, const std::string& home) {
    Run_Result r;
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return r;
    std::vector<std::string> argv = {editor_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envv = {"HOME=" + home, "TERM=xterm-256color"};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* v = getenv(keep)) envv.push_back(std::string(keep) + "=" + v);
    std::vector<char*> a = c_strings(argv), e = c_strings(envv);
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execve(a[0], a.data(), e.data());
        _exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_count = 2;
    // Both pipes are watched together, because a program that fills one while the other is being
    // waited on would block. The loop ends when both are closed or nothing happens for 15 seconds.
    while (open_count > 0 && ::poll(fds, 2, 15000) > 0) {
        for (pollfd& f : fds) {
            if (f.fd < 0 || !f.revents) continue;
            char buf[512];
            ssize_t n = ::read(f.fd, buf, sizeof buf);
            if (n <= 0) {
                ::close(f.fd);
                // poll skips negative descriptors, so the finished pipe stays in the array without
                // waking it again.
                f.fd = -1;
                --open_count;
                continue;
            }
            (f.fd == out[0] ? r.out : r.err).append(buf, static_cast<size_t>(n));
        }
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

// The processes below `pid`: its children, theirs, and so on.
std::vector<pid_t> descendants(pid_t pid) {
    std::vector<std::pair<pid_t, pid_t>> parent_of; // (pid, ppid)
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir("/proc"), closedir);
    while (dirent* ent = d ? readdir(d.get()) : nullptr) {
        if (ent->d_name[0] < '0' || ent->d_name[0] > '9') continue;
        std::ifstream in(std::string("/proc/") + ent->d_name + "/stat");
        std::string line;
        // A process may end between the listing and this read; it is then passed over.
        if (!std::getline(in, line)) continue;
        size_t close = line.rfind(')'); // the name may hold blanks and parentheses
        if (close == std::string::npos) continue;
        // Skips the parenthesis and the blank after it: from "12 (a b) S 10" this leaves "S 10",
        // the state and the parent.
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        parent_of.emplace_back(std::stoi(ent->d_name), ppid);
    }
    std::vector<pid_t> out = {pid};
    // The list grows while it is walked, so each child found is later searched for children of its
    // own. From 10, with the pairs (11, 10) and (12, 11), it becomes 10, 11, 12; the starting
    // process is then removed.
    for (size_t i = 0; i < out.size(); ++i)
        for (auto [child, parent] : parent_of)
            if (parent == out[i]) out.push_back(child);
    out.erase(out.begin());
    return out;
}

// A zombie, state Z, counts as ended: it no longer runs and only waits for its parent to collect
// it.
bool alive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Asks every 10 ms up to 500 times, so it gives up after about five seconds, with one last look
// after the final pause.
bool ends(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        if (!alive(pid)) return true;
        usleep(10000);
    }
    return !alive(pid);
}

// Joins the contents in whatever order the folder lists them. With the error code passed in, a
// missing folder gives an empty string and no exception.
std::string swap_files(const Session& s) {
    std::string all;
    std::error_code ec;
    for (const auto& f : std::filesystem::directory_iterator(s.home / ".editor.backups", ec))
        if (f.path().extension() == ".swp") all += testsupport::read_text(f.path().string());
    return all;
}

} // namespace screen
