#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/jsonrpc/framer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    jsonrpc::Framer f;
    jsonrpc::framer_init(f);
    // The first byte picks the chunk size so that split headers are explored too.
    size_t chunk = size ? 1 + data[0] % 64 : 1;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    for (size_t pos = 0; pos < in.size(); pos += chunk) {
        jsonrpc::feed(f, in.substr(pos, chunk));
        for (;;) {
            jsonrpc::Frame fr = jsonrpc::_parse_frame(f);
            if (fr.status != jsonrpc::Parse_Status::Complete) break;
            jsonrpc::consume(f, fr.consumed);
        }
    }
    jsonrpc::framer_destroy(f);
    return 0;
}
