/*
 * Turns adapter bytes into state changes and queued events, and turns requests into framed
 * outgoing bytes. `feed` cuts its input into messages, each is parsed into an `Arena`, and
 * `_dispatch` routes it to the event or response handler; `feed_decoded` joins the same path with
 * a message that is already parsed. Event strings are views into an arena, so ownership of the
 * arena passes from the message to an event and back to the pool when the next `pop_event`
 * releases it. `initialize` works only in Starting, and breakpoints go out once the adapter
 * reports "initialized". Program output also feeds a capped log that is kept apart from the
 * events.
 */
#include "core/debug/client.h"

#include <boost/json/parse.hpp>
#include <cstring>
#include <fmt/format.h>
#include <new>

#include "core/app_memory/app_memory.h"
#include "core/buffer/rope.h"
#include "core/debug/breakpoints.h"
#include "core/debug/inbound.h"
#include "core/debug/json_read.h"
#include "core/debug/pane_rows.h"
#include "core/debug/responses.h"
#include "core/debug/rows.h"
#include "core/debug/session.h"

namespace debug {

namespace {

std::pmr::memory_resource* pool() {
    return app_memory::pool_resource();
}

// The two lldb commands of every launch: a summary that shows length-and-pointer `string`
// values as their quoted text.
constexpr std::string_view init_summary_script =
    R"~(script exec("def __odin_str(valobj, d):\n dch = valobj.GetChildMemberWithName('data')\n lch = valobj.GetChildMemberWithName('len')\n if not dch.IsValid() or not lch.IsValid():\n  return None\n n = lch.GetValueAsSigned()\n if n <= 0:\n  return '\"\"'\n p = dch.GetValueAsUnsigned()\n if p == 0:\n  return '\"\"'\n e = lldb.SBError()\n m = valobj.GetProcess().ReadMemory(p, min(n, 8192), e)\n if not e.Success() or m is None:\n  return None\n return '\"' + bytes(m).decode('utf-8','replace') + '\"'"))~";
// `-F` refers to the function by the name the script above defines, so a rename has to be made in
// both strings.
constexpr std::string_view init_summary_add = "type summary add string -F __odin_str";

// `linesStartAt1` makes line numbers on the wire 1-based while `stop_line` and `Frame::line` are
// 0-based, so a line has to be shifted by one when it crosses over.
constexpr std::string_view initialize_arguments =
    R"({"clientID":"editor","clientName":"editor","adapterID":"lldb","locale":"en-us","linesStartAt1":true,"columnsStartAt1":true,"pathFormat":"path","supportsVariableType":true,"supportsMemoryReferences":true,"supportsRunInTerminalRequest":false})";

void destroy_arena(Arena* a) {
    delete a;
}

// Pools the arena, or destroys it when the pool is full.
void give_back(Client* c, Arena* a) {
    // At the cap of 8 the arena is deleted, so a burst of queued events does not hold its memory
    // for good.
    if (c->arena_pool.size() >= arena_pool_cap) {
        destroy_arena(a);
        return;
    }
    a->reset();
    c->arena_pool.push_back(a);
}

// Carries out the message parsed into `a` (its root an object), then keeps the arena with the
// first event that points into it, or pools it.
void handle_parsed(Client* c, Arena* a) {
    // Events from this index on were queued by this message; older ones already have their owner.
    size_t before = c->events.size();
    c->msg_arena = a;
    _dispatch(c, a->root.get_object());
    c->msg_arena = nullptr;
    for (size_t i = before; i < c->events.size(); ++i) {
        Arena** slot = event_arena(c->events[i]);
        // A filled slot belongs to an event that brought its own arena, as those from `_log` do. A
        // null slot marks one whose views point into this message, so it takes the arena over and
        // the arena must not be pooled here.
        if (slot && !*slot) {
            *slot = a;
            return;
        }
    }
    // Reached when no event took the arena, for example after "stopped", which only sends a
    // request.
    give_back(c, a);
}

// Parses one message body. A body that is not valid JSON, or not an object, puts the client in
// Error and its arena goes straight back; otherwise `handle_parsed` decides where the arena ends
// up.
void handle_message(Client* c, std::string_view body) {
    Arena* a = _acquire_arena(c);
    boost::system::error_code ec;
    // `root` was built on this same resource, so the assignment takes over the parsed tree instead
    // of copying it.
    a->root = boost::json::parse(body, ec, boost::json::storage_ptr(&a->resource));
    if (ec) {
        _fail(c, fmt::format("json parse error: {}", ec.message()));
    } else if (!a->root.is_object()) {
        _fail(c, "message is not a JSON object");
    } else {
        handle_parsed(c, a);
        return;
    }
    give_back(c, a);
}

// Needs a non-null client; `_is_running_or_paused` is the variant that accepts null.
bool is_running_or_paused(const Client* c) {
    return c->state == State::Running || c->state == State::Paused;
}

} // namespace

// `requested` only grows: neither a deallocation nor `Arena::reset` lowers it.
void* Arena::Pool_Upstream::do_allocate(size_t n, size_t align) {
    requested += n;
    return app_memory::pool_resource()->allocate(n, align);
}
void Arena::Pool_Upstream::do_deallocate(void* p, size_t n, size_t align) {
    app_memory::pool_resource()->deallocate(p, n, align);
}
// Equality is identity, because each upstream keeps its own count even though the memory comes
// from one pool.
bool Arena::Pool_Upstream::do_is_equal(const boost::json::memory_resource& other) const noexcept {
    return this == &other;
}

// The storage pointers made here do not own what they point at, so the member order matters:
// `upstream` and `first_block` must outlive `resource`, which must outlive `root`. These inner
// addresses also mean an arena cannot be moved, which is why it is handed around by pointer.
Arena::Arena()
    : resource(first_block, sizeof first_block, boost::json::storage_ptr(&upstream)),
      root(boost::json::storage_ptr(&resource)) {}

// The copy has no terminating zero and lives until the arena is reset or deleted. Empty text takes
// no memory and gives a view with a null data pointer.
std::string_view Arena::copy(std::string_view text) {
    if (text.empty()) return {};
    char* p = static_cast<char*>(resource.allocate(text.size(), 1));
    std::memcpy(p, text.data(), text.size());
    return {p, text.size()};
}

// Every view into the arena dies here. `root` is emptied first, because its tree lives in the
// memory that the resource is about to give up.
void Arena::reset() {
    root.emplace_null();
    // release() keeps the doubled size of the next block, so a reused arena would grow without
    // end; a fresh resource starts again at the first block size.
    resource.~monotonic_resource();
    // The new resource sits at the old address, so the storage pointer held by `root` stays valid.
    new (&resource) boost::json::monotonic_resource(first_block, sizeof first_block,
                                                    boost::json::storage_ptr(&upstream));
}

// Puts the array and its strings into the arena, so a queued event keeps its frames after
// `_clear_frames` empties the client's. `Frame_Ref` holds only numbers and views, so dropping the
// arena without running destructors is enough.
std::span<const Frame_Ref> _copy_frames(Arena* a, const std::pmr::vector<Frame>& frames) {
    if (frames.empty()) return {};
    void* mem = a->resource.allocate(sizeof(Frame_Ref) * frames.size(), alignof(Frame_Ref));
    auto* refs = static_cast<Frame_Ref*>(mem);
    for (size_t i = 0; i < frames.size(); ++i)
        new (&refs[i]) Frame_Ref{frames[i].id, a->copy(frames[i].name), a->copy(frames[i].file),
                                 frames[i].line};
    return {refs, frames.size()};
}

// The case numbers are positions in the `Event` variant, so reordering its types means changing
// them here too. Exited (2) and Terminated (3) carry no strings and give null.
Arena** event_arena(Event& e) {
    switch (e.index()) {
    case 1: return &std::get<Event_Paused>(e)._arena;
    case 4: return &std::get<Event_Output>(e)._arena;
    case 5: return &std::get<Event_EvalResult>(e)._arena;
    case 6: return &std::get<Event_MemResult>(e)._arena;
    case 7: return &std::get<Event_Navigate>(e)._arena;
    default: return nullptr;
    }
}

// Containers without an explicit resource here would use the default one instead of the
// application's pool, since several have no initializer in the class.
Client::Client()
    : framer(pool()), program(pool()), error_text(pool()), stop_file(pool()), stop_reason(pool()),
      events(pool()), output(pool()), ansi_stash(pool()), pending(pool()), bp_request_paths(pool()),
      bp_request_indices(pool()), stop_pending_reason(pool()), frames(pool()),
      selected_frame_name(pool()), mem_expression(pool()), arena_pool(pool()) {}

// Gives null when the pool cannot supply the block for the client itself. The client is built in
// place there, so it must go through `destroy` and not `delete`.
Client* create() {
    void* mem = nullptr;
    try {
        mem = pool()->allocate(sizeof(Client), alignof(Client));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    Client* c = new (mem) Client();
    jsonrpc::framer_init(c->framer);
    c->output.reserve(4096);
    c->ansi_stash.reserve(32);
    c->events.reserve(8);
    c->frames.reserve(8);
    // With the full cap reserved, `give_back` can push an arena without the vector growing.
    c->arena_pool.reserve(arena_pool_cap);
    return c;
}

// Frees the client and each arena it still owns, whether with the current event, the queue or the
// pool. Null is ignored.
void destroy(Client* c) {
    if (!c) return;
    if (session == c) session_unregister();
    jsonrpc::framer_destroy(c->framer);
    _free_rows(locals());
    // The watch list outlives the client, so its waiting marks are cleared: no reply can arrive
    // for them any more.
    for (Watch& w : watches()) {
        w.pending_expand = false;
        w.token = 0;
        for (Var_Row& r : w.children) {
            r.pending_expand = false;
            r.token = 0;
        }
    }
    // This may put the arena into the pool, so it has to run before the pool is emptied below.
    if (c->has_current) _release_arena(c, c->current);
    // Moving an event out copies its raw arena pointer, so slots before `events_head` still hold
    // old pointers; starting at 0 would free those arenas twice.
    for (size_t i = c->events_head; i < c->events.size(); ++i) {
        Arena** slot = event_arena(c->events[i]);
        if (slot && *slot) destroy_arena(*slot);
    }
    for (Arena* a : c->arena_pool) destroy_arena(a);
    c->arena_pool.clear();
    c->~Client();
    pool()->deallocate(c, sizeof(Client), alignof(Client));
}

// Sends both requests without waiting for a reply. The state stays Starting until the
// "initialized" event arrives.
void initialize(Client* c, std::string_view program, std::string_view cwd,
                std::span<const std::string_view> arguments) {
    if (!c || c->state != State::Starting) return;
    c->program.assign(program);
    c->initialize_seq = _request(c, "initialize", initialize_arguments, Request_Kind::Initialize);
    std::pmr::string a(pool());
    a += "{\"program\":";
    _write_json_string(a, program);
    // An empty working directory is left out of the message rather than sent as an empty string.
    if (!cwd.empty()) {
        a += ",\"cwd\":";
        _write_json_string(a, cwd);
    }
    a += ",\"args\":[";
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i) a += ',';
        _write_json_string(a, arguments[i]);
    }
    // The order counts: the script defines the function that the second command refers to.
    a += "],\"initCommands\":[";
    _write_json_string(a, init_summary_script);
    a += ',';
    _write_json_string(a, init_summary_add);
    a += "],\"stopOnEntry\":false}";
    c->launch_seq = _request(c, "launch", a, Request_Kind::Launch);
}

// `arguments` goes into the message as it is, so it must already be valid JSON, while `command` is
// quoted here. Seq 3 with "configurationDone" and `{}` gives
// `{"seq":3,"type":"request","command":"configurationDone","arguments":{}}`.
void _send_request(Client* c, int64_t seq, std::string_view command, std::string_view arguments,
                   Request_Kind kind, int64_t key, int64_t extra) {
    std::pmr::string m(pool());
    m.reserve(arguments.size() + command.size() + 64);
    m += "{\"seq\":";
    m += fmt::format("{}", seq);
    m += ",\"type\":\"request\",\"command\":";
    _write_json_string(m, command);
    m += ",\"arguments\":";
    m += arguments;
    m += '}';
    jsonrpc::write_message(c->framer, m);
    // Records what the request was for under its seq, so that a reply can be matched to it.
    c->pending[seq] = Pending_Request{kind, key, extra};
}

int64_t _request(Client* c, std::string_view command, std::string_view arguments, Request_Kind kind,
                 int64_t key, int64_t extra) {
    // Numbering starts at 1, so a stored seq of 0, such as the initial `launch_seq`, means not
    // sent yet.
    int64_t seq = c->next_seq++;
    _send_request(c, seq, command, arguments, kind, key, extra);
    return seq;
}

// Bytes may stop in the middle of a message; the rest waits in the framer for the next call. A
// message with bad JSON sets Error but the loop goes on, while a framing error ends all further
// input.
void feed(Client* c, std::string_view bytes) {
    if (!c || bytes.empty() || c->framing_failed) return;
    jsonrpc::feed(c->framer, bytes);
    for (;;) {
        jsonrpc::Frame f = jsonrpc::_parse_frame(c->framer);
        if (f.status == jsonrpc::Parse_Status::Need_More) break;
        if (f.status == jsonrpc::Parse_Status::Error) {
            _fail(c, std::pmr::string(c->framer.err, pool()));
            // The unusable header is never consumed, so whatever follows would only pile up
            // behind it.
            c->framing_failed = true;
            // Swapping with a fresh vector frees the buffer, where `clear` would keep its
            // capacity. Both use the same allocator, as a swap requires.
            std::pmr::vector<char>(c->framer.recv.get_allocator()).swap(c->framer.recv);
            c->framer.recv_start = 0;
            break;
        }
        handle_message(c, f.body);
        // Comes after the handling, so the frame's bytes are not given up while its body is still
        // in use.
        jsonrpc::consume(c->framer, f.consumed);
    }
}

// Takes ownership of `d` and frees it on each path, also when the client is null or its framing
// has failed.
void feed_decoded(Client* c, Decoded* d) {
    if (!d) return;
    if (!c || c->framing_failed) {
        decoded_free(d);
        return;
    }
    if (d->framing_failed) {
        _fail(c, d->error);
        c->framing_failed = true;
    } else if (!d->arena) {
        _fail(c, d->error);
    } else {
        handle_parsed(c, d->arena);
        // `handle_parsed` has already handed the arena to an event or the pool, so it is detached
        // before `decoded_free` runs.
        d->arena = nullptr;
    }
    decoded_free(d);
}

size_t pop_outbound(Client* c, std::span<char> out) {
    if (!c) return 0;
    return jsonrpc::pop_outbound(c->framer, out);
}

// Hands out one event at a time, oldest first. Each call first releases the arena of the event
// returned before, which ends the life of that event's strings.
Event* pop_event(Client* c) {
    if (!c) return nullptr;
    if (c->has_current) {
        _release_arena(c, c->current);
        c->current = std::monostate{};
        c->has_current = false;
    }
    if (c->events_head >= c->events.size()) {
        c->events.clear();
        c->events_head = 0;
        return nullptr;
    }
    c->current = std::move(c->events[c->events_head++]);
    // The vector is emptied once the last event is out, so popped slots do not pile up in front of
    // new ones.
    if (c->events_head == c->events.size()) {
        c->events.clear();
        c->events_head = 0;
    }
    c->has_current = true;
    return &c->current;
}

// The event last handed out by `pop_event` is no longer counted.
size_t queued_events(const Client* c) {
    return c->events.size() - c->events_head;
}

Arena* _acquire_arena(Client* c) {
    if (!c->arena_pool.empty()) {
        Arena* a = c->arena_pool.back();
        c->arena_pool.pop_back();
        a->reset();
        return a;
    }
    return new Arena();
}

void _release_arena(Client* c, Event& e) {
    Arena** slot = event_arena(e);
    // The slot is nulled after the release, so releasing the same event twice does nothing.
    if (!slot || !*slot) return;
    give_back(c, *slot);
    *slot = nullptr;
}

void _queue(Client* c, Event e) {
    c->events.push_back(std::move(e));
}

// Keeps only the latest text and does not itself stop input; a later "continued" event, for
// example, sets the state to Running again.
void _fail(Client* c, std::string_view text) {
    c->error_text.assign(text);
    c->state = State::Error;
}

// The log gets a closing newline if the text lacks one; the event carries the text as passed. The
// event has its own arena, so `handle_parsed` leaves it alone when this runs during a message.
void _log(Client* c, std::string_view text) {
    if (!text.empty() && text.back() != '\n') {
        std::pmr::string line(text, pool());
        line += '\n';
        _append_log_bytes(c, line);
    } else {
        _append_log_bytes(c, text);
    }
    Arena* a = _acquire_arena(c);
    _queue(c, Event_Output{a, "console", a->copy(text)});
}

namespace {

// Of a text longer than the whole log only the lines that start in its last output_cap bytes
// can stay (a single longer line: its last bytes), and nothing of the log before it: the rest is
// counted as dropped here, before any of it is copied or scanned for escapes.
std::string_view log_tail(Client* c, std::string_view text) {
    if (text.size() <= output_cap) return text;
    // The text is longer than the cap, so `from` is at least 1. The search starts one byte earlier
    // so that a line beginning exactly at `from` is kept whole: with 15 bytes and a cap of 10, a
    // newline at index 4 leaves `from` at 5.
    size_t from = text.size() - output_cap;
    size_t nl = text.find('\n', from - 1);
    // With no newline, or only one as the last byte, no later line could be kept. The cut then
    // skips UTF-8 continuation bytes (10xxxxxx) so the log does not begin inside a character.
    if (nl != std::string_view::npos && nl + 1 < text.size())
        from = nl + 1;
    else
        while (from < text.size() && (uint8_t(text[from]) & 0xC0) == 0x80) ++from;
    std::string_view old = output_text(c);
    std::string_view head = text.substr(0, from);
    c->output_dropped_lines += buffer::_count_newlines(old.data(), int64_t(old.size())) +
                               buffer::_count_newlines(head.data(), int64_t(head.size()));
    c->output.clear();
    c->output_start = 0;
    c->ansi_stash.clear();
    return text.substr(from);
}

} // namespace

// Strips terminal escape sequences before text reaches the log. A sequence cut off by the end of a
// chunk is stashed and joined to the next one: "\x1b[3" followed by "1mred" logs just "red".
void _append_log_output(Client* c, std::string_view text) {
    text = log_tail(c, text);
    if (c->ansi_stash.empty() && text.find('\x1b') == std::string_view::npos) {
        _append_log_bytes(c, text);
        return;
    }
    std::pmr::string in(c->ansi_stash, pool());
    in += text;
    c->ansi_stash.clear();
    std::pmr::string out(pool());
    out.reserve(in.size());
    size_t n = in.size();
    // Keeps the unfinished sequence from `from` to the end. Past 4096 bytes it is dropped and
    // reaches neither the stash nor the log.
    auto stash = [&](size_t from) {
        // A longer unfinished sequence is not an escape worth waiting for.
        if (n - from <= ansi_stash_cap) c->ansi_stash.assign(in, from);
    };
    size_t i = 0;
    while (i < n) {
        if (in[i] != '\x1b') {
            out += in[i++];
            continue;
        }
        if (i + 1 >= n) {
            stash(i);
            break;
        }
        char k = in[i + 1];
        if (k == '[') {
            // This kind ends at the first byte from 0x40 to 0x7e. In "\x1b[31mred" the scan passes
            // "31", stops at "m" (index 4) and copying resumes at 5.
            size_t j = i + 2;
            while (j < n && !(uint8_t(in[j]) >= 0x40 && uint8_t(in[j]) <= 0x7e)) ++j;
            if (j >= n) {
                stash(i);
                break;
            }
            i = j + 1;
        } else if (k == ']' || k == 'P' || k == 'X' || k == '^' || k == '_') {
            // These kinds carry a string that ends with BEL or with ESC and a backslash. An `end`
            // of 0 means no terminator was found, since a real one lies past the two opening
            // bytes.
            size_t j = i + 2, end = 0;
            for (; j < n; ++j) {
                if (in[j] == '\x07') {
                    end = j + 1;
                    break;
                }
                // An ESC as the very last byte does not count yet; the sequence is stashed and
                // decided when the next chunk arrives.
                if (in[j] == '\x1b' && j + 1 < n && in[j + 1] == '\\') {
                    end = j + 2;
                    break;
                }
            }
            if (!end) {
                stash(i);
                break;
            }
            i = end;
        } else {
            i += 2;
        }
    }
    _append_log_bytes(c, out);
}

std::string_view output_text(const Client* c) {
    return std::string_view(c->output).substr(c->output_start);
}

// Appends and, when the cap would be passed, drops whole lines from the front. Empty input leaves
// `output_serial` unchanged, so the serial moves only when the log does.
void _append_log_bytes(Client* c, std::string_view bytes) {
    if (bytes.empty()) return;
    bytes = log_tail(c, bytes);
    size_t len = c->output.size() - c->output_start;
    if (len + bytes.size() > output_cap) {
        // At least `excess` bytes must go, so the search starts at the last of them and the cut
        // falls after the newline found. If 10 bytes are too many and a newline sits at index 9,
        // exactly 10 are dropped; without a newline the whole old log goes.
        size_t excess = len + bytes.size() - output_cap;
        std::string_view old = output_text(c);
        size_t nl = excess - 1 < len ? old.find('\n', excess - 1) : std::string_view::npos;
        size_t drop = nl == std::string_view::npos ? len : nl + 1;
        for (size_t i = 0; i < drop; ++i)
            if (old[i] == '\n') ++c->output_dropped_lines;
        c->output_start += drop;
    }
    // The dropped front stays in place until it outgrows the kept log, so trimming a line at a
    // time does not move the whole log on every append.
    if (c->output_start > output_cap || c->output_start == c->output.size()) {
        c->output.erase(0, c->output_start);
        c->output_start = 0;
    }
    c->output.append(bytes);
    ++c->output_serial;
}

// Brings a path to forward slashes: `C:\a\b` becomes `C:/a/b`. `status_string` relies on that form
// in `stop_file` when it looks for the last slash.
std::pmr::string _clone_path(std::string_view path) {
    std::pmr::string s(path, pool());
    for (char& ch : s)
        if (ch == '\\') ch = '/';
    return s;
}

// A selected frame of -1 means none, since 0 is a valid index.
void _clear_frames(Client* c) {
    c->frames.clear();
    c->selected_frame = -1;
    c->selected_frame_id = 0;
    c->selected_frame_name.clear();
}

void _clear_stop_location(Client* c) {
    c->stop_file.clear();
    c->stop_line = 0;
    c->stop_reason.clear();
}

std::string status_string(const Client* c) {
    if (!c) return "dbg: idle";
    switch (c->state) {
    case State::Stopped: return "dbg: stopped";
    case State::Starting: return "dbg: booting";
    case State::Running: return "dbg: running";
    case State::Paused: {
        if (c->stop_file.empty()) return "dbg: paused";
        std::string_view f = c->stop_file;
        size_t slash = f.rfind('/');
        if (slash != std::string_view::npos) f.remove_prefix(slash + 1);
        // Shows the bare file name and turns the 0-based line into the number an editor shows:
        // "/src/main.c" with `stop_line` 11 reads "main.c:12".
        return fmt::format("dbg: paused at {}:{}", f, c->stop_line + 1);
    }
    case State::Stopping: return "dbg: shutting down";
    case State::Error:
        if (c->error_text.empty()) return "dbg: error";
        return fmt::format("dbg: error ({})", std::string_view(c->error_text));
    }
    return "dbg: ?";
}

void _dispatch(Client* c, const boost::json::object& m) {
    std::string_view type = json::str(m, "type");
    if (type == "event") {
        auto it = m.find("event");
        // An event without a string name is ignored and does not put the client in Error. The same
        // goes for messages that are neither an event nor a response.
        if (it == m.end() || !it->value().is_string()) return;
        const boost::json::string& name = it->value().get_string();
        _handle_event(c, std::string_view(name.data(), name.size()), json::object(m, "body"));
    } else if (type == "response") {
        _handle_response(c, m);
    }
}

namespace {

// What "continued" and "terminated" have in common: the stop is over.
void end_stop(Client* c) {
    _clear_stop_location(c);
    _free_rows(locals());
    _clear_frames(c);
    // A generation number noted during the ended stop no longer matches after this.
    ++c->stop_generation;
    // Also cancels a stop whose stack trace is still on its way.
    c->stop_pending = false;
    c->stop_pending_reason.clear();
}

} // namespace

void _handle_event(Client* c, std::string_view event, const boost::json::object& body) {
    if (event == "initialized") {
        // The protocol wants breakpoints before "configurationDone", which lets the program run;
        // sent later, early ones could be missed.
        for (auto& [path, list] : breakpoints()) _send_set_breakpoints(c, path);
        c->configuration_done_seq =
            _request(c, "configurationDone", "{}", Request_Kind::ConfigurationDone);
        c->state = State::Running;
    } else if (event == "stopped") {
        _on_stopped(c, json::str(body, "reason"), json::integer(body, "threadId", 1), body);
    } else if (event == "continued") {
        end_stop(c);
        c->state = State::Running;
    } else if (event == "terminated") {
        end_stop(c);
        c->state = State::Stopped;
        _queue(c, Event_Terminated{});
    } else if (event == "exited") {
        // Only reports the exit code; the state changes to Stopped with "terminated".
        _queue(c, Event_Exited{json::integer(body, "exitCode", 0)});
    } else if (event == "output") {
        std::string_view text = json::str(body, "output");
        if (text.empty()) return;
        _append_log_output(c, text);
        // The event carries the text with its escapes still in it, unlike the log. Its arena is
        // null because the views point into the message; `handle_parsed` fills the slot after the
        // dispatch.
        _queue(c, Event_Output{nullptr, json::str(body, "category"), text});
    }
}

// Notes the reason and thread as pending and asks for the stack. The state is not set to Paused
// here, since the stop location is not known yet.
void _on_stopped(Client* c, std::string_view reason, int64_t thread_id,
                 const boost::json::object& body) {
    c->thread_id = thread_id;
    c->stop_pending_reason.assign(reason);
    c->stop_pending_thread = thread_id;
    c->stop_pending = true;
    if (reason == "breakpoint") {
        std::pmr::vector<int64_t> ids(pool());
        for (const boost::json::value& v : json::array(body, "hitBreakpointIds")) {
            // Stays 0 for a value that is not an integer or is above the `int64_t` maximum, and
            // the test for at least 1 then skips it.
            int64_t id = 0;
            if (v.is_int64())
                id = v.get_int64();
            else if (v.is_uint64() && v.get_uint64() <= uint64_t(INT64_MAX))
                id = int64_t(v.get_uint64());
            if (id >= 1) ids.push_back(id);
        }
        _remove_oneshot_by_adapter_id(c, ids);
    }
    _request(c, "stackTrace",
             fmt::format("{{\"threadId\":{},\"startFrame\":0,\"levels\":32}}", thread_id),
             Request_Kind::StackTrace);
}

bool _is_running_or_paused(const Client* c) {
    return c && is_running_or_paused(c);
}

// Empties the lists that belong to the module and not to one client. `destroy` only frees the
// locals and clears waiting marks in the watches, so this is the step that clears watches,
// breakpoints and pane rows.
void shutdown_globals() {
    _free_rows(locals());
    pane_rows().clear();
    watches_clear_all();
    breakpoints_clear_all();
}

} // namespace debug
