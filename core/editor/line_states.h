#pragma once
#include <cstdint>
#include <memory_resource>
#include <string>
#include <vector>

#include "core/buffer/rope.h"
#include "core/editor/editor.h"
#include "core/syntax/lex.h"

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

// The lex of a long line, kept with the points it can be taken up from (syntax::lex_line_from),
// so that after an edit only the line's bytes from the last point the edit left standing are read
// out of the rope and lexed again: a key typed at the end of a 10 MB line lexes a few KB. Its
// spans are those of a lex with long_lex_room spans of room, which are the first ones of a lex
// with less. The painters and the line-state cache share it.
struct Long_Lex {
    buffer::Rope_Tag tag = 0; // 0: nothing kept
    int64_t seq = 0;          // the journal's number when the tag was seen
    int64_t line = 0;
    syntax::Lang lang = syntax::Lang::None;
    uint8_t entry = 0;
    uint8_t exit = 0;
    int32_t count = 0;
    uint64_t used = 0;
    std::vector<syntax::Lex_Resume> points; // in order of their bytes
    std::vector<syntax::Span> spans;        // long_lex_room of room
    std::pmr::string piece;                 // the bytes the last lex read
};
constexpr int32_t long_lex_room = 65536;
// Lines this long are lexed through the memo where their language can be taken up at a point.
constexpr int64_t long_lex_min_len = 16384;
bool _lexed_in_pieces(syntax::Lang lang, int64_t line_len);

// The lex of line `line` of `rope` in `lang` (lex_resumable) from the state `entry`, brought up to
// the rope's text. Valid until the next call.
const Long_Lex& _long_lex(const buffer::Rope_Node* rope, int64_t line, syntax::Lang lang,
                          uint8_t entry);
// Bytes the memo lexed and read out of ropes (tests and benchmarks); forgetting what it holds.
extern int64_t _long_lex_bytes;
void _long_lex_forget();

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
