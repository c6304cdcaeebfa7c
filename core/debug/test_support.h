/*
 * Lets tests play the adapter's side of the protocol without a process. Outgoing text is wrapped
 * by framed and fed to a client; what the client queued is popped by drain, split by bodies and
 * picked apart by the small JSON readers. Free helpers also reset the debugger's globals or set up
 * a paused session by hand, while the Dap fixture reaches its states through real messages.
 * Reading the outbound queue or the event queue empties it, so each call returns only what came
 * since the last one.
 */
#pragma once
// Test helpers: framing adapter messages, reading back what the client sent, fresh globals.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <string>
#include <vector>

#include "core/debug/breakpoints.h"
#include "core/debug/client.h"
#include "core/debug/pane_rows.h"
#include "core/debug/rows.h"
#include "core/debug/session.h"
#include "core/debug/value_view.h"
#include "core/jsonrpc/framer.h"

namespace debug_test {

// The length counts the bytes of the body, not its characters: "{}" gives "Content-Length: 2", an
// empty line and then the two bytes.
inline std::string framed(std::string_view body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// Every byte the client queued for the adapter.
inline std::string drain(debug::Client* c) {
    std::string out;
    // The buffer size does not limit the result: chunks are appended until pop_outbound returns 0.
    char buf[4096];
    while (size_t n = debug::pop_outbound(c, buf)) out.append(buf, n);
    return out;
}

// The bodies of the framed requests in `bytes`, in order.
inline std::vector<std::string> bodies(std::string_view bytes) {
    jsonrpc::Framer f;
    jsonrpc::framer_init(f);
    std::vector<std::string> out;
    if (!bytes.empty()) jsonrpc::feed(f, bytes);
    for (;;) {
        jsonrpc::Frame fr = jsonrpc::_parse_frame(f);
        // Anything but a complete frame ends the loop, so a cut-off tail is left out without an
        // error.
        if (fr.status != jsonrpc::Parse_Status::Complete) break;
        // The body is copied before consume gives its bytes back to the framer.
        out.emplace_back(fr.body);
        jsonrpc::consume(f, fr.consumed);
    }
    jsonrpc::framer_destroy(f);
    return out;
}

// Bad JSON, or JSON that is not an object, gives an empty object. The readers below then report a
// missing key instead of throwing.
inline boost::json::object parsed(std::string_view body) {
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(body, ec);
    if (ec || !v.is_object()) return {};
    return v.get_object();
}

inline std::string command_of(std::string_view body) {
    auto o = parsed(body);
    auto it = o.find("command");
    return it == o.end() ? "" : std::string(it->value().as_string());
}

// Serializing gives compact text with the members in their received order, so tests can compare it
// with a literal such as {"variablesReference":7}.
inline std::string arguments_of(std::string_view body) {
    auto o = parsed(body);
    auto it = o.find("arguments");
    return it == o.end() ? "" : boost::json::serialize(it->value());
}

// Returns -1 when there is no number.
inline int64_t seq_of(std::string_view body) {
    auto o = parsed(body);
    auto it = o.find("seq");
    return it == o.end() ? -1 : it->value().as_int64();
}

inline void reset_globals() {
    // Only the pointer is dropped. The client is not destroyed here; that stays with the test that
    // created it.
    debug::session = nullptr;
    debug::breakpoints_clear_all();
    debug::watches_clear_all();
    debug::locals().clear();
    debug::tip_rows().clear();
    debug::tip_refresh_hook = nullptr;
}

// No session, [debug] pane or [value] view left from another test, and every section open.
inline void reset_pane_globals() {
    reset_globals();
    // The program never clears this flag itself, so without this line a test would depend on the
    // ones run before it.
    debug::session_seen = false;
    debug::section_open = {true, true, true, true, true};
    debug::pane_editor = nullptr;
    debug::value_editor = nullptr;
    debug::output_stash().clear();
}

// Ends the session a test registered, then forgets the panes.
inline void end_session(debug::Client* c) {
    // Unregistering comes before destroy, while the client can still be read and so that the
    // session never points to a destroyed one.
    debug::session_register(nullptr);
    debug::destroy(c);
    reset_globals();
    debug::pane_editor = nullptr;
    debug::value_editor = nullptr;
}

// A session registered as paused at a breakpoint with `frames`, the first one selected.
inline debug::Client* start_paused(std::vector<debug::Frame> frames) {
    // No messages are exchanged: the fields are written directly. The list must hold at least one
    // frame, because frames[0] is read below. The caller owns the client and can finish with
    // end_session.
    debug::Client* c = debug::create();
    c->state = debug::State::Paused;
    c->stop_reason = "breakpoint";
    for (debug::Frame& f : frames) c->frames.push_back(std::move(f));
    c->selected_frame = 0;
    c->selected_frame_id = c->frames[0].id;
    c->selected_frame_name = c->frames[0].name;
    debug::session_register(c);
    return c;
}

// Rows are listed in tree order, each child after its parent and one deeper. A var_ref of 0 means
// that the value has no children.
struct Local {
    std::string name{}, value{}, type{};
    int64_t var_ref = 0;
    int64_t depth = 0;
};

// The locals of the selected frame, as the adapter's variables reply leaves them.
inline void set_locals(const std::vector<Local>& list) {
    debug::Row_List& rows = debug::locals();
    rows.clear();
    for (const Local& l : list) {
        debug::Var_Row r;
        r.name = l.name;
        r.value = l.value;
        r.type = l.type;
        r.var_ref = l.var_ref;
        r.depth = l.depth;
        // Each call gives new ids even to the same names, as a reload would, so code that
        // remembers a row by id has to find it another way.
        r.id = debug::_new_row_id();
        rows.push_back(std::move(r));
    }
}

// A fresh client past its start-up, with its requests drained.
struct Dap : ::testing::Test {
    // This client is not registered as the session, so tests read its queues directly instead of
    // going through drain_events.
    debug::Client* c = nullptr;
    void SetUp() override {
        reset_globals();
        c = debug::create();
    }
    void TearDown() override {
        debug::destroy(c);
        reset_globals();
    }
    void feed(std::string_view body) { debug::feed(c, framed(body)); }
    std::vector<std::string> sent() { return bodies(drain(c)); }
    // Uses up the queue like sent(), so a test can look at either the commands or the full bodies
    // of one batch, not both.
    std::vector<std::string> commands() {
        std::vector<std::string> out;
        for (const std::string& b : sent()) out.push_back(command_of(b));
        return out;
    }
    void reply(int64_t seq, std::string_view command, std::string_view body = "{}",
               bool success = true) {
        feed(std::string("{\"seq\":0,\"type\":\"response\",\"request_seq\":") +
             std::to_string(seq) + ",\"success\":" + (success ? "true" : "false") +
             ",\"command\":\"" + std::string(command) + "\",\"body\":" + std::string(body) + "}");
    }
    void event(std::string_view name, std::string_view body = "{}") {
        feed(std::string("{\"seq\":0,\"type\":\"event\",\"event\":\"") + std::string(name) +
             "\",\"body\":" + std::string(body) + "}");
    }
    // Running, with the start-up requests answered and drained.
    void start() {
        debug::initialize(c, "/work/a.out", "/work", {});
        event("initialized");
        // The result is ignored on purpose; the call is made to empty the queue.
        sent();
    }
    // Paused at a stop whose stack has the given frames JSON; returns the requests sent after.
    std::vector<std::string> stop_with(std::string_view frames, std::string_view reason = "step",
                                       int64_t thread = 1) {
        event("stopped", std::string("{\"reason\":\"") + std::string(reason) +
                             "\",\"threadId\":" + std::to_string(thread) + "}");
        // Needs at least one request after the stop. The last one is taken as the stack request
        // and answered.
        auto s = sent();
        reply(seq_of(s.back()), "stackTrace",
              std::string("{\"stackFrames\":") + std::string(frames) + "}");
        return sent();
    }
    // Every queued event as a short text, popped.
    std::vector<std::string> events() {
        // Each event is turned into owned text before the next one is popped.
        std::vector<std::string> out;
        while (debug::Event* e = debug::pop_event(c)) out.push_back(describe(*e));
        return out;
    }
    // Gives one line per event, so tests compare plain strings. A successful hover result "5" of
    // type int without children reads "eval ok hover 5 (int) ref 0".
    static std::string describe(const debug::Event& e) {
        using namespace debug;
        if (auto* p = std::get_if<Event_Paused>(&e))
            return "paused " + std::string(p->file) + ":" + std::to_string(p->line) + " t" +
                   std::to_string(p->thread_id) + " " + std::string(p->reason) + " frames " +
                   std::to_string(p->frames.size());
        if (auto* x = std::get_if<Event_Exited>(&e))
            return "exited " + std::to_string(x->exit_code);
        if (std::holds_alternative<Event_Terminated>(e)) return "terminated";
        if (auto* o = std::get_if<Event_Output>(&e))
            return "output " + std::string(o->category) + ":" + std::string(o->text);
        if (auto* r = std::get_if<Event_EvalResult>(&e))
            return std::string("eval ") + (r->ok ? "ok" : "fail") + (r->for_hover ? " hover" : "") +
                   (r->for_inline ? " inline" : "") + " " + std::string(r->text) + " (" +
                   std::string(r->type_) + ") ref " + std::to_string(r->var_ref);
        // Only the number of bytes is shown, not the data.
        if (auto* m = std::get_if<Event_MemResult>(&e))
            return std::string("mem ") + (m->ok ? "ok" : "fail") + " " +
                   std::to_string(m->address) + " " + std::to_string(m->data.size()) + " bytes " +
                   std::to_string(m->unreadable) + " unreadable " + std::string(m->text);
        // Reached by event types that have no text above.
        return "?";
    }
};

} // namespace debug_test
