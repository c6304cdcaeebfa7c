// libFuzzer entry point: a filter and a text from anywhere, split at the first NUL. The score is
// never negative nor above what every byte matching with every bonus could give, and a match is
// reported exactly when the filter is a subsequence of the text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/fuzzy/fuzzy.h"

namespace {

bool is_subsequence(std::string_view p, std::string_view t) {
    bool exact = false;
    for (char c : p) exact |= c >= 'A' && c <= 'Z';
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    size_t j = 0;
    for (size_t i = 0; i < t.size() && j < p.size(); i++) {
        if (exact ? t[i] == p[j] : fold(t[i]) == fold(p[j])) j++;
    }
    return j == p.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t split = input.find('\0');
    if (split == std::string_view::npos) split = input.size() / 2;
    std::string_view filter = input.substr(0, split);
    std::string_view text = input.substr(split < input.size() ? split + 1 : split);
    if (filter.size() > 256) filter = filter.substr(0, 256);
    fuzzy::Score_Result r = fuzzy::score(filter, text);
    if (r.matched != is_subsequence(filter, text)) std::abort();
    if (r.score < 0) std::abort();
    if (r.score > int64_t(filter.size()) * 28 + 8) std::abort();
    return 0;
}
