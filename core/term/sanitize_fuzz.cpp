// libFuzzer entry point: a command's output, any bytes. The cleaned text holds no control byte
// but tab and line feed, is never longer than the input, and cleaning it from any cut point it
// reports gives the same text as cleaning it whole, as does cleaning it as a stream in two pieces.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/term/sanitize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view raw(reinterpret_cast<const char*>(data), size);
    std::pmr::string whole = term::sanitize(raw, std::pmr::get_default_resource());
    if (whole.size() > raw.size()) std::abort();
    for (char c : whole) {
        auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t' && c != '\n') || u == 0x7F) std::abort();
    }
    // Fed in two pieces, split in the middle, from the cut point of the first.
    size_t half = size / 2;
    std::pmr::string first;
    term::Cut_Point cut = term::sanitize_into(raw.substr(0, half), first);
    std::pmr::string rest;
    term::sanitize_into(raw.substr(cut.raw_cut), rest);
    if (std::string_view(first).substr(0, cut.out_cut) !=
            std::string_view(whole).substr(0, cut.out_cut) ||
        std::string(first.substr(0, cut.out_cut)) + std::string(rest) != std::string(whole))
        std::abort();
    // As a stream in the same two pieces: the second may rewind the line the first left.
    term::Stream_Cleaner c;
    std::pmr::string shown;
    term::sanitize_stream(c, raw.substr(0, half), shown);
    std::pmr::string piece;
    if (term::sanitize_stream(c, raw.substr(half), piece).line_rewound) {
        size_t nl = shown.rfind('\n');
        shown.resize(nl == std::pmr::string::npos ? 0 : nl + 1);
    }
    shown.append(piece);
    term::sanitize_stream_end(c, shown);
    if (shown != whole) std::abort();
    return 0;
}
