#pragma once
#include <cstdint>
#include <memory_resource>

#include "core/buffer/rope.h"
#include "core/editor/editor.h"

// The highlighter's line-state cache: for every line from the top down to the furthest one asked
// for, the lexer state and the bracket depth at its start. An edit keeps the entries below the
// lines it changed, moved with their lines; they are served again once lexing from the edit on
// meets one of them unchanged, so every answer is the one a full rebuild would give.
namespace editor {

inline uint8_t line_state_lexer(Line_State s) {
    return static_cast<uint8_t>(s & 0xFF);
}
inline int32_t line_state_depth(Line_State s) {
    return static_cast<int32_t>(static_cast<uint32_t>(s >> 32));
}
inline Line_State make_line_state(uint8_t lexer, int32_t depth) {
    return static_cast<Line_State>(lexer) |
           (static_cast<Line_State>(static_cast<uint32_t>(depth)) << 32);
}

// FNV-1a 64 of the path bytes up to the NUL.
uint64_t _path_hash(const Editor* e);

// The state at the start of the line; 0 for line ≤ 0 or no editor. Lines past the end answer the
// state after the last line. Line texts are taken into `temp` (the editor memory pool when null).
Line_State _line_state_at(Editor* e, int64_t line, std::pmr::memory_resource* temp);
// The same, for a caller that asks about many lines and has hashed the path once.
Line_State _line_state_at(Editor* e, int64_t line, uint64_t path_hash,
                          std::pmr::memory_resource* temp);
// The depth a re-indent should use for the line, or -1 when it starts inside a block comment or a
// multi-line string.
int64_t _bracket_depth_at_line(Editor* e, int64_t line, std::pmr::memory_resource* temp);

enum Painted_Context : int32_t {
    Painted_Code = 0,
    Painted_Comment = 1,
    Painted_String = 2,
    Painted_Char = 3,
    Painted_After_Slash = 4,
};
// The syntactic context at a byte offset.
int32_t _painted_comment_to(Editor* e, int64_t offset, std::pmr::memory_resource* temp);

// Lines lexed into line-state caches by this process (tests and benchmarks).
extern int64_t _line_states_lexed;

// The bytes of the rope from `offset` to the end of the leaf holding it; {nullptr, 0} outside the
// text. Walking a stretch leaf by leaf costs one descent per 512 bytes.
struct Rope_Chunk {
    const char* bytes = nullptr;
    int64_t len = 0;
};
Rope_Chunk _rope_chunk_at(const buffer::Rope_Node* root, int64_t offset);
// Copies [start, start + count) (kept inside the text) into `out`, replacing its contents.
void _rope_copy(const buffer::Rope_Node* root, int64_t start, int64_t count, std::pmr::string& out);

} // namespace editor
