// libFuzzer entry point: arbitrary bytes as JSON5 argument text; a document that parses is also
// converted and written back.
#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>

#include "core/api/json5.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    boost::json::monotonic_resource mr;
    boost::json::value v;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (api::json5::parse(text, v, &mr)) (void)boost::json::serialize(v);
    return 0;
}
