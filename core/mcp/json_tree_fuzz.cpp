// libFuzzer entry point: arbitrary bytes as an MCP message body. Whatever the library's own parser
// reads (within its nesting limit) must read the same here, and nothing else may.
#include <boost/json.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/mcp/json_tree.h"

namespace {

// Equal, but for the library's NaN for a zero with a huge exponent, which ours reads as zero.
bool same(const boost::json::value& ours, const boost::json::value& theirs) {
    if (theirs.is_double() && std::isnan(theirs.get_double()))
        return ours.is_double() && ours.get_double() == 0.0;
    if (ours.kind() != theirs.kind()) return false;
    if (ours.is_array()) {
        const auto &a = ours.get_array(), &b = theirs.get_array();
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!same(a[i], b[i])) return false;
        return true;
    }
    if (ours.is_object()) {
        const auto &a = ours.get_object(), &b = theirs.get_object();
        if (a.size() != b.size()) return false;
        for (const auto& kv : b) {
            const boost::json::value* v = a.if_contains(kv.key());
            if (!v || !same(*v, kv.value())) return false;
        }
        return true;
    }
    return ours == theirs;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    boost::json::monotonic_resource mr;
    std::optional<boost::json::value> ours = mcp::parse_json(text, &mr);
    boost::system::error_code ec;
    boost::json::value theirs = boost::json::parse(text, ec);
    if (!ec && (!ours || !same(*ours, theirs))) __builtin_trap();
    if (ec && ours && ec != boost::json::error::too_deep) __builtin_trap();
    return 0;
}
