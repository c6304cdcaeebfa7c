/*
 * Defines the front end's shared flags and the queue that carries raw terminal bytes from the loop
 * to the decoder. The queue moves a read offset instead of erasing, and reclaims the consumed
 * front later. The sleep time and the environment flags are computed from arguments alone and
 * touch none of these globals, so the caller passes the times in and stores the results.
 */
#include "tui/tui.h"

#include <cstring>

#include "core/app_memory/app_memory.h"

namespace tui {

Host_Hooks host_hooks;

bool console_saved = false;
bool running = false;
bool remote = false;
bool truecolor = true;
bool styled_underline = false;
bool has_focus = true;
bool dirty = false;
bool resize_pending = false;
int64_t esc_since = 0;
int64_t redraw_deadline = 0;

Input_Queue input_queue;

Input_Queue::Input_Queue() : bytes(app_memory::pool_resource()) {}

void Input_Queue::append(const uint8_t* data, size_t n) {
    if (n == 0) return;
    if (bytes.capacity() == 0) bytes.reserve(4096);
    bytes.insert(bytes.end(), data, data + n);
}

std::string_view Input_Queue::pending() const {
    // The view points into the vector, so it must not be used after an append, consume, clear or
    // release.
    return {reinterpret_cast<const char*>(bytes.data()) + read, bytes.size() - read};
}

void Input_Queue::consume(size_t n) {
    // A count beyond what is pending is cut to it, so read never passes the end.
    read += n < bytes.size() - read ? n : bytes.size() - read;
    if (read == bytes.size()) {
        bytes.clear();
        read = 0;
    } else if (read >= 4096 && read * 2 >= bytes.size()) {
        // Compact only once the consumed front outweighs what is left.
        std::memmove(bytes.data(), bytes.data() + read, bytes.size() - read);
        bytes.resize(bytes.size() - read);
        read = 0;
    }
}

void Input_Queue::clear() {
    bytes.clear();
    read = 0;
}

void Input_Queue::release() {
    // Clearing would keep the capacity; swapping with an empty vector gives the storage back to
    // the pool.
    std::pmr::vector<uint8_t>(app_memory::pool_resource()).swap(bytes);
    read = 0;
}

int64_t wait_ms(int64_t now, int64_t esc_since_ns, int64_t redraw_deadline_ns) {
    int64_t wait = -1;
    if (esc_since_ns > 0) {
        int64_t elapsed = (now - esc_since_ns) / 1'000'000;
        wait = elapsed >= 25 ? 0 : 25 - elapsed;
    }
    if (redraw_deadline_ns > 0) {
        int64_t q = (redraw_deadline_ns - now) / 1'000'000;
        // The division truncates, so one is added to avoid waking before the deadline: 100.5 ms
        // left gives 101.
        int64_t part = q < 0 ? 0 : q + 1;
        if (wait < 0 || part < wait) wait = part;
    }
    return wait;
}

Env_Flags env_flags(Getenv get) {
    auto value = [&](const char* name) -> std::string_view {
        const char* v = get(name);
        return v ? std::string_view(v) : std::string_view();
    };
    Env_Flags f;
    // A variable set to an empty string counts as unset, here and below.
    f.remote = !value("SSH_TTY").empty() || !value("SSH_CONNECTION").empty();
    std::string_view term = value("TERM");
    for (std::string_view s : {"kitty", "wezterm", "foot", "ghostty", "alacritty", "contour"})
        if (term.find(s) != std::string_view::npos) f.styled_underline = true;
    std::string_view program = value("TERM_PROGRAM");
    if (program == "WezTerm" || program == "ghostty" || program == "iTerm.app")
        f.styled_underline = true;
    if (!value("VTE_VERSION").empty()) f.styled_underline = true;
    f.truecolor = value("EDITOR_TUI_256").empty();
    return f;
}

} // namespace tui
