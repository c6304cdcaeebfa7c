#pragma once
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/buffer/pool.h"

// The rope: an AVL tree whose leaves hold at most 512 bytes of UTF-8
// text and whose internal nodes cache the byte and newline counts of their subtree. Edits cut the
// tree and join the pieces into a new root, consuming the old one; each edit writes one record of
// the edit journal. UI thread only.
//
// Nodes are shared between roots: each counts the references to it (parents and holders of a
// root). An edit copies the nodes on its path that are shared and changes in place only those
// referenced once, so a root retained with rope_retain keeps reading back its text, unchanged,
// until rope_release; an undo snapshot is such a root.
//
// Offsets, lines and columns are 0-based byte positions; a line never includes its newline; the
// text has newlines + 1 lines. A nil root is no rope at all and answers 0 or an empty string.
namespace buffer {

// The identity of a rope root: the sequence number of the operation that produced it
// (buffer.edit_seq is process-wide, so tags are unique across every editor and every rebuild).
// The journal and its readers compare tags, never node addresses: a rebuilt rope may get its first
// node back from the pool at the very address an old root had.
using Rope_Tag = int64_t;

// 48 bytes: the leaf-only fields share storage with the children of an internal node, so a node
// must be asked `is_internal` before either pair is read (a leaf has no `left`, not a nil one).
struct Rope_Node {
    uint8_t is_internal; // 0 leaf, 1 internal
    uint8_t height;      // AVL height: 1 for a leaf (0 for the empty leaf of rope_create)
    uint16_t spare;
    int32_t refs;     // parents and root holders that reference this node
    int64_t len;      // bytes in the subtree
    int64_t newlines; // 0x0A bytes in the subtree
    Rope_Tag tag;     // identity while this node is a root; meaningless below the root
    union {
        Rope_Node* left; // internal only
        char* text;      // leaf only: `len` bytes of text in a buffer of `text_cap` bytes
    };
    union {
        Rope_Node* right; // internal only
        int32_t text_cap; // leaf only: capacity of `text`, max(len, 512)
    };
};
static_assert(sizeof(Rope_Node) == 48, "a node is 48 bytes: three fit in two cache lines");

// The tag of a root; 0 for a nil root.
inline Rope_Tag rope_tag(const Rope_Node* root) {
    return root ? root->tag : 0;
}
inline int64_t rope_len(const Rope_Node* root) {
    return root ? root->len : 0;
}
inline int64_t rope_newlines(const Rope_Node* root) {
    return root ? root->newlines : 0;
}
// newlines + 1 (1 for a nil root).
inline int64_t rope_line_count(const Rope_Node* root) {
    return rope_newlines(root) + 1;
}

// One more reference to a root (nil stays nil); the text it names is never changed in place.
inline Rope_Node* rope_retain(Rope_Node* root) {
    if (root) ++root->refs;
    return root;
}
// Drops one reference; nodes no longer referenced go back to the pool.
void rope_release(Rope_Node* root, Allocator alloc);

// A counted reference to a root that releases itself (the roots of undo snapshots).
class Rope_Handle {
  public:
    Rope_Handle() = default;
    // Takes over one reference the caller holds.
    Rope_Handle(Rope_Node* root, Allocator alloc) : root_(root), alloc_(alloc) {}
    Rope_Handle(const Rope_Handle&) = delete;
    Rope_Handle& operator=(const Rope_Handle&) = delete;
    Rope_Handle(Rope_Handle&& o) noexcept : root_(o.root_), alloc_(o.alloc_) { o.root_ = nullptr; }
    Rope_Handle& operator=(Rope_Handle&& o) noexcept {
        if (this != &o) {
            reset();
            root_ = o.root_;
            alloc_ = o.alloc_;
            o.root_ = nullptr;
        }
        return *this;
    }
    ~Rope_Handle() { reset(); }
    Rope_Node* get() const { return root_; }
    // Hands the reference to the caller.
    Rope_Node* take() {
        Rope_Node* r = root_;
        root_ = nullptr;
        return r;
    }
    void reset() {
        if (root_) rope_release(root_, alloc_);
        root_ = nullptr;
    }

  private:
    Rope_Node* root_ = nullptr;
    Allocator alloc_{};
};

// A rope with no text (one empty leaf of height 0); advances buffer.edit_seq by one, no record.
Rope_Node* rope_create(Allocator alloc);
// Inserts `text` at `offset` (clamped into [0, len]); consumes the old root; one journal record.
Rope_Node* rope_insert(Rope_Node* root, int64_t offset, std::string_view text, Allocator alloc);
// Removes [offset, min(offset + count, len)). A nil root returns nil and a count below 1 the root
// itself, both without a record or a sequence number; otherwise consumes the old root and writes
// one record; an emptied text becomes a fresh rope_create rope (one more sequence number).
Rope_Node* rope_delete(Rope_Node* root, int64_t offset, int64_t count, Allocator alloc);

// Makes the text of `target` current in place of the text of `current`, as a rebuild: the result
// has a fresh tag (a new sequence number, no record) that no journal reader follows, and reuses
// the node of `current` when that is referenced once. `previous` is a root of the old text for the
// caller to keep. Both references are consumed; O(1).
struct Root_Swap {
    Rope_Node* current = nullptr;
    Rope_Node* previous = nullptr;
};
Root_Swap rope_swap_root(Rope_Node* current, Rope_Node* target, Allocator alloc);

int64_t rope_line_start(const Rope_Node* root, int64_t line);
// (start, end) of a line: end is its newline's offset, or len from the last line on.
std::pair<int64_t, int64_t> rope_line_range(const Rope_Node* root, int64_t line);
// The byte at the offset plus 0x100; 0 outside [0, len).
int32_t rope_byte_at(const Rope_Node* root, int64_t offset);
// The leaf holding byte `offset`: its bytes, where they start in the text and how many there are;
// all empty when the offset lies outside the text.
struct Rope_Leaf {
    const char* text = nullptr;
    int64_t start = 0;
    int64_t len = 0;
};
Rope_Leaf rope_leaf_at(const Rope_Node* root, int64_t offset);
// Newlines in [0, min(offset, len)).
int64_t rope_line_of_offset(const Rope_Node* root, int64_t offset);

struct Line_Col {
    int64_t line = 0;
    int64_t col = 0;
};
// editor.line_col_of_offset on a rope: line = newlines before min(offset, len), col = offset − the
// start of that line (a negative offset counts as 0).
Line_Col line_col_of_offset(const Rope_Node* root, int64_t offset);
// editor.next_char_offset on a rope: from the offset of (line, col) + 1 past continuation bytes,
// never beyond len.
int64_t next_char_offset(const Rope_Node* root, int64_t line, int64_t col);
// editor.line_indent_len on a rope: leading spaces and tabs of the line (0 at or past len).
int64_t line_indent_len(const Rope_Node* root, int64_t line);
// Length of a line without its newline.
int64_t rope_line_len(const Rope_Node* root, int64_t line);

// Line n without its newline, in memory from `allocator`; empty when that cannot be allocated
// (logged once per process).
std::pmr::string rope_get_line(const Rope_Node* root, int64_t line,
                               std::pmr::memory_resource* allocator);

struct Capped_Line {
    bool truncated = false;
    std::pmr::string text;
};
// Line n, at most max_bytes (0 = no cap), cut on a UTF-8 character boundary.
Capped_Line rope_get_line_capped(const Rope_Node* root, int64_t line, int64_t max_bytes,
                                 std::pmr::memory_resource* allocator);

// The bytes [start, start + count) (the caller keeps the range inside the text).
std::pmr::string rope_substring(const Rope_Node* root, int64_t start, int64_t count,
                                std::pmr::memory_resource* allocator);
// editor._rope_text: the whole text, from the editor memory pool by default.
std::pmr::string rope_text(const Rope_Node* root,
                           std::pmr::memory_resource* allocator = app_memory::pool_resource());

struct Find_Result {
    bool found = false;
    int64_t line = -1;
    int64_t col = -1;
};
// The next occurrence of the needle after (line, col), wrapping around the end, the start line
// visited last in whole; a needle holding a newline never matches .
Find_Result rope_find_next(const Rope_Node* root, int64_t line, int64_t col,
                           std::string_view needle);
// The mirror image: the previous occurrence before (line, col), wrapping around the start.
Find_Result rope_find_prev(const Rope_Node* root, int64_t line, int64_t col,
                           std::string_view needle);

template <class F> int64_t _for_each_chunk(const Rope_Node* n, int64_t at, F& f) {
    if (!n) return at;
    if (!n->is_internal) {
        if (n->len > 0) f(static_cast<const char*>(n->text), n->len, at);
        return at + n->len;
    }
    return _for_each_chunk(n->right, _for_each_chunk(n->left, at, f), f);
}
// Calls f(bytes, count, offset) with the text of each leaf in order: the whole text without a copy.
template <class F> void rope_for_each_chunk(const Rope_Node* root, F&& f) {
    _for_each_chunk(root, 0, f);
}

// Builds a rope from text given in pieces, straight into full leaves (no flat copy of the whole).
class Rope_Builder {
  public:
    explicit Rope_Builder(Allocator alloc);
    ~Rope_Builder();
    Rope_Builder(const Rope_Builder&) = delete;
    Rope_Builder& operator=(const Rope_Builder&) = delete;
    void append(const char* bytes, int64_t n);
    void append(std::string_view s) { append(s.data(), int64_t(s.size())); }
    // Room for the leaves of about `bytes` bytes, taken at once (throws std::bad_alloc). In a rope
    // pool, the blocks of a large text are taken too and made resident ahead of the appends.
    void reserve(int64_t bytes);
    // The rope of everything appended, as a rebuild: a fresh tag (a new sequence number, no
    // journal record). The builder is empty afterwards.
    Rope_Node* finish();

  private:
    void close_leaf();
    Allocator alloc_;
    // Full leaves joined as they close into perfect subtrees of 2^k leaves, heights falling from
    // the bottom up (a binary count of the leaves): no list of every leaf is kept.
    Rope_Node* subtrees_[64] = {};
    int depth_ = 0;
    Rope_Node* open_ = nullptr; // the leaf being filled
    Pool_Prefault prefault_;
};

// A loaded file's bytes, given in pieces, as a rope: each CR LF pair becomes LF (also a pair split
// between two pieces); a CR anywhere else stays a byte of the text. Counts what the file held.
class File_Text_Builder {
  public:
    explicit File_Text_Builder(Allocator alloc) : rope_(alloc) {}
    void append(std::string_view bytes);
    void reserve(int64_t file_bytes) { rope_.reserve(file_bytes); }
    // The rope (as Rope_Builder::finish); the counts stay readable.
    Rope_Node* finish();
    int64_t file_bytes() const { return file_bytes_; }
    int64_t crlf_pairs() const { return crlf_pairs_; }

  private:
    Rope_Builder rope_;
    int64_t file_bytes_ = 0;
    int64_t crlf_pairs_ = 0;
    bool cr_held_ = false; // the last piece ended in a CR whose next byte is not known yet
};

// Called with the start of each occurrence; answers where the scan goes on (at least the
// occurrence's end), or −1 to stop.
using Match_Visit = int64_t (*)(void* context, int64_t offset);
// Every occurrence of the needle from the start of the text, in order and without overlap, leaf
// by leaf; a needle holding a newline never matches (as in the line search). Answers how many
// were visited.
int64_t rope_scan_matches(const Rope_Node* root, std::string_view needle, Match_Visit visit,
                          void* context);

// Package-private procedures (exposed for tests).
Rope_Node* _new_leaf(Allocator alloc, const char* bytes, int64_t n);
Rope_Node* _new_internal(Allocator alloc, Rope_Node* left, Rope_Node* right);
Rope_Node* _build(Allocator alloc, const char* bytes, int64_t n);
std::pair<Rope_Node*, Rope_Node*> _split(Allocator alloc, Rope_Node* node, int64_t k);
Rope_Node* _concat(Allocator alloc, Rope_Node* left, Rope_Node* right);
Rope_Node* _try_merge_leaves(Allocator alloc, Rope_Node* left, Rope_Node* right);
// One AVL step at a node referenced once; children it rotates are copied first when shared.
Rope_Node* _rebalance(Allocator alloc, Rope_Node* node);
// The node itself when referenced once, else a copy of it (one reference fewer on the original).
Rope_Node* _unshare(Allocator alloc, Rope_Node* node);
// Copies [start, start + count) into dest (count cut to dest_len); returns the bytes copied.
int64_t _copy_range(const Rope_Node* node, int64_t start, int64_t count, char* dest,
                    int64_t dest_len);
// Bytes _copy_range copied out of leaves on this thread: every fetch of text from a rope (tests).
extern thread_local int64_t _rope_bytes_copied;
// Drops one reference to a subtree (rope_release).
void _destroy(Allocator alloc, Rope_Node* node);
[[noreturn]] void _node_alloc_failed();
// Bytes of text that the forward search takes at a time (tests make it small, so that matches
// straddle the pieces).
extern int64_t _search_chunk;
// Bytes of the first window the backward search takes (it doubles from there; tests make it
// small, so that matches straddle the windows).
extern int64_t _search_window;
// Newline bytes in [p, p + n).
int64_t _count_newlines(const char* p, int64_t n);

// What a check of the tree invariants found (tests and debugging): empty when all hold.
std::string _rope_check(const Rope_Node* root);

} // namespace buffer
