/*
 * Runs the diff over an editor's rope by describing it as a Buffer_Text. The rope pointer travels
 * untyped, and rope_line casts it back for each line that the diff asks for.
 */
#include "core/buffer/rope.h"
#include "core/gitdiff/gitdiff.h"

namespace gitdiff {

namespace {
std::pmr::string rope_line(const void* rope, int64_t line, std::pmr::memory_resource* allocator) {
    return buffer::rope_get_line(static_cast<const buffer::Rope_Node*>(rope), line, allocator);
}
} // namespace

void myers_diff(State& state, const buffer::Rope_Node* rope, int64_t edit_count) {
    Buffer_Text text;
    text.rope = rope;
    text.length = buffer::rope_len(rope);
    text.newline_count = buffer::rope_newlines(rope);
    text.last_is_line_feed =
        text.length > 0 && buffer::rope_byte_at(rope, text.length - 1) == 0x10A;
    text.get_line = &rope_line;
    // The line copies live only for the call.
    std::pmr::monotonic_buffer_resource scratch(app_memory::pool_resource());
    // Four arguments select the Buffer_Text overload, which does the actual diff.
    myers_diff(state, text, edit_count, &scratch);
}

} // namespace gitdiff
