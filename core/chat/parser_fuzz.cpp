// libFuzzer entry point: arbitrary bytes as an agent's standard output, cut into chunks at the
// positions the first bytes choose. Every line must be taken whole and once.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/chat/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t step = size_t(data[0]) + 1;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    chat::Parser* p = chat::parser_init(chat::Parser_Kind::Claude_Stream_Json);
    for (size_t at = 0; at < text.size(); at += step) chat::parser_feed(p, text.substr(at, step));
    size_t last_newline = text.rfind('\n');
    size_t tail =
        last_newline == std::string_view::npos ? text.size() : text.size() - last_newline - 1;
    if (p->line_buffer.size() != tail) __builtin_trap();
    while (chat::pop_event(p)) {
    }
    chat::parser_destroy(p);
    return 0;
}
