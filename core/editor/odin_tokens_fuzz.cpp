// libFuzzer entry point: tokenizes the input as Odin source and checks that every token is a
// slice of it, in order, on the line its first byte is on; then finds the declarations and the
// package name, whose lines must lie inside the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory_resource>
#include <string_view>

#include "core/editor/dbg_test_internal.h"
#include "core/editor/odin_tokens.h"

namespace {

void fail(const char* what) {
    std::fprintf(stderr, "odin_tokens_fuzz: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view src(reinterpret_cast<const char*>(data), size);
    std::pmr::monotonic_buffer_resource arena;
    size_t at = 0;
    int32_t line = 1, last_line = 1;
    for (const editor::Odin_Token& t : editor::odin_tokenize(src, &arena)) {
        size_t start = static_cast<size_t>(t.text.data() - src.data());
        if (t.text.data() < src.data() || start + t.text.size() > src.size()) fail("not a slice");
        if (start < at) fail("out of order");
        for (; at < start; ++at)
            if (src[at] == '\n') ++line;
        if (t.kind != editor::Odin_Token_Kind::Implicit_Semicolon && t.line != line)
            fail("wrong line");
        if (t.line < last_line) fail("lines go back");
        last_line = t.line;
    }
    int32_t lines = 1;
    for (char c : src) lines += c == '\n';
    for (const editor::Odin_Decl& d : editor::_odin_decls(src, &arena)) {
        if (d.first_line < 1 || d.last_line > lines || d.prev_line > d.first_line ||
            d.first_line > d.last_line)
            fail("declaration lines");
    }
    std::optional<std::string_view> package = editor::_odin_package_name(src);
    if (package && package->empty()) fail("empty package name");
    return 0;
}
