/*
 * Plays the VM's side of the conversation in tests: replies and stream events go in as JSON, and
 * the requests the client queued and the debug events it raised come out as strings. The handshake
 * helpers answer requests by fixed id, so they need a newly created client and run once, before
 * other traffic. Popping empties the queues, so each check sees just what was added since the last
 * pop. Breakpoints, watches and the other debug globals outlive a fixture, so they are reset on
 * both sides of a test.
 */
#pragma once
// A VM client bound to a debug client of its own, fed JSON texts as WebSocket messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/debug/breakpoints.h"
#include "core/debug/client.h"
#include "core/debug/rows.h"
#include "core/debug/session.h"
#include "core/flutter/vm_client.h"
#include "core/flutter/vm_internal.h"
#include "core/flutter_cfg/flutter_cfg.h"

namespace vm_test {

inline void reset_globals() {
    debug::session = nullptr;
    debug::breakpoints_clear_all();
    debug::watches_clear_all();
    debug::locals().clear();
    debug::tip_rows().clear();
    flutter_cfg::run_cfg_clear();
}

struct Vm : ::testing::Test {
    flutter::Vm_Client* c = nullptr;
    debug::Client* d = nullptr;

    void SetUp() override {
        reset_globals();
        c = flutter::vm_create();
        d = debug::create();
    }
    // The VM client is destroyed before the debug client it was connected to, so the debug client
    // outlives its user.
    void TearDown() override {
        flutter::vm_destroy(c);
        debug::destroy(d);
        reset_globals();
    }
    // The id of the request queued last.
    int64_t last() const { return c->next_id - 1; }
    void feed(std::string_view text) { flutter::vm_feed(c, text); }
    // Every queued request text, popped.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        while (auto m = flutter::vm_pop_outbound_message(c)) out.push_back(*m);
        return out;
    }
    // The result is spliced in as raw JSON, so a string needs its own quotes: reply(5, "{}") sends
    // {"jsonrpc":"2.0","id":5,"result":{}}.
    void reply(int64_t id, std::string_view result) {
        feed("{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
             ",\"result\":" + std::string(result) + "}");
    }
    void error(int64_t id, std::string_view error) {
        feed("{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
             ",\"error\":" + std::string(error) + "}");
    }
    // The stream name is quoted here without escaping, while the event must already be a complete
    // JSON value.
    void notify(std::string_view stream, std::string_view event) {
        feed("{\"jsonrpc\":\"2.0\",\"method\":\"streamNotify\",\"params\":{\"streamId\":\"" +
             std::string(stream) + "\",\"event\":" + std::string(event) + "}}");
    }
    // The rest lands straight after the isolate member, so it is either empty or starts with a
    // comma. The isolate id matches the one ready() announces.
    void debug_event(std::string_view kind, std::string_view rest = "") {
        notify("Debug", "{\"kind\":\"" + std::string(kind) +
                            "\",\"isolate\":{\"type\":\"@Isolate\",\"id\":\"isolates/1\"}" +
                            std::string(rest) + "}");
    }
    // Connected with getVM answered (isolate "isolates/1") and the follow-ups drained; ids 1..6
    // are used, getIsolate is 5.
    void ready() {
        flutter::vm_connect(c, d, "ws://127.0.0.1:8181/abc=/ws");
        sent();
        reply(1,
              R"({"type":"VM","isolates":[{"type":"@Isolate","id":"isolates/1","name":"main"}]})");
        sent();
    }
    // Ready, and the isolate runnable in the root package "app" (getIsolate answered); the
    // start resume and any breakpoints it sent are returned.
    std::vector<std::string> runnable(std::string_view extra = "") {
        // Id 5 below holds only because ready() has just used ids 1 to 6. The extra text follows
        // pauseEvent inside the same object, so it too must start with a comma.
        ready();
        reply(5, R"({"type":"Isolate","id":"isolates/1","runnable":true,)"
                 R"("rootLib":{"uri":"package:app/main.dart"},)"
                 R"("libraries":[{"uri":"package:app/main.dart"},{"uri":"dart:core"}],)"
                 R"("pauseEvent":{"kind":"PauseStart"})" +
                     std::string(extra) + "}");
        return sent();
    }
    // Every queued debug event as a short text, popped.
    std::vector<std::string> events() {
        // Each event becomes owned text before the next pop, so the result does not depend on how
        // long a popped event lives.
        std::vector<std::string> out;
        while (debug::Event* e = debug::pop_event(d)) out.push_back(describe(*e));
        return out;
    }
    // Lines are printed as stored, with no shift. A stop with one frame reads like "paused
    // /a.dart:3 breakpoint [1 main /a.dart:3]", and an evaluation like "eval ok 42 (int)".
    static std::string describe(const debug::Event& e) {
        using namespace debug;
        if (auto* p = std::get_if<Event_Paused>(&e)) {
            std::string s = "paused " + std::string(p->file) + ":" + std::to_string(p->line) + " " +
                            std::string(p->reason);
            for (const Frame_Ref& f : p->frames)
                s += " [" + std::to_string(f.id) + " " + std::string(f.name) + " " +
                     std::string(f.file) + ":" + std::to_string(f.line) + "]";
            return s;
        }
        if (std::holds_alternative<Event_Terminated>(e)) return "terminated";
        if (auto* o = std::get_if<Event_Output>(&e))
            return "output " + std::string(o->category) + ":" + std::string(o->text);
        if (auto* r = std::get_if<Event_EvalResult>(&e))
            return std::string("eval ") + (r->ok ? "ok " : "fail ") + std::string(r->text) + " (" +
                   std::string(r->type_) + ")";
        if (auto* n = std::get_if<Event_Navigate>(&e))
            return "navigate " + std::string(n->file) + ":" + std::to_string(n->line) + ":" +
                   std::to_string(n->column);
        // An event kind not handled above still yields an entry, so the number of events stays
        // right.
        return "?";
    }
};

} // namespace vm_test
