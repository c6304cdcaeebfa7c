// libFuzzer entry point: ~/.editor text from anywhere. The readers and the rewrite must never
// fail, the limit stays in range, and a rewrite keeps no line of the key it drops.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    int64_t limit = config::memory_limit_of(text);
    if (limit < 64 || limit > 3072) std::abort();
    config::apply_lines_of(text, std::pmr::get_default_resource());
    std::string out = config::rewrite_content(text, {"set list", "theme"}, "theme dark");
    size_t start = 0;
    while (start < out.size()) {
        size_t nl = out.find('\n', start);
        if (nl == std::string::npos) std::abort(); // every kept line ends with LF
        std::string_view line(out.data() + start, nl - start);
        if (config::line_matches_key(line, "set list")) std::abort();
        if (config::line_matches_key(line, "theme") && line != "theme dark") std::abort();
        start = nl + 1;
    }
    return 0;
}
