/*
 * Checks the terminal functions against a pseudo-terminal: the code under test uses the slave as
 * descriptors 0 and 1, while the test types, reads output and sets the window size through the
 * master. Cases that must end a process run in a forked child; it shares the slave with the
 * parent, which can therefore inspect the settings after the child is gone. Signal tests raise
 * signals in the test process and read the numbers from a pipe, then detach it with -1 before
 * closing, so that a later signal cannot write to a reused descriptor.
 */
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/diag.h"
#include "platform/terminal.h"

namespace {

namespace term = platform::terminal;

// A pseudo-terminal put in place of standard input and output for one test.
struct Pty : ::testing::Test {
    int master = -1, slave = -1, old_in = -1, old_out = -1;

    void SetUp() override {
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        // Copies of the real descriptors, for TearDown to put back; without them the test runner's
        // later output would be lost with the slave.
        old_in = dup(0);
        old_out = dup(1);
        // Text still buffered must leave before descriptor 1 moves, or it would appear on the
        // pseudo-terminal and spoil what read_master returns.
        fflush(stdout);
        dup2(slave, 0);
        dup2(slave, 1);
    }
    void TearDown() override {
        dup2(old_in, 0);
        dup2(old_out, 1);
        close(old_in);
        close(old_out);
        close(slave);
        close(master);
    }
    // Collects output until the master has been quiet for 200 ms, so even an empty result takes
    // that long. A failed read ends it early.
    std::string read_master() {
        std::string out;
        char buf[512];
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, 200) > 0) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
};

// Compares the four flag words and the control characters. The line speeds take no part; enter_raw
// does not change them.
bool same(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST_F(Pty, RawModeAndRestoreGiveTheSavedStateBack) {
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    EXPECT_TRUE(term::is_console());
    ASSERT_TRUE(term::save());
    ASSERT_TRUE(term::enter_raw());
    termios raw{};
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);

    term::write_all("drawn");
    term::restore("\x1b[?1049l");
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_TRUE(same(before, after));
    // The sequence follows the drawn text directly: restore writes just the bytes it was given,
    // after earlier output.
    EXPECT_EQ(read_master(), "drawn\x1b[?1049l");
    EXPECT_FALSE(term::saved());
    term::restore("twice"); // nothing saved: nothing written
    EXPECT_EQ(read_master(), "");
}

TEST_F(Pty, SizeFromTheTerminalOrEightyByTwentyFour) {
    winsize ws{};
    ws.ws_col = 132;
    ws.ws_row = 43;
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &ws), 0);
    term::Size s = term::size();
    EXPECT_EQ(s.width, 132);
    EXPECT_EQ(s.height, 43);
    // The ioctl in size still succeeds with a zero size, so the fallback has to come from the
    // check of the values.
    ws = {};
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &ws), 0);
    s = term::size();
    EXPECT_EQ(s.width, 80);
    EXPECT_EQ(s.height, 24);
}

TEST_F(Pty, ReadAvailableNeverBlocks) {
    ASSERT_TRUE(term::save());
    // Needed for the read below: with line editing on, five bytes without a newline would not be
    // readable yet.
    ASSERT_TRUE(term::enter_raw());
    uint8_t buf[16];
    EXPECT_EQ(term::read_available(buf, sizeof buf), 0);
    ASSERT_EQ(write(master, "ab\x1b[A", 5), 5);
    // read_available does not wait, so poll first gives the bytes time to arrive from the master.
    pollfd p{0, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_EQ(term::read_available(buf, sizeof buf), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "ab\x1b[A");
    term::restore("");
}

TEST(Console, PipesAreNoConsole) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    int old_in = dup(0);
    // Only input is replaced, which is enough: is_console needs both descriptors to be terminals.
    dup2(p[0], 0);
    EXPECT_FALSE(term::is_console());
    dup2(old_in, 0);
    close(old_in);
    close(p[0]);
    close(p[1]);
}

TEST(Signals, HandlersOnlyLeaveTheNumberInThePipe) {
    int p[2];
    // Non-blocking, so that an empty pipe fails the read instead of hanging the test.
    ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
    ASSERT_TRUE(term::install_signal_handlers(p[1]));
    // raise returns after the handler has run, so the bytes lie in the pipe in this order.
    for (int sig : {SIGWINCH, SIGHUP, SIGTERM, SIGINT}) raise(sig);
    unsigned char got[8] = {};
    ASSERT_EQ(read(p[0], got, sizeof got), 4);
    EXPECT_EQ(got[0], SIGWINCH);
    EXPECT_EQ(got[1], SIGHUP);
    EXPECT_EQ(got[2], SIGTERM);
    EXPECT_EQ(got[3], SIGINT);
    term::install_signal_handlers(-1);
    close(p[0]);
    close(p[1]);
}

// While a chunk may run for ever, the terminal turns Ctrl+C into SIGINT, and SIGINT sets the flag
// and ends nothing; afterwards the terminal and SIGINT are what they were.
TEST_F(Pty, AnInterruptCaughtSetsTheFlagAndEverythingComesBackAfter) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
    ASSERT_TRUE(term::install_signal_handlers(p[1]));
    ASSERT_TRUE(term::save());
    ASSERT_TRUE(term::enter_raw());
    termios raw{};
    ASSERT_EQ(tcgetattr(slave, &raw), 0);

    std::atomic<bool> flag{false};
    // Raw mode has cleared ISIG, so this call changes the keys as well as the handler.
    term::catch_interrupt_begin(&flag);
    termios during{};
    ASSERT_EQ(tcgetattr(slave, &during), 0);
    EXPECT_NE(during.c_lflag & ISIG, 0u) << "Ctrl+C raises SIGINT";
    EXPECT_EQ(during.c_cc[VINTR], 0x03);
    EXPECT_EQ(during.c_cc[VSUSP], _POSIX_VDISABLE) << "Ctrl+Z stays a key";
    EXPECT_EQ(during.c_cc[VQUIT], _POSIX_VDISABLE);
    raise(SIGINT);
    EXPECT_TRUE(flag.load());
    unsigned char got[8] = {};
    // on_interrupt has taken the place of on_signal and writes nothing to the pipe, so the read
    // finds it empty.
    EXPECT_EQ(read(p[0], got, sizeof got), -1) << "the loop is not told to quit";
    term::catch_interrupt_end();

    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    // Compared with the raw settings, not the ones before save: the end of catching returns to the
    // mode in which it began.
    EXPECT_TRUE(same(raw, after));
    flag = false;
    // on_signal is installed again, so the number reaches the pipe and the flag stays untouched.
    raise(SIGINT);
    EXPECT_FALSE(flag.load());
    ASSERT_EQ(read(p[0], got, sizeof got), 1);
    EXPECT_EQ(got[0], SIGINT) << "SIGINT ends the loop again";
    term::restore("");
    term::install_signal_handlers(-1);
    close(p[0]);
    close(p[1]);
}

// A child that never ends after SIGTERM: the bound's thread gives the terminal back, says so and
// ends the process with the status it was given.
TEST_F(Pty, TheExitBoundEndsAProcessThatDoesNotEnd) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int p[2];
        // Statuses 90 to 92 show which setup step failed, apart from the 7 that the bound's thread
        // exits with.
        if (pipe2(p, O_NONBLOCK) != 0) _exit(90);
        term::install_signal_handlers(p[1]);
        if (!term::save() || !term::enter_raw()) _exit(91);
        if (!term::start_exit_bound(
                100, "<restored>",
                [](int sig) {
                    term::write_all(sig == SIGTERM ? "<expired TERM>" : "<expired other>");
                },
                7))
            _exit(92);
        raise(SIGTERM);
        // pause returns after each handled signal, so the loop keeps the main thread from ending
        // the child by itself.
        for (;;) pause(); // the loop that would read the pipe never comes
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    // The thread restores first and calls the callback afterwards, hence this order.
    EXPECT_EQ(read_master(), "<restored><expired TERM>");
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_NE(after.c_lflag & ICANON, 0u) << "cooked again";
}

// A child in raw mode crashes; the terminal comes back as it was, with the restore bytes.
class Crash : public Pty, public ::testing::WithParamInterface<int> {};

TEST_P(Crash, TheTerminalIsGivenBack) {
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!term::save() || !term::enter_raw()) _exit(10);
        platform::diag::install_crash_handler([](const platform::diag::Crash_Info&) {
            static const char restore[] = "\x1b[0m\x1b[?1049l";
            // sizeof counts the closing zero: 13 - 1 leaves the 12 characters to write.
            term::restore_in_handler(std::string_view(restore, sizeof restore - 1));
        });
        if (GetParam() == SIGABRT) abort();
        // A page without access: a real fault, not one the sanitizers catch before it happens.
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile int*>(page) = 1;
        // Reached only if the write to the page did not fault; the parent checks for this status.
        _exit(11);
    }
    int status = 0;
    std::string out;
    char buf[4096];
    // Drain the master while the child runs: a sanitizer report may be long.
    for (;;) {
        // Waiting for the exit first could deadlock: a child with more output than the
        // pseudo-terminal holds would block in write.
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) out.append(buf, static_cast<size_t>(n));
        }
        // WNOHANG returns 0 while the child runs, and the loop then goes back to draining.
        if (waitpid(pid, &status, WNOHANG) == pid) break;
    }
    // Picks up what the child wrote between the last poll and its end.
    out += read_master();
    EXPECT_FALSE(WIFEXITED(status) && (WEXITSTATUS(status) == 10 || WEXITSTATUS(status) == 11));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam()) << "dies of the signal";
    // Searched for rather than compared whole, since a crash report may surround the restore
    // bytes.
    EXPECT_NE(out.find("\x1b[0m\x1b[?1049l"), std::string::npos);
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_TRUE(same(before, after));
}

// SIGABRT takes the abort branch of the child, SIGSEGV the write to the protected page.
INSTANTIATE_TEST_SUITE_P(Signals, Crash, ::testing::Values(SIGABRT, SIGSEGV));

} // namespace
