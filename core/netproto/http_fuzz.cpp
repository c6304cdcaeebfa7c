// libFuzzer entry point: arbitrary bytes as received request and response heads, fed in two pieces.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/netproto/http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view all(reinterpret_cast<const char*>(data), size);
    size_t split = size / 2;
    size_t scanned = 0;
    netproto::scan_head(all.substr(0, split), scanned);
    netproto::Head_Scan s = netproto::scan_head(all, scanned);
    netproto::Request r;
    if (s.status == netproto::Scan_Status::Done)
        netproto::parse_request(all.substr(0, s.head_len), r);
    netproto::parse_request(all, r);
    netproto::Response resp;
    netproto::parse_response_head(all, resp);
    return 0;
}
