/*
 * Turns the output bytes of a flutter or dart run into session state, a capped log and a queue of
 * events, and builds the JSON request lines that go back. feed_bytes cuts the stream into lines
 * and dispatch_line routes them by mode: dart lines are logged and scanned for banners, flutter
 * lines that open with '[' are parsed as daemon JSON, other lines are just logged. Requests are
 * recorded in the pending map under their id, and handle_response uses that entry to interpret the
 * answer. The host collects the results with pop_event, pop_outbound and log_view.
 */
#include "core/flutter/session.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace flutter {

namespace {

// First-block sizes for the JSON parse arenas, not limits: a monotonic_resource fetches further
// blocks when a document needs more.
constexpr size_t line_arena_size = 65536;
constexpr size_t device_arena_size = 0x40000;
constexpr std::string_view vm_banner = "The Dart VM service is listening on ";
constexpr std::string_view devtools_banner =
    "The Dart DevTools debugger and profiler is available at: ";

// An event carries no payload. Whoever pops it reads the session's fields as they are then, which
// may have changed again since it was queued.
void queue(Session* s, Event_Kind k) {
    s->events.push_back(k);
}

void append_log(Session* s, std::string_view text) {
    _append_log_bytes(s, text);
}

// Joins the parts before appending so that one log line costs one trim check, one version step and
// one LogAppended event.
void log_line(Session* s, std::string_view prefix, std::string_view text) {
    std::string line;
    line.reserve(prefix.size() + text.size() + 1);
    line.append(prefix).append(text).push_back('\n');
    append_log(s, line);
}

// The length of a white-space character (ASCII or Unicode, UTF-8 encoded) at the front of `t`,
// or 0.
size_t space_at_front(std::string_view t) {
    if (t.empty()) return 0;
    unsigned char c = static_cast<unsigned char>(t[0]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    auto starts = [&](std::string_view p) { return t.starts_with(p) ? p.size() : 0; };
    // At most one of the prefixes can match, so the sum is simply that one's length: for U+00A0 it
    // is 0 + 2.
    if (size_t n = starts("\xC2\x85") + starts("\xC2\xA0")) return n;
    if (size_t n = starts("\xE1\x9A\x80") + starts("\xE2\x81\x9F") + starts("\xE3\x80\x80"))
        return n;
    // Covers U+2000 to U+200A, U+2028, U+2029 and U+202F, which share the lead bytes E2 80 and
    // differ in the third. The zero-width space U+200B (third byte 8B) is not counted.
    if (t.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(t[1]) == 0x80) {
        unsigned char d = static_cast<unsigned char>(t[2]);
        if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
    }
    return 0;
}

// Tries the last one, two and three bytes and accepts a suffix only when a single white-space
// character fills it. The comparison with n matters: the suffix " a" starts with a space of length
// 1, but n is 2, so nothing is trimmed.
size_t space_at_back(std::string_view t) {
    for (size_t n = 1; n <= 3 && n <= t.size(); ++n)
        if (space_at_front(t.substr(t.size() - n)) == n) return n;
    return 0;
}

std::string_view trim_space(std::string_view t) {
    while (size_t n = space_at_front(t)) t.remove_prefix(n);
    while (size_t n = space_at_back(t)) t.remove_suffix(n);
    return t;
}

// The URL after a banner: the rest of the line, trimmed, up to its first blank.
std::string_view banner_token(std::string_view line, std::string_view banner, bool& found) {
    size_t at = line.find(banner);
    found = at != std::string_view::npos;
    if (!found) return {};
    std::string_view rest = trim_space(line.substr(at + banner.size()));
    // Without a blank, find returns npos and substr takes the whole remainder.
    return rest.substr(0, rest.find(' '));
}

bool http_url(std::string_view t) {
    return (t.size() > 6 && t.starts_with("http://")) ||
           (t.size() > 7 && t.starts_with("https://"));
}

void dart_scan_vm_banner(Session* s, std::string_view line) {
    // The first usable banner wins; later ones are ignored until reset clears vm_uri.
    if (!s->vm_uri.empty()) return;
    bool found = false;
    std::string_view token = banner_token(line, vm_banner, found);
    if (!found) return;
    std::string_view scheme, rest;
    if (token.size() > 6 && token.starts_with("http://")) {
        scheme = "ws://";
        rest = token.substr(7);
    } else if (token.size() > 7 && token.starts_with("https://")) {
        scheme = "wss://";
        rest = token.substr(8);
    } else {
        return;
    }
    // A bare scheme passes the tests above and leaves nothing to connect to.
    if (rest.empty()) return;
    std::string uri(scheme);
    uri.append(rest);
    // The path must end in exactly one added "ws" segment: "h:81/k" becomes "h:81/k/ws", and
    // "h:81/k/" gives the same.
    if (!rest.ends_with('/')) uri.push_back('/');
    uri.append("ws");
    s->vm_uri = std::move(uri);
    queue(s, Event_Kind::VmServiceReady);
    // The joined temporary lives until the call returns, so the view log_line receives stays
    // valid.
    log_line(s, "[dart] debug service ready (", s->vm_uri + ")");
}

// Only stores the URL; unlike the service banner it queues no event of its own.
void dart_scan_devtools_banner(Session* s, std::string_view line) {
    if (!s->devtools_url.empty()) return;
    bool found = false;
    std::string_view token = banner_token(line, devtools_banner, found);
    if (found && http_url(token)) s->devtools_url.assign(token);
}

// A number as the daemon sends it, integer or floating (truncated toward zero).
bool as_int(const boost::json::value* v, int64_t& out) {
    if (!v) return false;
    if (v->is_int64()) {
        out = v->get_int64();
        return true;
    }
    if (v->is_uint64()) {
        uint64_t u = v->get_uint64();
        // Values above the int64_t maximum are clamped to it instead of wrapping to a negative
        // number.
        out = u > uint64_t(std::numeric_limits<int64_t>::max())
                  ? std::numeric_limits<int64_t>::max()
                  : int64_t(u);
        return true;
    }
    if (v->is_double()) {
        double d = std::trunc(v->get_double());
        // NaN fails both range comparisons below and would reach the cast, which is undefined for
        // it.
        if (std::isnan(d)) return false;
        // The bound is 2^63, the first double past the int64_t range. Casting a double outside
        // that range is undefined, so both ends are clamped first; 7.9 goes through as 7 and -7.9
        // as -7.
        if (d >= 9.2233720368547758e18)
            out = std::numeric_limits<int64_t>::max();
        else if (d <= -9.2233720368547758e18)
            out = std::numeric_limits<int64_t>::min();
        else
            out = int64_t(d);
        return true;
    }
    return false;
}

int64_t _json_int(const boost::json::object& o, std::string_view key, int64_t def) {
    int64_t v = def;
    return as_int(o.if_contains(key), v) ? v : def;
}

// The view points into the parsed tree and dies with it, so callers copy what they keep. A missing
// key, a non-string value and an empty string all look the same: empty.
std::string_view str_of(const boost::json::object& o, std::string_view key) {
    const boost::json::value* v = o.if_contains(key);
    if (!v || !v->is_string()) return {};
    const boost::json::string& str = v->get_string();
    return {str.data(), str.size()};
}

// Returns a reference, so the caller supplies the fallback object, which must outlive the use of
// the result; the callers here pass a function-local static.
const boost::json::object& obj_of(const boost::json::object& o, std::string_view key,
                                  const boost::json::object& empty) {
    const boost::json::value* v = o.if_contains(key);
    return v && v->is_object() ? v->get_object() : empty;
}

void handle_event(Session* s, std::string_view event, const boost::json::object& params) {
    if (event == "app.start") {
        std::string_view id = str_of(params, "appId");
        // A start event without an id leaves app_id as it was; _send_restart and stop refuse to
        // act while it is empty.
        if (!id.empty()) s->app_id.assign(id);
        s->state = State::Running;
        queue(s, Event_Kind::AppStarted);
        log_line(s, "[flutter] app started (", std::string(id) + ")");
    } else if (event == "app.started") {
        // After app.start the state is already Running, so AppStarted is not queued a second time.
        // This branch covers a run whose app.started comes while the state is something else.
        if (s->state != State::Running) {
            s->state = State::Running;
            queue(s, Event_Kind::AppStarted);
        }
        append_log(s, "[flutter] app ready\n");
    } else if (event == "app.log") {
        std::string_view text = str_of(params, "log");
        if (text.empty()) return;
        append_log(s, text);
        // Ends the entry with a line feed so the next one starts on its own line and the log can
        // later be cut there.
        if (!text.ends_with('\n')) append_log(s, "\n");
    } else if (event == "app.progress") {
        const boost::json::value* fin = params.if_contains("finished");
        // A missing or non-boolean flag counts as unfinished, so a step's message is logged while
        // its closing report stays silent.
        bool finished = fin && fin->is_bool() && fin->get_bool();
        std::string_view message = str_of(params, "message");
        if (!finished && !message.empty()) log_line(s, "[flutter] ", message);
    } else if (event == "app.devTools") {
        std::string_view uri = str_of(params, "uri");
        if (!uri.empty()) s->devtools_url.assign(uri);
        // The event can serve as the answer to a waiting devtools.serve. Removing that entry makes
        // a later response with its id unknown to handle_response, so it is ignored and
        // DevToolsReady is not queued twice.
        if (_devtools_pending(s)) {
            _take_devtools_pending(s);
            queue(s, Event_Kind::DevToolsReady);
        }
    } else if (event == "app.debugPort") {
        int64_t port = _json_int(params, "port", 0);
        std::string_view ws = str_of(params, "wsUri");
        log_line(s, "[flutter] debug port ",
                 std::to_string(int32_t(port)) + " (" + std::string(ws) + ")");
        if (!ws.empty()) {
            // Replaces any earlier address, whereas the banner scan keeps the first one it finds.
            s->vm_uri.assign(ws);
            queue(s, Event_Kind::VmServiceReady);
        }
    } else if (event == "app.webLaunchUrl") {
        log_line(s, "[flutter] url ", str_of(params, "url"));
    } else if (event == "app.stop") {
        queue(s, Event_Kind::AppStopped);
        append_log(s, "[flutter] app stopped\n");
    }
}

// Acts only on ids still in the pending map; unknown, negative or already answered ids are dropped
// without a log entry.
void handle_response(Session* s, const boost::json::object& o) {
    int64_t id = 0;
    if (!as_int(o.if_contains("id"), id) || id < 0) return;
    auto it = s->pending.find(id);
    if (it == s->pending.end()) return;
    // Copied because the erase destroys the entry. Erasing before looking at the outcome means a
    // failed request is also settled, so request_devtools can be tried again after an error.
    Pending p = it->second;
    s->pending.erase(it);
    static const boost::json::object empty;
    if (const boost::json::value* err = o.if_contains("error")) {
        // Stands unless the error is a string or an object with a non-empty message.
        std::string text = "unknown error";
        if (err->is_string()) {
            text.assign(err->get_string().data(), err->get_string().size());
        } else if (err->is_object()) {
            std::string_view m = str_of(err->get_object(), "message");
            if (!m.empty()) text.assign(m);
        }
        log_line(s, "[flutter] request #", std::to_string(int32_t(id)) + " error: " + text);
        return;
    }
    const boost::json::object& result = obj_of(o, "result", empty);
    switch (p.kind) {
    case Pending_Kind::Restart: {
        int64_t code = 0;
        // A result without a numeric code counts as success, since as_int then returns false.
        bool failed = as_int(result.if_contains("code"), code) && code != 0;
        if (!failed) {
            append_log(s, "[flutter] reload ok\n");
        } else {
            std::string_view m = str_of(result, "message");
            log_line(s, "[flutter] ", m.empty() ? std::string_view("reload failed") : m);
        }
        queue(s, Event_Kind::ReloadComplete);
        break;
    }
    case Pending_Kind::Stop: append_log(s, "[flutter] stop ack\n"); break;
    case Pending_Kind::Devtools_Serve: {
        if (!s->devtools_url.empty()) break;
        std::string_view host = str_of(result, "host");
        int64_t port = _json_int(result, "port", 0);
        // The link needs the server's host and port as well as the service address, which comes
        // separately through app.debugPort.
        if (!host.empty() && port > 0 && !s->vm_uri.empty()) {
            s->devtools_url = devtools_url_build(host, port, s->vm_uri);
            log_line(s, "[flutter] DevTools ", s->devtools_url);
            queue(s, Event_Kind::DevToolsReady);
        } else {
            append_log(s, "[flutter] DevTools unavailable\n");
        }
        break;
    }
    }
}

void dispatch_json(Session* s, std::string_view line) {
    // Declared before root so that it is destroyed after it: the parsed values live in this arena.
    boost::json::monotonic_resource arena(line_arena_size);
    boost::system::error_code ec;
    boost::json::value root = boost::json::parse(line, ec, boost::json::storage_ptr(&arena));
    // Ordinary output may also open with '[', as in "[info] ready". Anything that is not a
    // non-empty JSON array is logged unchanged.
    if (ec || !root.is_array() || root.get_array().empty()) {
        append_log(s, line);
        append_log(s, "\n");
        return;
    }
    static const boost::json::object empty;
    for (const boost::json::value& el : root.get_array()) {
        if (!el.is_object()) continue;
        const boost::json::object& o = el.get_object();
        // An element with an "event" key is handled as an event even if it also has an id. A
        // non-string name stays empty and matches no branch.
        if (const boost::json::value* ev = o.if_contains("event")) {
            std::string_view name;
            if (ev->is_string()) name = {ev->get_string().data(), ev->get_string().size()};
            handle_event(s, name, obj_of(o, "params", empty));
        } else if (o.contains("id")) {
            handle_response(s, o);
        }
    }
}

void dispatch_line(Session* s, std::string_view line) {
    // The line must not be empty, because front() is read below; feed_bytes skips empty lines.
    if (s->mode == 1) {
        append_log(s, line);
        append_log(s, "\n");
        dart_scan_vm_banner(s, line);
        dart_scan_devtools_banner(s, line);
    } else if (line.front() == '[') {
        dispatch_json(s, line);
    } else {
        append_log(s, line);
        append_log(s, "\n");
    }
}

// A line longer than line_cap, shown as its start and the marker; it is not parsed.
void log_cut_line(Session* s, std::string_view line) {
    // The line must be longer than line_cap, or line[keep] would be out of range. The loop steps
    // back over UTF-8 continuation bytes: if a three-byte character starts at line_cap - 1, keep
    // moves from line_cap to line_cap - 1 and the whole character is left out.
    size_t keep = line_cap;
    while (keep > 0 && (static_cast<unsigned char>(line[keep]) & 0xC0) == 0x80) --keep;
    log_line(s, line.substr(0, keep), line_cut_marker);
}

// Leaves next_id running, so ids are not reused across runs and a late answer cannot match a new
// request. The device list also survives.
void reset(Session* s) {
    s->app_id.clear();
    s->vm_uri.clear();
    s->devtools_url.clear();
    s->line_buf.clear();
    // Must be cleared along with line_buf; otherwise the next search would start past the new
    // bytes and could miss a line feed.
    s->line_scanned = 0;
    s->dropping_line = false;
    s->pending.clear();
    s->log_buf.clear();
    s->log_start = 0;
    s->events.clear();
    // Counts up rather than returning to zero, so a reader comparing versions notices that the log
    // was emptied.
    ++s->log_version;
}

int64_t take_id(Session* s) {
    return s->next_id++;
}

} // namespace

Session* create() {
    auto* s = new (std::nothrow) Session;
    if (!s) return nullptr;
    s->line_buf.reserve(4096);
    s->outbound.reserve(1024);
    s->log_buf.reserve(4096);
    s->devices.reserve(4);
    return s;
}

void destroy(Session* s) {
    delete s;
}

void begin_session(Session* s) {
    if (!s) return;
    // Comes before the first append_log, since it empties both the log and the event queue.
    reset(s);
    s->mode = 0;
    s->state = State::Starting;
    append_log(s, "[flutter] starting\xE2\x80\xA6\n");
}

void begin_dart_session(Session* s) {
    if (!s) return;
    reset(s);
    s->mode = 1;
    // A dart run has no start event to wait for. Its app_id stays empty, so _send_restart and stop
    // do nothing in this mode.
    s->state = State::Running;
    append_log(s, "[dart] starting\xE2\x80\xA6\n");
}

void feed_bytes(Session* s, std::string_view bytes) {
    if (!s || bytes.empty()) return;
    // While a cut line is being skipped, line_buf is empty. A chunk without a line feed is
    // discarded whole; otherwise handling resumes just after it.
    if (s->dropping_line) {
        size_t nl = bytes.find('\n');
        if (nl == std::string_view::npos) return;
        bytes.remove_prefix(nl + 1);
        s->dropping_line = false;
    }
    s->line_buf.append(bytes);
    // Lines are handled in place and the consumed front removed once per chunk; the search for
    // the next line feed resumes where the last chunk's ended.
    size_t start = 0;
    // With chunks "ab" and "c\nd", the first leaves line_scanned at 2. The second search starts
    // there, finds the line feed at 3 and dispatches "abc"; start becomes 4, "d" remains and
    // line_scanned is 1.
    size_t from = s->line_scanned;
    for (;;) {
        size_t nl = s->line_buf.find('\n', from);
        if (nl == std::string::npos) break;
        std::string_view line(s->line_buf.data() + start, nl - start);
        // Stripped before the length test, so the carriage return does not count towards line_cap.
        if (line.ends_with('\r')) line.remove_suffix(1);
        // A handler may log, never touch line_buf: the view stays valid.
        if (line.size() > line_cap)
            log_cut_line(s, line);
        else if (!line.empty())
            dispatch_line(s, line);
        start = nl + 1;
        from = start;
    }
    // One byte over the cap may be the carriage return of a line that fits.
    if (s->line_buf.size() - start > line_cap + 1) {
        // Logs the start of the unfinished line now and skips the rest as it arrives, which keeps
        // line_buf from growing with an endless line.
        log_cut_line(s, std::string_view(s->line_buf).substr(start));
        s->line_buf.clear();
        s->dropping_line = true;
        start = 0;
    }
    if (start > 0) s->line_buf.erase(0, start);
    s->line_scanned = s->line_buf.size();
}

Popped pop_event(Session* s) {
    if (!s || s->events.empty()) {
        // has_last_event therefore tells whether the latest pop delivered something; last_event
        // itself keeps its old value.
        if (s) s->has_last_event = false;
        return {};
    }
    Event_Kind k = s->events.front();
    s->events.pop_front();
    s->last_event = k;
    s->has_last_event = true;
    return {k, true};
}

size_t pop_outbound(Session* s, char (&buf)[4096]) {
    if (!s || s->outbound.empty()) return 0;
    // buf is a reference to an array, so sizeof gives 4096 and not a pointer's size. A request may
    // be split: 5000 queued bytes leave as 4096 and then 904, and must be written in that order.
    size_t n = std::min(s->outbound.size(), sizeof buf);
    std::memcpy(buf, s->outbound.data(), n);
    s->outbound.erase(0, n);
    return n;
}

// The line feed ends the request, so the line itself must not contain a raw one;
// _write_json_string escapes those in text values.
void _send_line(Session* s, std::string_view line) {
    s->outbound.append(line);
    s->outbound.push_back('\n');
}

void _write_json_string(std::string& out, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\t': out.append("\\t"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        default:
            if (c < 0x20) {
                out.append("\\u00");
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
            } else {
                out.push_back(ch);
            }
        }
    }
    out.push_back('"');
}

bool _send_restart(Session* s, bool full) {
    if (!s || s->state != State::Running || s->app_id.empty()) return false;
    int64_t id = take_id(s);
    std::string line =
        "[{\"id\":" + std::to_string(id) + ",\"method\":\"app.restart\",\"params\":{\"appId\":";
    _write_json_string(line, s->app_id);
    line.append(full ? ",\"fullRestart\":true" : ",\"fullRestart\":false");
    line.append(",\"pause\":false,\"reason\":\"manual\"}}]");
    _send_line(s, line);
    // The answer names only the id, so the kind of request has to be remembered here for
    // handle_response.
    s->pending[id] = Pending{id, Pending_Kind::Restart};
    append_log(s,
               full ? "[flutter] hot restart\xE2\x80\xA6\n" : "[flutter] hot reload\xE2\x80\xA6\n");
    return true;
}

void stop(Session* s) {
    if (!s || s->state != State::Running || s->app_id.empty()) return;
    int64_t id = take_id(s);
    std::string line =
        "[{\"id\":" + std::to_string(id) + ",\"method\":\"app.stop\",\"params\":{\"appId\":";
    _write_json_string(line, s->app_id);
    line.append("}}]");
    _send_line(s, line);
    s->pending[id] = Pending{id, Pending_Kind::Stop};
    // Set at once, without waiting for the answer, so a second stop or a restart is refused in the
    // meantime.
    s->state = State::Stopping;
    append_log(s, "[flutter] stop requested\n");
}

// Needs neither a running app nor an app_id, since the request names no app.
void request_devtools(Session* s) {
    if (!s || _devtools_pending(s)) return;
    int64_t id = take_id(s);
    _send_line(s, "[{\"id\":" + std::to_string(id) + ",\"method\":\"devtools.serve\"}]");
    s->pending[id] = Pending{id, Pending_Kind::Devtools_Serve};
    append_log(s, "[flutter] starting DevTools\xE2\x80\xA6\n");
}

void set_error(Session* s, std::string_view text) {
    if (!s) return;
    s->error.assign(text);
    s->state = State::Error;
    log_line(s, "[flutter] error: ", text);
}

// Makes room before appending by advancing log_start past old lines. The bytes must not come from
// log_view, because the erase below may move what such a view points to.
void _append_log_bytes(Session* s, std::string_view bytes) {
    if (!s || bytes.empty()) return;
    size_t len = s->log_buf.size() - s->log_start;
    if (len + bytes.size() > log_cap) {
        size_t excess = len + bytes.size() - log_cap;
        size_t cut = len;
        if (excess < len) {
            // Searching from excess - 1 guarantees that at least excess bytes go. With excess 10,
            // a line feed at offset 9 cuts exactly 10 bytes; otherwise the cut runs through the
            // next one. If none is found, or excess reaches len, the whole old log goes.
            size_t nl = s->log_buf.find('\n', s->log_start + excess - 1);
            if (nl != std::string::npos) cut = nl + 1 - s->log_start;
        }
        s->log_start += cut;
        // The cut bytes go once they outweigh the log, so that each byte is moved a bounded
        // number of times however small the appends are.
        if (s->log_start >= log_cap || s->log_start == s->log_buf.size()) {
            s->log_buf.erase(0, s->log_start);
            s->log_start = 0;
        }
    }
    s->log_buf.append(bytes);
    ++s->log_version;
    queue(s, Event_Kind::LogAppended);
}

// Valid only until the next append or reset, either of which can move or clear log_buf.
std::string_view log_view(const Session* s) {
    return std::string_view(s->log_buf).substr(s->log_start);
}

std::string devtools_url_build(std::string_view host, int64_t port, std::string_view vm_uri) {
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "http://";
    // A colon in the host, as in an IPv6 literal, would be confused with the port separator, so
    // such a host is put in brackets unless it already has them.
    bool bracket = host.find(':') != std::string_view::npos && !host.starts_with('[');
    if (bracket) url.push_back('[');
    url.append(host);
    if (bracket) url.push_back(']');
    url.push_back(':');
    url.append(std::to_string(int32_t(port)));
    url.append("/?uri=");
    for (char ch : vm_uri) {
        unsigned char c = static_cast<unsigned char>(ch);
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            url.push_back(ch);
        } else {
            url.push_back('%');
            url.push_back(hex[c >> 4]);
            url.push_back(hex[c & 15]);
        }
    }
    return url;
}

bool _devtools_pending(const Session* s) {
    for (const auto& [id, p] : s->pending)
        if (p.kind == Pending_Kind::Devtools_Serve) return true;
    return false;
}

void _take_devtools_pending(Session* s) {
    for (auto it = s->pending.begin(); it != s->pending.end(); ++it)
        if (it->second.kind == Pending_Kind::Devtools_Serve) {
            s->pending.erase(it);
            // The erase invalidates the iterator, so the loop must end here. One removal is
            // enough, as request_devtools lets only one such entry wait.
            return;
        }
}

void end_session(Session* s, std::string_view exit_text) {
    if (!s) return;
    s->state = State::Off;
    // Logged as given; no line feed is added.
    if (!exit_text.empty()) append_log(s, exit_text);
    queue(s, Event_Kind::Exited);
}

void _clear_devices(Session* s) {
    // The devices go first because their strings point into the arena that is released next.
    s->devices.clear();
    s->device_arena.release();
}

bool set_devices_json(Session* s, std::string_view text) {
    if (!s) return false;
    // Skips any notices printed before the array. From the bracket on, the text must parse as a
    // single JSON document.
    size_t open = text.find('[');
    if (open == std::string_view::npos) return false;
    boost::json::monotonic_resource arena(device_arena_size);
    boost::system::error_code ec;
    boost::json::value root =
        boost::json::parse(text.substr(open), ec, boost::json::storage_ptr(&arena));
    if (ec) {
        set_error(s, "device enumerate: " + ec.message());
        return false;
    }
    if (!root.is_array()) {
        set_error(s, "device enumerate: expected JSON array");
        return false;
    }
    // Reached only after a successful parse, so a bad listing leaves the previous devices in
    // place.
    _clear_devices(s);
    // Copies a string out of the parse arena, which ends with this call, into the session's own
    // arena. Bytes need no alignment, hence the 1.
    auto keep = [&](std::string_view t) -> std::string_view {
        if (t.empty()) return {};
        char* p = static_cast<char*>(s->device_arena.allocate(t.size(), 1));
        std::memcpy(p, t.data(), t.size());
        return {p, t.size()};
    };
    for (const boost::json::value& el : root.get_array()) {
        if (!el.is_object()) continue;
        const boost::json::object& o = el.get_object();
        std::string_view id = str_of(o, "id");
        if (id.empty()) continue;
        std::string_view platform = str_of(o, "targetPlatform");
        if (platform.empty()) platform = str_of(o, "platform");
        std::string_view category = str_of(o, "category");
        // Derived from the platform's prefix when not given: "android-arm64" is mobile,
        // "web-javascript" is web, and anything else, including an empty platform, is desktop.
        if (category.empty()) {
            if (platform.starts_with("android") || platform.starts_with("ios"))
                category = "mobile";
            else if (platform.starts_with("web"))
                category = "web";
            else
                category = "desktop";
        }
        const boost::json::value* emu = o.if_contains("emulator");
        // Grows by doubling: the capacity of 4 reserved in create goes to 8, then 16.
        if (s->devices.size() == s->devices.capacity())
            s->devices.reserve(std::max<size_t>(8, s->devices.capacity() * 2));
        s->devices.push_back(Device{keep(id), keep(str_of(o, "name")), keep(platform),
                                    keep(category), emu && emu->is_bool() && emu->get_bool()});
    }
    // Queued for an empty array too, which leaves the device list empty.
    queue(s, Event_Kind::DevicesReady);
    return true;
}

} // namespace flutter
