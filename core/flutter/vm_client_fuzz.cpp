#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/debug/breakpoints.h"
#include "core/debug/client.h"
#include "core/debug/rows.h"
#include "core/debug/session.h"
#include "core/flutter/vm_client.h"

// Each input line is one VM-service message. The client is connected with a breakpoint and a
// watch, so that replies to the first ids find the start-up requests pending, and paused rows and
// expansions have something to act on.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    flutter::Vm_Client* c = flutter::vm_create();
    debug::Client* d = debug::create();
    debug::session = d;
    debug::toggle_breakpoint("/src/app/lib/main.dart", 3);
    debug::add_watch(nullptr, "x");
    flutter::vm_connect(c, d, "ws://127.0.0.1:1/ws");
    std::string_view in(reinterpret_cast<const char*>(data), size);
    while (!in.empty()) {
        size_t nl = in.find('\n');
        std::string_view message = in.substr(0, nl);
        in = nl == std::string_view::npos ? std::string_view{} : in.substr(nl + 1);
        flutter::vm_feed(c, message);
        if (!debug::locals().empty() && d->procs.expand)
            d->procs.expand(d->backend_data, debug::locals()[0].var_ref, 1,
                            debug::Request_Kind::ExpandLocal);
        while (debug::pop_event(d)) {
        }
        while (flutter::vm_pop_outbound_message(c)) {
        }
    }
    flutter::vm_destroy(c);
    debug::destroy(d);
    debug::session = nullptr;
    debug::breakpoints_clear_all();
    debug::watches_clear_all();
    debug::shutdown_globals();
    return 0;
}
