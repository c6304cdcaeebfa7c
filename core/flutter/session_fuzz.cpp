#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/flutter/session.h"

// The run's stdout in chunks, in either mode, with requests sent between chunks so that their
// answers can be matched; then the same bytes as the device tool's output.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    flutter::Session* s = flutter::create();
    if (!s) return 0;
    uint8_t knobs = size ? data[0] : 0;
    if (knobs & 1)
        flutter::begin_dart_session(s);
    else
        flutter::begin_session(s);
    size_t chunk = 1 + (knobs >> 1) % 97;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    char buf[4096];
    for (size_t pos = 0; pos < in.size(); pos += chunk) {
        flutter::feed_bytes(s, in.substr(pos, chunk));
        flutter::_send_restart(s, pos & 1);
        flutter::request_devtools(s);
        while (flutter::pop_event(s).ok) {
        }
        while (flutter::pop_outbound(s, buf) != 0) {
        }
    }
    flutter::stop(s);
    flutter::set_devices_json(s, in);
    flutter::destroy(s);
    return 0;
}
