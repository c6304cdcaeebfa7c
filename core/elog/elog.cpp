/*
 * Turns each record into one line in a fixed stack buffer and appends it to the log file under a
 * single lock. A record first passes a check of the handle and the minimum level that takes no
 * lock; the locked part then writes the line and rotates the files once the byte count reaches the
 * limit. Opening publishes the descriptor in an atomic handle, and that handle alone decides
 * whether the log counts as open. The log's own opening and rotation lines skip the level check.
 */
#include "core/elog/elog.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <utf8proc.h>

#include "core/elog/elog_internal.h"
#include "platform/diag.h"
#include "platform/fs.h"

namespace elog {

namespace {

constexpr int closed = -1;

// Changed under g_lock but read without it by write, is_open and _handle, hence atomic.
std::atomic<int> g_handle{closed};
std::atomic<int32_t> g_min_level{static_cast<int32_t>(Level::Info)};
std::mutex g_lock;
int64_t g_bytes_written = 0; // guarded by g_lock
std::string g_path;          // guarded by g_lock
// Kept from the first opening so that a rotation can make the new file the standard error again.
bool g_as_stderr = false;    // guarded by g_lock
bool g_initialised = false;
// Up to eight digits and a NUL; an empty text leaves the bracketed part out of the line.
char g_pid_text[9] = {0};

struct Line_Writer {
    char* buf;
    size_t pos = 0;
    // One byte always stays free for the closing LF.
    void put(char c) {
        if (pos + 1 < line_capacity) buf[pos++] = c;
    }
    void put(std::string_view s) {
        for (char c : s) put(c);
    }
    // All of `s`, or when it does not fit the line ends here: an escape or a character is never
    // cut.
    bool full = false;
    void put_whole(std::string_view s) {
        // With 1276 bytes used, a three-byte character still fits and leaves the last byte for the
        // LF; with 1277 it does not. Once `full` is set, shorter pieces are refused too, so
        // nothing follows the gap.
        if (pos + s.size() >= line_capacity) full = true;
        if (!full) put(s);
    }
    void put_escaped(uint8_t b) {
        static constexpr char hex[] = "0123456789abcdef";
        const char escape[4] = {'\\', 'x', hex[b >> 4], hex[b & 15]};
        put_whole(std::string_view(escape, 4));
    }
};

// A message as the log shows it: text that a terminal showing the log would act on (C0 and C1
// controls, DEL, bytes that are no valid UTF-8) is written as "\xNN" escapes, byte by byte; line
// breaks and NUL become blanks; valid UTF-8 text stays as it is.
void put_message(Line_Writer& w, std::string_view message) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(message.data());
    size_t n = message.size();
    for (size_t i = 0; i < n && !w.full;) {
        uint8_t b = bytes[i];
        if (b == 0 || b == '\n' || b == '\r') {
            w.put(' ');
            ++i;
        } else if (b == '\t' || (b >= 0x20 && b < 0x7f)) {
            w.put(char(b));
            ++i;
        } else if (b < 0x80) {
            w.put_escaped(b);
            ++i;
        } else {
            utf8proc_int32_t cp = -1;
            utf8proc_ssize_t len = utf8proc_iterate(bytes + i, utf8proc_ssize_t(n - i), &cp);
            // C1 controls are valid UTF-8 and need their own test: U+009B arrives as c2 9b and
            // becomes "\xc2\x9b". An invalid sequence costs a single byte, so decoding resumes at
            // the very next one.
            if (len <= 0 || (cp >= 0x80 && cp < 0xa0)) {
                for (utf8proc_ssize_t k = 0; k < (len > 0 ? len : 1); ++k)
                    w.put_escaped(bytes[i + size_t(k)]);
                i += len > 0 ? size_t(len) : 1;
            } else {
                w.put_whole(message.substr(i, size_t(len)));
                i += size_t(len);
            }
        }
    }
}

const char* level_text(Level level) {
    // Each text is five characters wide, which keeps the columns aligned; a number outside the
    // enum falls through to the question marks.
    switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO ";
    case Level::Warn: return "WARN ";
    case Level::Error: return "ERROR";
    case Level::Fatal: return "FATAL";
    }
    return "?????";
}

// Folds only `a`, and only ASCII letters, so `b` must already be in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

// Opens `path` for appending and publishes it as the log; called with g_lock held or before
// any writer exists.
bool open_locked(const std::string& path) {
    int fd = platform::fs::open_append(path);
    if (fd < 0) return false;
    // An existing file counts with the size it has, so a log that grew in earlier runs still
    // rotates at the limit.
    g_bytes_written = platform::fs::file_size(fd);
    if (g_as_stderr) platform::fs::make_stderr(fd);
    // Published last: whoever sees the handle without the lock finds the standard error already
    // set up.
    g_handle.store(fd);
    return true;
}

void write_line_locked(int fd, Level level, std::string_view category, std::string_view message) {
    char line[line_capacity];
    std::memset(line, 0, sizeof line);
    size_t n = format_line(line, level, category, message);
    if (n > 0) platform::fs::write_all(fd, std::string_view(line, n)); // failures are ignored
    g_bytes_written += static_cast<int64_t>(n);
}

// Works from the oldest file to the newest, so that each rename moves into a name that has just
// been freed; the other way round, one file would overwrite the next.
void rotate_locked() {
    const std::string& p = g_path;
    platform::fs::remove_file(p + ".3");
    platform::fs::rename_file(p + ".2", p + ".3");
    platform::fs::rename_file(p + ".1", p + ".2");
    // The handle is withdrawn before the descriptor is closed, so that a write starting now sees a
    // closed log instead of a dead descriptor.
    int old = g_handle.exchange(closed);
    platform::fs::close_fd(old);
    platform::fs::rename_file(p, p + ".1");
    g_bytes_written = 0;
    if (!open_locked(p)) return; // the log stays closed for the rest of the process
    // Goes straight to the locked writer, since write() would take g_lock a second time and the
    // mutex is not recursive.
    write_line_locked(g_handle.load(), Level::Info, "core/log", "log rotated");
}

} // namespace

Parsed_Level parse_level(std::string_view text) {
    struct Name {
        const char* name;
        Level level;
    } static const names[] = {
        {"trace", Level::Trace}, {"debug", Level::Debug},  {"info", Level::Info},
        {"warn", Level::Warn},   {"warning", Level::Warn}, {"error", Level::Error},
        {"err", Level::Error},   {"fatal", Level::Fatal},
    };
    // The whole text has to match; "warn " with its blank is not a level and yields Info with ok
    // false.
    for (const Name& n : names)
        if (equals_ignoring_case(text, n.name)) return {n.level, true};
    return {Level::Info, false};
}

std::string default_path() {
    std::string home = platform::fs::home_dir();
    if (home.empty()) return {};
    return home + "/.editor.log";
}

size_t format_line(char* buffer, Level level, std::string_view category, std::string_view message) {
    return format_line_at(buffer, platform::clock::wall_now_injected(), level, category, message);
}

size_t format_line_at(char* buffer, platform::clock::Wall_Time when, Level level,
                      std::string_view category, std::string_view message) {
    platform::clock::Utc_Fields f = platform::clock::to_utc(when);
    char stamp[64];
    // The division cuts off and does not round: 481999999 ns show as .481.
    std::snprintf(stamp, sizeof stamp, "%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ",
                  static_cast<long long>(f.year), f.month, f.day, f.hour, f.minute, f.second,
                  static_cast<int>(f.nanoseconds / 1000000));
    Line_Writer w{buffer};
    w.put(stamp);
    w.put(' ');
    w.put(level_text(level));
    w.put(' ');
    if (g_pid_text[0]) {
        w.put('[');
        w.put(g_pid_text);
        w.put("] ");
    }
    w.put(category);
    w.put(": ");
    put_message(w, message);
    // Stored directly because put() refuses the last byte. At most 1279 bytes precede it, so the
    // longest line has 1280.
    buffer[w.pos++] = '\n';
    return w.pos;
}

void set_min_level(Level level) {
    g_min_level.store(static_cast<int32_t>(level));
}
Level min_level() {
    return static_cast<Level>(g_min_level.load());
}
std::string path() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_path;
}

bool is_open() {
    return g_handle.load() != closed;
}

int _handle() {
    return g_handle.load();
}

void _set_pid(int64_t pid) {
    if (pid <= 0) {
        g_pid_text[0] = 0;
        return;
    }
    char digits[32];
    std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(pid));
    // The first eight digits remain of a longer number: 1234567890 becomes 12345678. A shorter one
    // brings its own NUL along and ends there.
    std::memcpy(g_pid_text, digits, 8);
    g_pid_text[8] = 0;
}

bool _open_at(const std::string& path, bool as_stderr) {
    std::lock_guard<std::mutex> guard(g_lock);
    // A log that is already open stays as it is, even when another path is asked for.
    if (g_handle.load() != closed) return true;
    g_as_stderr = as_stderr;
    g_path = path;
    if (!open_locked(path)) {
        g_path.clear();
        return false;
    }
    g_initialised = true;
    // Has to come before the first line, which would otherwise lack the process id.
    _set_pid(platform::diag::process_id());
    write_line_locked(g_handle.load(), Level::Info, "core/log", "logger initialised");
    return true;
}

void _reset() {
    std::lock_guard<std::mutex> guard(g_lock);
    platform::fs::close_fd(g_handle.exchange(closed));
    g_path.clear();
    g_bytes_written = 0;
    g_initialised = false;
    g_min_level.store(static_cast<int32_t>(Level::Info));
    g_pid_text[0] = 0;
}

void init() {
    // Set only by a successful opening, so init can be tried again after a failure. It stays set
    // when a rotation closes the log, and init then does not reopen it.
    if (g_initialised) return;
    // The level is taken over before the path is looked at, so it applies even when no log can be
    // opened. An empty or unknown value leaves it unchanged.
    if (const char* v = std::getenv("EDITOR_LOG"); v && *v) {
        Parsed_Level p = parse_level(v);
        if (p.ok) set_min_level(p.level);
    }
    std::string path = default_path();
    if (path.empty()) return;
    _open_at(path, true);
}

void write(Level level, std::string_view category, std::string_view message) {
    if (g_handle.load() == closed ||
        static_cast<int32_t>(level) < g_min_level.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> guard(g_lock);
    // Read again under the lock: another thread's rotation may have replaced or closed the
    // descriptor since the first check.
    int fd = g_handle.load();
    if (fd == closed) return;
    write_line_locked(fd, level, category, message);
    // The line that crosses the limit is already in the old file, so a rotated file ends with a
    // whole record and can be slightly larger than the limit.
    if (g_bytes_written < rotate_at) return;
    if (!g_path.empty()) rotate_locked();
}

} // namespace elog
