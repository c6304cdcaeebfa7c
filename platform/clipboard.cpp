/*
 * Moves text to and from the desktop clipboard by running helper programs, and encodes text for a
 * terminal escape sequence. write and read ask tool() which helper to use, then hand over to
 * write_with and read_with, which take the argument list from commands_of. The environment is
 * examined once and the answer kept for the life of the process. The in-memory switch is tested
 * before that on each call, so it can be turned on and off at any time.
 */
#include "platform/clipboard.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>
#include <vector>

#include "platform/process.h"

namespace platform::clipboard {

namespace {

bool g_fake = false;
std::string g_fake_text;

constexpr int64_t tool_timeout_ms = 2000;
constexpr size_t read_cap = size_t{256} << 20;

bool on_path(const char* program) {
    return !process::find_executable(program).empty();
}

struct Commands {
    std::vector<std::string> copy;
    std::vector<std::string> paste;
};

Commands commands_of(Tool t) {
    switch (t) {
    case Tool::Wayland: return {{"wl-copy"}, {"wl-paste", "--no-newline"}};
    case Tool::Xclip:
        return {{"xclip", "-selection", "clipboard", "-in"},
                {"xclip", "-selection", "clipboard", "-out"}};
    case Tool::Xsel:
        return {{"xsel", "--clipboard", "--input"}, {"xsel", "--clipboard", "--output"}};
    // None and Fake have no command; callers take the empty list as a failure before starting
    // anything.
    default: return {};
    }
}

} // namespace

Tool choose(const char* wayland_display, const char* display, Finder have) {
    // An empty variable counts as unset. Both programs are required because one only copies and
    // the other only pastes; with one missing, X is tried next.
    if (wayland_display && *wayland_display && have("wl-copy") && have("wl-paste"))
        return Tool::Wayland;
    if (display && *display) {
        if (have("xclip")) return Tool::Xclip;
        if (have("xsel")) return Tool::Xsel;
    }
    return Tool::None;
}

Tool tool() {
    if (g_fake) return Tool::Fake;
    static const Tool found =
        choose(std::getenv("WAYLAND_DISPLAY"), std::getenv("DISPLAY"), on_path);
    return found;
}

bool available() {
    return tool() != Tool::None;
}

bool write(std::string_view text) {
    return write_with(tool(), text);
}

bool read(std::string& out) {
    return read_with(tool(), out);
}

bool write_with(Tool t, std::string_view text) {
    if (t == Tool::Fake) {
        g_fake_text.assign(text);
        return true;
    }
    Commands c = commands_of(t);
    if (c.copy.empty()) return false;
    process::Spawn_Options o;
    o.argv = c.copy;
    o.stdin_mode = process::Stream::Pipe;
    // The tools leave a helper behind that serves the selection: it must not hold our pipes.
    o.stdout_mode = process::Stream::Null;
    o.stderr_mode = process::Stream::Null;
    process::Child child;
    if (!process::spawn(o, child).ok) return false;
    const char* p = text.data();
    size_t left = text.size();
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(child.stdin_fd, p, left);
        // A signal that interrupts the write before any byte went out is no failure; the same
        // bytes are tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // Closing the pipe gives the tool its end of input. Waiting first would leave a tool that
    // reads to the end blocked until the timeout.
    process::close_fd(child.stdin_fd);
    if (!process::wait_exit(child, tool_timeout_ms)) {
        process::kill_and_reap(child);
        return false;
    }
    // An exit code of 0 isn't enough: a tool that stopped reading early leaves ok false.
    return ok && process::exit_code(child) == 0;
}

bool read_with(Tool t, std::string& out) {
    out.clear();
    if (t == Tool::Fake) {
        out = g_fake_text;
        return true;
    }
    Commands c = commands_of(t);
    if (c.paste.empty()) return false;
    process::Run_Options o;
    o.timeout_ms = tool_timeout_ms;
    o.output_cap = read_cap;
    process::Run_Result r = process::run(c.paste, o);
    if (!r.ok) return false;
    out = std::move(r.output);
    return true;
}

std::string base64(std::string_view bytes) {
    static constexpr char table[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts stop a signed char such as 0xff from spreading its sign bits over the other
        // two bytes.
        uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) |
                     (static_cast<uint8_t>(bytes[i + 1]) << 8) | static_cast<uint8_t>(bytes[i + 2]);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    size_t rest = bytes.size() - i;
    if (rest > 0) {
        // Missing bytes count as zero bits and their characters become '='. For "f" (0x66) the
        // value is 0x660000, whose top two groups are 25 and 32: "Zg==".
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += rest == 2 ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string osc52(std::string_view text) {
    return "\x1b]52;c;" + base64(text) + "\x07";
}

void use_fake(bool on) {
    g_fake = on;
    if (!on) g_fake_text.clear();
}

std::string& fake_text() {
    return g_fake_text;
}

} // namespace platform::clipboard
