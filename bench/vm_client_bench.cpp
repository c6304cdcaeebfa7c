// The Dart VM client on its busiest path: a stop, that is a pause event and the getStack reply of
// 32 frames with their locals, through the client's message handling into the debug client. With
// the client's pooled per-message arenas, and with the pool emptied before every message so that
// each message pays for a fresh arena.
#include <benchmark/benchmark.h>

#include <string>

#include "core/app_memory/app_memory.h"
#include "core/debug/client.h"
#include "core/debug/rows.h"
#include "core/flutter/vm_client.h"
#include "core/flutter/vm_internal.h"

namespace {

// The reply after its id.
std::string stack_result() {
    // The opening comma lets this text follow directly after a reply's id, and the closing "]}}"
    // ends the frames array, the result and the whole message.
    std::string frames;
    for (int i = 0; i < 32; ++i) {
        if (i) frames += ',';
        frames +=
            R"({"type":"Frame","index":)" + std::to_string(i) +
            R"(,"function":{"type":"@Function","name":"f)" + std::to_string(i) +
            R"("},"location":{"type":"SourceLocation","script":{"type":"@Script","uri":"package:app/src/f)" +
            std::to_string(i) + R"(.dart"},"line":)" + std::to_string(10 + i) + R"(},"vars":[)";
        for (int v = 0; v < 20; ++v) {
            if (v) frames += ',';
            // Twenty locals a frame, 640 in all. Multiplying the frame by 100 keeps the object ids
            // distinct while a frame has at most 100 locals: frame 3, local 7 is objects/307.
            frames += R"({"type":"BoundVariable","name":"v)" + std::to_string(v) +
                      R"(","value":{"type":"@Instance","kind":"List","length":3,"id":"objects/)" +
                      std::to_string(i * 100 + v) +
                      R"(","class":{"type":"@Class","name":"_GrowableList"}}})";
        }
        frames += "]}";
    }
    return R"(,"result":{"type":"Stack","frames":[)" + frames + "]}}";
}

// The isolate id has to stay the one that run() announces in its first reply.
const std::string pause =
    R"({"jsonrpc":"2.0","method":"streamNotify","params":{"streamId":"Debug","event":{"type":"Event","kind":"PauseBreakpoint","isolate":{"type":"@Isolate","id":"isolates/1"}}}})";

void run(benchmark::State& state, bool pooled) {
    app_memory::initialize(256);
    flutter::Vm_Client* c = flutter::vm_create();
    debug::Client* d = debug::create();
    flutter::vm_connect(c, d, "ws://127.0.0.1:1/ws");
    // Answers request 1 by hand, so the client learns of isolates/1 before any pause names it.
    flutter::vm_feed(c, R"({"jsonrpc":"2.0","id":1,"result":{"isolates":[{"id":"isolates/1"}]}})");
    const std::string result = stack_result();
    std::string reply;
    size_t bytes = 0;
    for (auto _ : state) {
        if (!pooled) {
            // The pool holds plain pointers, so it is cleared as soon as its arenas are deleted;
            // the client would otherwise pick up a freed one.
            for (flutter::Vm_Arena* a : c->arena_pool) delete a;
            c->arena_pool.clear();
        }
        flutter::vm_feed(c, pause);
        reply.assign(R"({"jsonrpc":"2.0","id":)");
        // The id is read back after the pause has been handled: next_id - 1 is the last request
        // sent, and the reply must carry that id to be matched to it.
        reply += std::to_string(c->next_id - 1);
        reply += result;
        flutter::vm_feed(c, reply);
        bytes += reply.size();
        // Both queues are drained on every pass, so neither grows with the iteration count and
        // skews later passes.
        while (debug::pop_event(d)) {
        }
        while (flutter::vm_pop_outbound_message(c)) {
        }
        benchmark::DoNotOptimize(debug::locals().size());
    }
    // Counts the stack replies only; the pause events are left out.
    state.SetBytesProcessed(int64_t(bytes));
    // The VM client goes first, while the debug client it was connected to still exists.
    flutter::vm_destroy(c);
    debug::destroy(d);
}

void BM_VmStop_PooledArenas(benchmark::State& state) {
    run(state, true);
}
void BM_VmStop_FreshArenas(benchmark::State& state) {
    run(state, false);
}

// A small reply, as most are: an evaluation's value.
void eval(benchmark::State& state, bool pooled) {
    // The same set-up and id matching as run(), but the request is sent directly, with no pause
    // before it. No byte rate is set, so the time per evaluation is the figure to compare.
    app_memory::initialize(256);
    flutter::Vm_Client* c = flutter::vm_create();
    debug::Client* d = debug::create();
    flutter::vm_connect(c, d, "ws://127.0.0.1:1/ws");
    flutter::vm_feed(c, R"({"jsonrpc":"2.0","id":1,"result":{"isolates":[{"id":"isolates/1"}]}})");
    const std::string result =
        R"(,"result":{"type":"@Instance","kind":"Int","valueAsString":"3","class":{"type":"@Class","name":"_Smi"}}})";
    std::string reply;
    for (auto _ : state) {
        if (!pooled) {
            for (flutter::Vm_Arena* a : c->arena_pool) delete a;
            c->arena_pool.clear();
        }
        flutter::_send_evaluateInFrame(c, 0, "xs.length", -1);
        reply.assign(R"({"jsonrpc":"2.0","id":)");
        reply += std::to_string(c->next_id - 1);
        reply += result;
        flutter::vm_feed(c, reply);
        while (debug::pop_event(d)) {
        }
        while (flutter::vm_pop_outbound_message(c)) {
        }
    }
    flutter::vm_destroy(c);
    debug::destroy(d);
}

void BM_VmEval_PooledArenas(benchmark::State& state) {
    eval(state, true);
}
void BM_VmEval_FreshArenas(benchmark::State& state) {
    eval(state, false);
}

BENCHMARK(BM_VmStop_PooledArenas);
BENCHMARK(BM_VmStop_FreshArenas);
BENCHMARK(BM_VmEval_PooledArenas);
BENCHMARK(BM_VmEval_FreshArenas);

} // namespace

BENCHMARK_MAIN();
