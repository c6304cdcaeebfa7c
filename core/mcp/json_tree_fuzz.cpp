// libFuzzer entry point: arbitrary bytes as an MCP message body. Whatever the library's own parser
// reads (within its nesting limit) must read the same here, and nothing else may.
#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>

#include "core/mcp/json_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    boost::json::monotonic_resource mr;
    std::optional<boost::json::value> ours = mcp::parse_json(text, &mr);
    boost::system::error_code ec;
    boost::json::value theirs = boost::json::parse(text, ec);
    if (!ec && (!ours || *ours != theirs)) __builtin_trap();
    if (ec && ours && ec != boost::json::error::too_deep) __builtin_trap();
    return 0;
}
