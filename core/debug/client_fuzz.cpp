#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/debug/breakpoints.h"
#include "core/debug/client.h"
#include "core/debug/rows.h"

// Each input line is one adapter message body; they are framed and fed after a start-up with a
// breakpoint and a watch, so that replies find pending requests to answer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    debug::Client* c = debug::create();
    debug::toggle_breakpoint("/src/a.c", 3);
    debug::add_watch(nullptr, "x");
    debug::initialize(c, "/src/a.out", "/src", {});
    std::string_view in(reinterpret_cast<const char*>(data), size);
    while (!in.empty()) {
        size_t nl = in.find('\n');
        std::string_view body = in.substr(0, nl);
        in = nl == std::string_view::npos ? std::string_view{} : in.substr(nl + 1);
        std::string framed = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        framed += body;
        debug::feed(c, framed);
        while (debug::pop_event(c)) {
        }
        char out[4096];
        while (debug::pop_outbound(c, out)) {
        }
    }
    debug::destroy(c);
    debug::shutdown_globals();
    return 0;
}
