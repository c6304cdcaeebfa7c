#include "core/buffer/rope.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/buffer/journal.h"
#include "core/buffer/scratch.h"
#include "core/buffer/utf8.h"
#include "core/elog/elog.h"

namespace buffer {

namespace {

constexpr int64_t leaf_max = int64_t(leaf_capacity);

inline int h(const Rope_Node* n) {
    return n ? n->height : 0;
}
inline int64_t len_of(const Rope_Node* n) {
    return n ? n->len : 0;
}
inline int64_t nl_of(const Rope_Node* n) {
    return n ? n->newlines : 0;
}

inline void recompute(Rope_Node* n) {
    n->len = len_of(n->left) + len_of(n->right);
    n->newlines = nl_of(n->left) + nl_of(n->right);
    int a = h(n->left), b = h(n->right);
    n->height = uint8_t((a > b ? a : b) + 1);
}

Rope_Node* node_alloc(Allocator a) {
    void* p = alloc_bytes(a, sizeof(Rope_Node), alignof(Rope_Node), false);
    if (!p) _node_alloc_failed();
    return static_cast<Rope_Node*>(p);
}

char* text_alloc(Allocator a, int64_t cap) {
    void* p = alloc_bytes(a, size_t(cap), 1, false);
    if (!p) _node_alloc_failed(); // a leaf must never claim bytes it does not hold
    return static_cast<char*>(p);
}

void free_leaf(Allocator a, Rope_Node* leaf) {
    free_bytes(a, leaf->text, size_t(leaf->text_cap));
    _free_node(a, leaf);
}

// Drops one reference to a leaf.
void destroy_leaf(Allocator a, Rope_Node* leaf) {
    if (--leaf->refs == 0) free_leaf(a, leaf);
}

// The children of an internal node, as references the caller owns: moved out of the node when it
// is referenced once (the node is freed), else new references to them (the node stays for its
// other holders).
void take_children(Allocator a, Rope_Node* node, Rope_Node*& l, Rope_Node*& r) {
    l = node->left;
    r = node->right;
    if (node->refs == 1) {
        _free_node(a, node);
        return;
    }
    rope_retain(l);
    rope_retain(r);
    --node->refs;
}

// Offset, inside [p, p + n), just after the k-th newline (k ≥ 1); n when there are fewer.
int64_t after_nth_newline(const char* p, int64_t n, int64_t k) {
    const char* q = p;
    const char* end = p + n;
    while (q < end) {
        const void* hit = std::memchr(q, '\n', size_t(end - q));
        if (!hit) break;
        q = static_cast<const char*>(hit) + 1;
        if (--k == 0) return q - p;
    }
    return n;
}

// Offset of the k-th newline of the text (1 ≤ k ≤ newlines).
int64_t nth_newline(const Rope_Node* node, int64_t k) {
    int64_t off = 0;
    while (node->is_internal) {
        const Rope_Node* l = node->left;
        if (l && l->newlines >= k) {
            node = l;
        } else {
            k -= nl_of(l);
            off += len_of(l);
            node = node->right;
            if (!node) return off;
        }
    }
    return off + after_nth_newline(node->text, node->len, k) - 1;
}

// Line and column of an offset in one descent: the newlines left of the path, then the leaf;
// only when the leaf holds no newline before the offset is the line start looked up. The offset is
// taken as clamped into [0, len] by the callers.
Line_Col position_of(const Rope_Node* root, int64_t p) {
    if (!root || p <= 0) return {0, 0};
    if (p > root->len) p = root->len;
    int64_t k = p;
    int64_t line = 0;
    const Rope_Node* node = root;
    while (node->is_internal) {
        const Rope_Node* l = node->left;
        int64_t ll = len_of(l);
        if (l && ll >= k) {
            node = l;
        } else {
            k -= ll;
            line += nl_of(l);
            node = node->right;
            if (!node) return {line, p - rope_line_start(root, line)};
        }
    }
    line += _count_newlines(node->text, k);
    const void* nl = k > 0 ? memrchr(node->text, '\n', size_t(k)) : nullptr;
    if (nl) return {line, k - (static_cast<const char*>(nl) - node->text) - 1};
    return {line, p - rope_line_start(root, line)};
}

int32_t i32(int64_t v) {
    return int32_t(v);
}

// Walks the leaves forward from an offset, one contiguous chunk of text at a time.
class Leaf_Walker {
  public:
    Leaf_Walker(const Rope_Node* root, int64_t offset) {
        if (!root) return;
        const Rope_Node* node = root;
        int64_t k = offset < 0 ? 0 : offset;
        int64_t base = 0;
        while (node->is_internal) {
            const Rope_Node* l = node->left;
            if (l && k < l->len) {
                if (node->right) push(node->right);
                node = l;
            } else {
                k -= len_of(l);
                base += len_of(l);
                if (!node->right) { // a missing child inside an algorithm: nothing to the right
                    chunk_ = nullptr;
                    return;
                }
                node = node->right;
            }
        }
        if (k > node->len) k = node->len;
        chunk_ = node->text + k;
        len_ = node->len - k;
        at_ = base + k;
    }
    bool done() const { return chunk_ == nullptr; }
    const char* chunk() const { return chunk_; }
    int64_t size() const { return len_; }
    int64_t offset() const { return at_; } // text offset of chunk()[0]
    void next() {
        at_ += len_;
        chunk_ = nullptr;
        len_ = 0;
        while (depth_ > 0) {
            const Rope_Node* node = stack_[--depth_];
            while (node->is_internal) {
                if (node->right) push(node->right);
                if (!node->left) break;
                node = node->left;
            }
            if (node->is_internal) continue;
            if (node->len == 0) continue;
            chunk_ = node->text;
            len_ = node->len;
            return;
        }
    }

  private:
    void push(const Rope_Node* n) {
        if (depth_ < int(sizeof stack_ / sizeof stack_[0])) stack_[depth_++] = n;
    }
    const Rope_Node* stack_[128];
    int depth_ = 0;
    const char* chunk_ = nullptr;
    int64_t len_ = 0;
    int64_t at_ = 0;
};

// First start of the needle (m ≥ 1 bytes) in [h, h + n), −1 when none. Candidates are the
// positions whose first and last bytes match the needle's, sixteen at a time, each confirmed with
// memcmp; every false candidate costs one from `budget`, and once it runs out the search is
// memmem's (linear in the worst case) for the rest of the call and every later one.
#if defined(__x86_64__)
// The same candidate filter thirty-two positions at a time, where the processor has AVX2: -1
// for no match, -2 when the budget ran out at position `i`.
__attribute__((target("avx2"))) int64_t first_match_avx2(const char* h, int64_t last_start,
                                                         const char* nd, int64_t m, int64_t& budget,
                                                         int64_t& i) {
    const __m256i f = _mm256_set1_epi8(nd[0]);
    const __m256i l = _mm256_set1_epi8(nd[m - 1]);
    for (; i + 31 <= last_start; i += 32) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + m - 1));
        unsigned mask = unsigned(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(a, f), _mm256_cmpeq_epi8(b, l))));
        while (mask) {
            int bit = __builtin_ctz(mask);
            if (std::memcmp(h + i + bit + 1, nd + 1, size_t(m - 2)) == 0) return i + bit;
            mask &= mask - 1;
            if (--budget < 0) return -2;
        }
    }
    return -1;
}
const bool has_avx2 = __builtin_cpu_supports("avx2");
#endif

int64_t first_match(const char* h, int64_t n, std::string_view needle, int64_t& budget) {
    int64_t m = int64_t(needle.size());
    if (n < m) return -1;
    const char* nd = needle.data();
    if (m == 1) {
        const void* p = std::memchr(h, nd[0], size_t(n));
        return p ? static_cast<const char*>(p) - h : -1;
    }
    int64_t last_start = n - m;
    int64_t i = 0;
    if (budget >= 0) {
#if defined(__x86_64__)
        if (has_avx2 && last_start >= 31) {
            int64_t r = first_match_avx2(h, last_start, nd, m, budget, i);
            if (r >= 0) return r;
            if (r == -2) goto slow;
        }
#endif
#if defined(__SSE2__)
        const __m128i f = _mm_set1_epi8(nd[0]);
        const __m128i l = _mm_set1_epi8(nd[m - 1]);
        for (; i + 15 <= last_start; i += 16) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + m - 1));
            unsigned mask = unsigned(
                _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, f), _mm_cmpeq_epi8(b, l))));
            while (mask) {
                int bit = __builtin_ctz(mask);
                if (std::memcmp(h + i + bit + 1, nd + 1, size_t(m - 2)) == 0) return i + bit;
                mask &= mask - 1;
                if (--budget < 0) goto slow;
            }
        }
#endif
        for (; i <= last_start; ++i) {
            if (h[i] != nd[0] || h[i + m - 1] != nd[m - 1]) continue;
            if (std::memcmp(h + i + 1, nd + 1, size_t(m - 2)) == 0) return i;
            if (--budget < 0) goto slow;
        }
        return -1;
    }
slow:
    const void* p = memmem(h + i, size_t(n - i), nd, size_t(m));
    return p ? static_cast<const char*>(p) - h : -1;
}

// First occurrence with start ≥ from and start + m ≤ to; −1 when none. Each leaf is searched where
// it lies, in pieces of at most _search_chunk bytes; a match that straddles two pieces is found in
// a small joint buffer holding the last m − 1 bytes before a piece and its first m − 1 bytes.
// The joint of two pieces of text: the last m − 1 bytes before a piece and the first m − 1 of it,
// where a match that straddles them is found.
struct Joint {
    char small[256];
    char* bytes = small;
    int64_t carry = 0; // bytes before the current piece, at bytes[0, carry)
    int64_t m;
    Scratch_Scope scope;
    explicit Joint(int64_t needle_len) : m(needle_len) {
        if (2 * (m - 1) > int64_t(sizeof small))
            bytes = static_cast<char*>(scope.resource()->allocate(size_t(2 * (m - 1)), 16));
    }
    // Appends the head of the next piece; answers the bytes now held.
    int64_t open(const char* c, int64_t n) {
        int64_t add = std::min(m - 1, n);
        if (add > 0) std::memcpy(bytes + carry, c, size_t(add));
        return carry + add;
    }
    // Keeps the last m − 1 bytes of what came before the next piece.
    void close(const char* c, int64_t n) {
        if (n >= m - 1) {
            if (m > 1) std::memcpy(bytes, c + n - (m - 1), size_t(m - 1));
            carry = m - 1;
            return;
        }
        int64_t total = carry + n;
        int64_t keep = std::min(total, m - 1);
        std::memmove(bytes, bytes + total - keep, size_t(keep));
        carry = keep;
    }
};

// Calls visit(c, n, base, held) with each piece of the text in [from, to), in order: `n` bytes at
// `c`, text offset `base`, after joint.open (`held` bytes in the joint); false stops the walk.
template <class Visit>
void walk_pieces(const Rope_Node* root, int64_t from, int64_t to, Joint& joint, Visit&& visit) {
    int64_t piece_max = _search_chunk > 0 ? _search_chunk : int64_t(1) << 17;
    for (Leaf_Walker w(root, from); !w.done(); w.next()) {
        int64_t leaf_base = w.offset();
        int64_t leaf_n = std::min(w.size(), to - leaf_base);
        for (int64_t at = 0; at < leaf_n; at += piece_max) {
            const char* c = w.chunk() + at;
            int64_t n = std::min(piece_max, leaf_n - at);
            int64_t held = joint.open(c, n);
            if (!visit(c, n, leaf_base + at, held)) return;
            joint.close(c, n);
        }
        if (leaf_base + leaf_n >= to) break;
    }
}

int64_t find_forward(const Rope_Node* root, int64_t from, int64_t to, std::string_view needle) {
    int64_t m = int64_t(needle.size());
    if (from < 0) from = 0;
    if (to - from < m) return -1;
    int64_t budget = 4096 + (to - from) / 16;
    Joint joint(m);
    int64_t found = -1;
    walk_pieces(root, from, to, joint, [&](const char* c, int64_t n, int64_t base, int64_t held) {
        if (joint.carry > 0) {
            int64_t j = first_match(joint.bytes, held, needle, budget);
            if (j >= 0 && j < joint.carry) {
                found = base - joint.carry + j;
                return false;
            }
        }
        int64_t hit = first_match(c, n, needle, budget);
        if (hit >= 0) found = base + hit;
        return hit < 0;
    });
    return found;
}

// Last start of the needle (m ≥ 1 bytes) in [h, h + n), −1 when none: first_match's candidate
// filter run from the end, with the same budget of false candidates and memmem (forward, to the
// last hit) once it runs out. For the small joints between pieces.
int64_t last_match(const char* h, int64_t n, std::string_view needle, int64_t& budget) {
    int64_t m = int64_t(needle.size());
    if (n < m) return -1;
    const char* nd = needle.data();
    if (m == 1) {
        const void* p = memrchr(h, nd[0], size_t(n));
        return p ? static_cast<const char*>(p) - h : -1;
    }
    int64_t i = n - m; // the highest start not yet looked at
    if (budget >= 0) {
#if defined(__SSE2__)
        {
            const __m128i f = _mm_set1_epi8(nd[0]);
            const __m128i l = _mm_set1_epi8(nd[m - 1]);
            for (; i >= 15; i -= 16) {
                const char* p = h + i - 15;
                __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + m - 1));
                unsigned mask = unsigned(
                    _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, f), _mm_cmpeq_epi8(b, l))));
                while (mask) {
                    int bit = 31 - __builtin_clz(mask);
                    if (std::memcmp(p + bit + 1, nd + 1, size_t(m - 2)) == 0) return i - 15 + bit;
                    mask &= ~(1u << bit);
                    if (--budget < 0) goto slow;
                }
            }
        }
#endif
        for (; i >= 0; --i) {
            if (h[i] != nd[0] || h[i + m - 1] != nd[m - 1]) continue;
            if (std::memcmp(h + i + 1, nd + 1, size_t(m - 2)) == 0) return i;
            if (--budget < 0) goto slow;
        }
        return -1;
    }
slow:
    // Starts above i are known not to match; the last hit at or below i, in linear time.
    {
        const char* last = nullptr;
        const char* p = h;
        const char* stop = h + i + m; // a match starting at i ends here
        while (stop - p >= m) {
            const void* hit = memmem(p, size_t(stop - p), nd, size_t(m));
            if (!hit) break;
            last = static_cast<const char*>(hit);
            p = last + 1;
        }
        return last ? last - h : -1;
    }
}

// Last occurrence with start ≥ lo and start + m ≤ hi; −1 when none. The text is taken in windows
// from hi down, each twice the one before; inside a window the leaves are walked forward and
// searched where they lie, keeping the last match. A match across leaves is found in the joint of
// two pieces; one across windows, in the next window, which overlaps this one by m − 1 bytes.
int64_t find_backward(const Rope_Node* root, int64_t lo, int64_t hi, std::string_view needle) {
    int64_t m = int64_t(needle.size());
    if (lo < 0) lo = 0;
    if (root && hi > root->len) hi = root->len;
    if (!root || hi - lo < m) return -1;
    int64_t budget = 4096 + (hi - lo) / 16;
    int64_t window = std::max<int64_t>(_search_window > 0 ? _search_window : 1, 2 * m);
    for (int64_t end = hi;;) {
        int64_t ws = std::max(lo, end - window);
        int64_t last = -1;
        Joint joint(m);
        walk_pieces(root, ws, end, joint,
                    [&](const char* c, int64_t n, int64_t base, int64_t held) {
                        if (joint.carry > 0) {
                            // The last match beginning in the carried bytes, ending in the piece.
                            int64_t j = last_match(joint.bytes, held, needle, budget);
                            if (j >= 0 && j < joint.carry) last = base - joint.carry + j;
                        }
                        // Forward through the piece to its last match: memory is read in the
                        // order it lies in, which a scan from the end of each leaf defeats.
                        for (int64_t s0 = 0; n - s0 >= m;) {
                            int64_t hit = first_match(c + s0, n - s0, needle, budget);
                            if (hit < 0) break;
                            last = base + s0 + hit;
                            s0 += hit + 1;
                        }
                        return true;
                    });
        if (last >= 0) return last;
        if (ws <= lo) return -1;
        end = ws + m - 1;
        if (window < (int64_t(1) << 20)) window *= 2;
    }
}

std::atomic<bool> g_line_fetch_short_logged{false};

} // namespace

int64_t _search_chunk = int64_t(128) << 10;
int64_t _search_window = int64_t(8) << 10;

// ---------------------------------------------------------------------------------------------
// Nodes

[[noreturn]] void _node_alloc_failed() {
    elog::write(elog::Level::Fatal, "buffer/rope",
                "out of memory allocating a rope node \xE2\x80\x94 cannot continue");
    std::fputs("buffer: out of memory allocating a rope node\n", stderr);
    std::fflush(stderr);
    std::abort();
}

int64_t _count_newlines(const char* p, int64_t n) {
    int64_t count = 0;
    int64_t i = 0;
#if defined(__SSE2__)
    const __m128i nl = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    while (n - i >= 16) {
        int64_t blocks = std::min<int64_t>((n - i) / 16, 255);
        __m128i acc = zero;
        for (int64_t b = 0; b < blocks; ++b, i += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(v, nl));
        }
        __m128i s = _mm_sad_epu8(acc, zero);
        count += _mm_cvtsi128_si64(s) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s));
    }
#endif
    for (; i < n; ++i) count += p[i] == '\n';
    return count;
}

namespace {

Rope_Node* init_leaf(Rope_Node* node, char* text, int64_t cap, int64_t len, int64_t newlines,
                     uint8_t height, Rope_Tag tag) {
    node->is_internal = 0;
    node->height = height;
    node->spare = 0;
    node->refs = 1;
    node->len = len;
    node->newlines = newlines;
    node->tag = tag;
    node->text = text;
    node->right = nullptr; // the unused upper half of the capacity's word is zero, not stale
    node->text_cap = int32_t(cap);
    return node;
}

} // namespace

Rope_Node* _new_leaf(Allocator alloc, const char* bytes, int64_t n) {
    Rope_Node* node = node_alloc(alloc);
    int64_t cap = n > leaf_max ? n : leaf_max;
    char* text = text_alloc(alloc, cap);
    if (n > 0) std::memcpy(text, bytes, size_t(n));
    return init_leaf(node, text, cap, n, _count_newlines(bytes, n), 1, 0);
}

namespace {

Rope_Node* init_internal(Rope_Node* node, Rope_Node* left, Rope_Node* right) {
    node->is_internal = 1;
    node->spare = 0;
    node->refs = 1;
    node->tag = 0;
    node->left = left;
    node->right = right;
    recompute(node);
    return node;
}

} // namespace

Rope_Node* _new_internal(Allocator alloc, Rope_Node* left, Rope_Node* right) {
    return init_internal(node_alloc(alloc), left, right);
}

namespace {

// Texts above this size (a file, a large paste) are cut into full leaves: the halving below would
// leave them about three quarters full.
constexpr int64_t pack_above = int64_t(64) << 10;

// `n` bytes as `leaves` leaves of 512 bytes, the last one shorter; balanced by halving the count.
Rope_Node* build_packed(Allocator alloc, const char* bytes, int64_t n, int64_t leaves) {
    if (leaves == 1) return _new_leaf(alloc, bytes, n);
    int64_t left_leaves = (leaves + 1) / 2;
    int64_t left_bytes = left_leaves * leaf_max;
    // The node before its children: a walk in text order then meets nodes in address order.
    Rope_Node* node = node_alloc(alloc);
    Rope_Node* l = build_packed(alloc, bytes, left_bytes, left_leaves);
    Rope_Node* r = build_packed(alloc, bytes + left_bytes, n - left_bytes, leaves - left_leaves);
    return init_internal(node, l, r);
}

} // namespace

Rope_Node* _build(Allocator alloc, const char* bytes, int64_t n) {
    if (n <= leaf_max) return _new_leaf(alloc, bytes, n);
    if (n > pack_above) return build_packed(alloc, bytes, n, (n + leaf_max - 1) / leaf_max);
    int64_t half = n / 2;
    Rope_Node* l = _build(alloc, bytes, half);
    Rope_Node* r = _build(alloc, bytes + half, n - half);
    return _new_internal(alloc, l, r);
}

Rope_Node* _unshare(Allocator alloc, Rope_Node* node) {
    if (!node || node->refs == 1) return node;
    Rope_Node* copy = node->is_internal
                          ? _new_internal(alloc, rope_retain(node->left), rope_retain(node->right))
                          : _new_leaf(alloc, node->text, node->len);
    copy->height = node->height;
    --node->refs;
    return copy;
}

Rope_Node* _rebalance(Allocator alloc, Rope_Node* n) {
    if (!n || !n->is_internal) return n;
    int d = h(n->left) - h(n->right);
    if (d >= 2) {
        Rope_Node* p = n->left = _unshare(alloc, n->left);
        if (p->right && p->right->is_internal && h(p->left) < h(p->right)) {
            Rope_Node* q = p->right = _unshare(alloc, p->right);
            p->right = q->left;
            q->left = p;
            recompute(p);
            recompute(q);
            n->left = q;
            p = q;
        }
        n->left = p->right;
        p->right = n;
        recompute(n);
        recompute(p);
        return p;
    }
    if (d <= -2) {
        Rope_Node* p = n->right = _unshare(alloc, n->right);
        if (p->left && p->left->is_internal && h(p->right) < h(p->left)) {
            Rope_Node* q = p->left = _unshare(alloc, p->left);
            p->left = q->right;
            q->right = p;
            recompute(p);
            recompute(q);
            n->right = q;
            p = q;
        }
        n->right = p->left;
        p->left = n;
        recompute(n);
        recompute(p);
        return p;
    }
    return n;
}

// Both leaves fit in one: the bytes of `right` are appended to `left`'s 512-byte buffer when
// `left` is referenced once (the same bytes a fresh buffer would hold, with one copy fewer), else
// both are copied into a new leaf; `right` is released.
Rope_Node* _try_merge_leaves(Allocator alloc, Rope_Node* left, Rope_Node* right) {
    int64_t total = left->len + right->len;
    if (left->refs == 1 && left->text_cap >= total) {
        if (right->len > 0) std::memcpy(left->text + left->len, right->text, size_t(right->len));
        left->len = total;
        left->newlines += right->newlines;
        left->height = 1;
        destroy_leaf(alloc, right);
        return left;
    }
    Rope_Node* node = node_alloc(alloc);
    int64_t cap = total > leaf_max ? total : leaf_max;
    char* text = text_alloc(alloc, cap);
    std::memcpy(text, left->text, size_t(left->len));
    std::memcpy(text + left->len, right->text, size_t(right->len));
    init_leaf(node, text, cap, total, left->newlines + right->newlines, 1, 0);
    destroy_leaf(alloc, left);
    destroy_leaf(alloc, right);
    return node;
}

namespace {

// Takes `l` apart (freeing its node) and joins its right child with `r` below it.
Rope_Node* descend_left(Allocator a, Rope_Node* l, Rope_Node* r) {
    Rope_Node *ll, *lr;
    take_children(a, l, ll, lr);
    Rope_Node* joined = _concat(a, lr, r);
    return _rebalance(a, _new_internal(a, ll, joined));
}

Rope_Node* descend_right(Allocator a, Rope_Node* l, Rope_Node* r) {
    Rope_Node *rl, *rr;
    take_children(a, r, rl, rr);
    Rope_Node* joined = _concat(a, l, rl);
    return _rebalance(a, _new_internal(a, joined, rr));
}

} // namespace

Rope_Node* _concat(Allocator alloc, Rope_Node* left, Rope_Node* right) {
    if (!left) return right;
    if (!right) return left;
    if (left->is_internal && right->is_internal) {
        int d = int(left->height) - int(right->height);
        if (d >= -1 && d <= 1) return _new_internal(alloc, left, right);
        return d > 0 ? descend_left(alloc, left, right) : descend_right(alloc, left, right);
    }
    if (left->is_internal) return descend_left(alloc, left, right);
    if (right->is_internal) return descend_right(alloc, left, right);
    if (left->len + right->len <= leaf_max) return _try_merge_leaves(alloc, left, right);
    return _new_internal(alloc, left, right);
}

std::pair<Rope_Node*, Rope_Node*> _split(Allocator alloc, Rope_Node* node, int64_t k) {
    if (!node) return {nullptr, nullptr};
    if (k <= 0) return {nullptr, node};
    if (k >= node->len) return {node, nullptr};
    if (!node->is_internal) {
        Rope_Node* r = _new_leaf(alloc, node->text + k, node->len - k);
        if (node->refs > 1) { // shared: both halves are copies
            Rope_Node* l = _new_leaf(alloc, node->text, k);
            --node->refs;
            return {l, r};
        }
        // The first k bytes stay in the old leaf's buffer (the same bytes a copy would hold).
        node->len = k;
        node->newlines -= r->newlines;
        node->height = 1;
        node->tag = 0;
        return {node, r};
    }
    Rope_Node *l, *r;
    take_children(alloc, node, l, r);
    if (l && l->len < k) {
        auto [a, b] = _split(alloc, r, k - l->len);
        return {_concat(alloc, l, a), b};
    }
    if (l) {
        auto [a, b] = _split(alloc, l, k);
        return {a, _concat(alloc, b, r)};
    }
    return _split(alloc, r, k);
}

void _destroy(Allocator alloc, Rope_Node* node) {
    while (node) {
        if (--node->refs > 0) return;
        if (!node->is_internal) {
            free_leaf(alloc, node);
            return;
        }
        Rope_Node* l = node->left;
        Rope_Node* r = node->right;
        _free_node(alloc, node);
        _destroy(alloc, l);
        node = r;
    }
}

void rope_release(Rope_Node* root, Allocator alloc) {
    _destroy(alloc, root);
}

thread_local int64_t _rope_bytes_copied = 0;

int64_t _copy_range(const Rope_Node* node, int64_t start, int64_t count, char* dest,
                    int64_t dest_len) {
    if (!node || count <= 0 || dest_len <= 0) return 0;
    if (count > dest_len) count = dest_len;
    if (start < 0) start = 0;
    if (!node->is_internal) {
        if (start >= node->len) return 0;
        int64_t e = std::min(start + count, node->len);
        std::memcpy(dest, node->text + start, size_t(e - start));
        _rope_bytes_copied += e - start;
        return e - start;
    }
    int64_t d = len_of(node->left);
    if (start >= d) return _copy_range(node->right, start - d, count, dest, dest_len);
    int64_t got = _copy_range(node->left, start, std::min(d - start, count), dest, dest_len);
    if (got < count) got += _copy_range(node->right, 0, count - got, dest + got, dest_len - got);
    return got;
}

// ---------------------------------------------------------------------------------------------
// Edits

Rope_Node* rope_create(Allocator alloc) {
    int64_t seq = _edit_seq_next();
    Rope_Node* node = node_alloc(alloc);
    char* text = text_alloc(alloc, leaf_max);
    return init_leaf(node, text, leaf_max, 0, 0, 0, seq);
}

namespace {

// The internal nodes from a root down to one leaf.
struct Leaf_Path {
    static constexpr int max_depth = 96; // above any AVL height a rope of addressable size reaches
    std::array<Rope_Node*, max_depth> nodes;
    int depth = 0;

    // Adds to the sizes of every node on the way down.
    void grow(int64_t bytes, int64_t newlines) {
        for (int i = 0; i < depth; ++i) {
            nodes[size_t(i)]->len += bytes;
            nodes[size_t(i)]->newlines += newlines;
        }
    }
};

// The leaf holding offset `at` (made relative to the leaf) when the root and every node below it
// on the way are referenced once, so that nothing else can see a change made to them; null when
// one is shared. At the boundary of two leaves `end_of_left` takes the left one.
Rope_Node* unshared_leaf(Rope_Node* root, int64_t& at, bool end_of_left, Leaf_Path& path) {
    Rope_Node* node = root;
    while (node->is_internal) {
        if (node->refs != 1 || path.depth == Leaf_Path::max_depth) return nullptr;
        path.nodes[size_t(path.depth++)] = node;
        int64_t left = len_of(node->left);
        if (node->left && (at < left || (end_of_left && at == left))) {
            node = node->left;
        } else {
            at -= left;
            node = node->right;
        }
        if (!node) return nullptr;
    }
    return node->refs == 1 ? node : nullptr;
}

// A short insert into a leaf that only this root reaches, with room for the bytes: they go into
// the leaf in place and the sizes above it grow by them. A typed character takes this way,
// without the nodes a split and two joins would make and free. False, with nothing changed, when
// the text must be spliced in instead.
bool insert_in_place(Rope_Node* root, int64_t at, std::string_view text, int64_t newlines) {
    Leaf_Path path;
    // At a boundary the bytes end the left leaf, where the text before them is.
    Rope_Node* leaf = unshared_leaf(root, at, true, path);
    int64_t n = int64_t(text.size());
    if (!leaf || leaf->len + n > std::min<int64_t>(leaf->text_cap, leaf_max)) return false;
    std::memmove(leaf->text + at + n, leaf->text + at, size_t(leaf->len - at));
    std::memcpy(leaf->text + at, text.data(), size_t(n));
    leaf->len += n;
    leaf->newlines += newlines;
    leaf->height = 1; // the empty leaf of a new rope has height 0
    leaf->tag = 0;
    path.grow(n, newlines);
    return true;
}

// The bytes [at, at + count) taken out of a leaf that only this root reaches, when they lie in
// it and leave it at least one byte: the rest of the leaf moves up in place and the sizes above it
// shrink by them. False, with nothing changed, when the tree must be cut and joined instead.
bool delete_in_place(Rope_Node* root, int64_t at, int64_t count) {
    Leaf_Path path;
    Rope_Node* leaf = unshared_leaf(root, at, false, path);
    if (!leaf || at + count > leaf->len || count >= leaf->len) return false;
    int64_t newlines = _count_newlines(leaf->text + at, count);
    std::memmove(leaf->text + at, leaf->text + at + count, size_t(leaf->len - at - count));
    leaf->len -= count;
    leaf->newlines -= newlines;
    leaf->tag = 0;
    path.grow(-count, -newlines);
    return true;
}

} // namespace

Rope_Node* rope_insert(Rope_Node* root, int64_t offset, std::string_view text, Allocator alloc) {
    int64_t seq = _edit_seq_next();
    int64_t len = rope_len(root);
    int64_t p = offset < 0 ? 0 : offset > len ? len : offset;
    int64_t n = int64_t(text.size());

    Edit_Record rec;
    rec.seq = seq;
    rec.old_root = rope_tag(root);
    Line_Col at = position_of(root, p);
    rec.start_line = rec.old_end_line = i32(at.line);
    rec.start_col = rec.old_end_col = i32(at.col);
    rec.new_bytes = i32(n);
    bool opens_line = n > 0 && text[0] == '\n' && (p == len || rope_byte_at(root, p) == 0x10A);

    int64_t k = _count_newlines(text.data(), n);
    rec.new_lines = i32(k);
    if (k == 0) {
        rec.new_tail = i32(n);
    } else {
        const void* last = memrchr(text.data(), '\n', text.size());
        rec.new_tail = i32(text.data() + n - static_cast<const char*>(last) - 1);
    }
    if (opens_line) {
        rec.start_line = rec.old_end_line = i32(at.line + 1);
        rec.start_col = rec.old_end_col = 0;
        rec.new_tail = 0;
    }

    Rope_Node* result = root;
    if (!root || n == 0 || n > leaf_max || !insert_in_place(root, p, text, k)) {
        Rope_Node* b = _build(alloc, text.data(), n);
        auto [l, r] = _split(alloc, root, offset);
        result = _unshare(alloc, _concat(alloc, _concat(alloc, l, b), r));
    }
    result->tag = seq;
    rec.new_root = seq;
    journal[seq & (journal_size - 1)] = rec;
    return result;
}

Rope_Node* rope_delete(Rope_Node* root, int64_t offset, int64_t count, Allocator alloc) {
    if (!root) return nullptr;
    if (offset < 0) { // the range [offset, offset + count) meets the text from 0 on
        if (__builtin_add_overflow(count, offset, &count)) count = 0;
        offset = 0;
    }
    if (count < 1) return root;
    int64_t seq = _edit_seq_next();
    int64_t len = root->len;
    int64_t s = offset > len ? len : offset;
    // e = offset + count clamped into [s, len], without overflowing.
    int64_t oc = 0;
    bool reaches_end = __builtin_add_overflow(offset, count, &oc) || oc >= len;
    int64_t e = reaches_end ? len : oc;
    if (e < s) e = s;

    Edit_Record rec;
    rec.seq = seq;
    rec.old_root = root->tag;
    Line_Col a = position_of(root, s);
    Line_Col b = position_of(root, e);
    rec.start_line = i32(a.line);
    rec.start_col = i32(a.col);
    rec.old_end_line = i32(b.line);
    rec.old_end_col = i32(b.col);
    if (a.line < b.line && rope_byte_at(root, s) == 0x10A &&
        (reaches_end || rope_byte_at(root, e) == 0x10A)) {
        rec.start_line = i32(a.line + 1);
        rec.start_col = 0;
        rec.old_end_line = i32(b.line + 1);
        rec.old_end_col = 0;
    }

    Rope_Node* result = root;
    if (e - s < 1 || e - s > leaf_max || !delete_in_place(root, s, e - s)) {
        auto [left, rest] = _split(alloc, root, offset);
        auto [middle, tail] = _split(alloc, rest, count);
        _destroy(alloc, middle);
        result = _unshare(alloc, _concat(alloc, left, tail));
    }
    if (result)
        result->tag = seq;
    else
        result = rope_create(alloc); // its own sequence number is its tag
    rec.new_root = result->tag;
    journal[seq & (journal_size - 1)] = rec;
    return result;
}

Root_Swap rope_swap_root(Rope_Node* current, Rope_Node* target, Allocator alloc) {
    int64_t seq = _edit_seq_next();
    Root_Swap out;
    if (!target) target = rope_create(alloc);
    if (current && current != target && current->refs == 1) {
        // The old text moves to a new node; the current root's node takes the target's text.
        Rope_Node* keep = node_alloc(alloc);
        *keep = *current;
        if (target->refs == 1) {
            *current = *target;
            _free_node(alloc, target);
        } else {
            *current = *target;
            current->refs = 1;
            if (current->is_internal) {
                rope_retain(current->left);
                rope_retain(current->right);
            } else {
                current->text_cap = int32_t(std::max(target->len, leaf_max));
                current->text = text_alloc(alloc, current->text_cap);
                if (target->len > 0) std::memcpy(current->text, target->text, size_t(target->len));
            }
            --target->refs;
        }
        current->tag = seq;
        out.current = current;
        out.previous = keep;
        return out;
    }
    out.previous = current;
    out.current = _unshare(alloc, target);
    out.current->tag = seq;
    return out;
}

// ---------------------------------------------------------------------------------------------
// Queries

int64_t rope_line_start(const Rope_Node* root, int64_t line) {
    if (!root || line <= 0) return 0;
    int64_t n = line;
    int64_t off = 0;
    const Rope_Node* node = root;
    for (;;) {
        if (node->newlines < n) return off + node->len;
        if (!node->is_internal) return off + after_nth_newline(node->text, node->len, n);
        const Rope_Node* l = node->left;
        if (l && l->newlines >= n) {
            node = l;
        } else {
            n -= nl_of(l);
            off += len_of(l);
            node = node->right;
            if (!node) return off;
        }
    }
}

std::pair<int64_t, int64_t> rope_line_range(const Rope_Node* root, int64_t line) {
    if (!root) return {0, 0};
    if (line < 0) line = 0;
    int64_t start = rope_line_start(root, line);
    int64_t end = line >= root->newlines ? root->len : nth_newline(root, line + 1);
    return {start, end};
}

int32_t rope_byte_at(const Rope_Node* root, int64_t offset) {
    if (!root || offset < 0 || offset >= root->len) return 0;
    const Rope_Node* node = root;
    int64_t k = offset;
    while (node->is_internal) {
        const Rope_Node* l = node->left;
        if (l && k < l->len) {
            node = l;
        } else {
            k -= len_of(l);
            node = node->right;
            if (!node) return 0;
        }
    }
    if (k >= node->len) return 0;
    return int32_t(static_cast<uint8_t>(node->text[k])) + 0x100;
}

Rope_Leaf rope_leaf_at(const Rope_Node* root, int64_t offset) {
    if (!root || offset < 0 || offset >= root->len) return {};
    const Rope_Node* node = root;
    int64_t start = 0;
    while (node->is_internal) {
        const Rope_Node* l = node->left;
        if (l && offset - start < l->len) {
            node = l;
        } else {
            start += len_of(l);
            node = node->right;
            if (!node) return {};
        }
    }
    if (offset - start >= node->len) return {};
    return {node->text, start, node->len};
}

int64_t rope_line_of_offset(const Rope_Node* root, int64_t offset) {
    if (!root) return 0;
    int64_t k = offset < root->len ? offset : root->len;
    if (k <= 0) return 0;
    int64_t count = 0;
    const Rope_Node* node = root;
    while (node->is_internal) {
        const Rope_Node* l = node->left;
        int64_t ll = len_of(l);
        if (l && ll >= k) {
            node = l;
        } else {
            k -= ll;
            count += nl_of(l);
            node = node->right;
            if (!node) return count;
        }
    }
    return count + _count_newlines(node->text, k < node->len ? k : node->len);
}

Line_Col line_col_of_offset(const Rope_Node* root, int64_t offset) {
    if (!root || offset <= 0) return {0, 0};
    int64_t line = rope_line_of_offset(root, offset);
    return {line, offset - rope_line_start(root, line)};
}

int64_t next_char_offset(const Rope_Node* root, int64_t line, int64_t col) {
    int64_t len = rope_len(root);
    int64_t p = rope_line_start(root, line) + col + 1;
    if (p < 0) p = 0;
    while (p < len && utf8::is_continuation(uint8_t(rope_byte_at(root, p) - 0x100))) ++p;
    return p < len ? p : len;
}

int64_t line_indent_len(const Rope_Node* root, int64_t line) {
    int64_t s = rope_line_start(root, line);
    if (s >= rope_len(root)) return 0;
    int64_t count = 0;
    for (Leaf_Walker w(root, s); !w.done(); w.next()) {
        const char* c = w.chunk();
        for (int64_t i = 0; i < w.size(); ++i) {
            if (c[i] != ' ' && c[i] != '\t') return count;
            ++count;
        }
    }
    return count;
}

int64_t rope_line_len(const Rope_Node* root, int64_t line) {
    auto [s, e] = rope_line_range(root, line);
    return e - s;
}

std::pmr::string rope_get_line(const Rope_Node* root, int64_t line,
                               std::pmr::memory_resource* allocator) {
    std::pmr::string out(allocator);
    if (!root) return out;
    auto [s, e] = rope_line_range(root, line);
    int64_t n = e - s;
    if (n <= 0) return out;
    try {
        out.resize(size_t(n));
    } catch (const std::bad_alloc&) {
        if (!g_line_fetch_short_logged.exchange(true))
            elog::write(elog::Level::Error, "buffer/rope",
                        "line fetch came up short: the caller's allocator is exhausted, so "
                        "content is being dropped");
        return std::pmr::string(allocator);
    }
    _copy_range(root, s, n, out.data(), n);
    return out;
}

Capped_Line rope_get_line_capped(const Rope_Node* root, int64_t line, int64_t max_bytes,
                                 std::pmr::memory_resource* allocator) {
    Capped_Line r{false, std::pmr::string(allocator)};
    if (!root) return r;
    auto [s, e] = rope_line_range(root, line);
    int64_t length = e - s;
    if (length <= 0) return r;
    bool truncated = max_bytes > 0 && length > max_bytes;
    int64_t want = truncated ? max_bytes : length;
    for (;;) {
        try {
            r.text.resize(size_t(want));
            break;
        } catch (const std::bad_alloc&) {
            if (want > 1024) {
                want /= 2;
                truncated = true;
                continue;
            }
            r.truncated = true;
            r.text = std::pmr::string(allocator);
            return r;
        }
    }
    _copy_range(root, s, want, r.text.data(), want);
    r.truncated = truncated;
    if (truncated && want > 0) {
        const auto* t = reinterpret_cast<const uint8_t*>(r.text.data());
        int64_t lo = want - 4 > 0 ? want - 4 : 0;
        int64_t pos = -1;
        for (int64_t i = want - 1; i > lo; --i) {
            if (!utf8::is_continuation(t[i])) {
                pos = i;
                break;
            }
        }
        if (pos < 0) pos = lo < want - 1 ? lo : want - 1;
        if (!utf8::is_continuation(t[pos])) {
            int64_t sl = utf8::cut_len(t[pos]);
            if (pos + sl > want && pos > 0) r.text.resize(size_t(pos));
        }
    }
    return r;
}

std::pmr::string rope_substring(const Rope_Node* root, int64_t start, int64_t count,
                                std::pmr::memory_resource* allocator) {
    std::pmr::string out(allocator);
    if (!root || count <= 0) return out;
    out.resize(size_t(count));
    _copy_range(root, start, count, out.data(), count);
    return out;
}

std::pmr::string rope_text(const Rope_Node* root, std::pmr::memory_resource* allocator) {
    return rope_substring(root, 0, rope_len(root), allocator);
}

Find_Result rope_find_next(const Rope_Node* root, int64_t line, int64_t col,
                           std::string_view needle) {
    if (!root || needle.empty()) return {};
    if (needle.find('\n') != std::string_view::npos) return {};
    int64_t last_line = root->newlines;
    if (line < 0) line = 0;
    if (line > last_line) line = last_line;
    auto [ls, le] = rope_line_range(root, line);
    // First visit: the start line from col + 1, then every line after it; a match cannot cross a
    // newline, so that is one stretch of the text. Last visit: line 0 up to the end of the start
    // line, the start line whole.
    int64_t first_col = col < 0 ? 0 : (col >= le - ls ? le - ls : col + 1);
    int64_t off = find_forward(root, ls + first_col, root->len, needle);
    if (off < 0) off = find_forward(root, 0, le, needle);
    if (off < 0) return {};
    Line_Col at = line_col_of_offset(root, off);
    return {true, at.line, at.col};
}

Find_Result rope_find_prev(const Rope_Node* root, int64_t line, int64_t col,
                           std::string_view needle) {
    if (!root || needle.empty()) return {};
    if (needle.find('\n') != std::string_view::npos) return {};
    int64_t m = int64_t(needle.size());
    int64_t last_line = root->newlines;
    if (line < 0) line = 0;
    if (line > last_line) line = last_line;
    auto [ls, le] = rope_line_range(root, line);
    // First visit: positions up to col − 1 of the start line, then the lines before it, highest
    // position first. Last visits: the lines after the start line from the end, then the start
    // line whole.
    int64_t hi = ls;
    if (col > 0) hi = col - 1 >= le - ls ? le : std::min(le, ls + col - 1 + m);
    int64_t off = find_backward(root, 0, hi, needle);
    if (off < 0) off = find_backward(root, ls, root->len, needle);
    if (off < 0) return {};
    Line_Col at = line_col_of_offset(root, off);
    return {true, at.line, at.col};
}

Rope_Builder::Rope_Builder(Allocator alloc) : alloc_(alloc) {}

Rope_Builder::~Rope_Builder() {
    for (int i = 0; i < depth_; ++i) _destroy(alloc_, subtrees_[i]);
    if (open_) _destroy(alloc_, open_);
}

void Rope_Builder::close_leaf() {
    open_->newlines = _count_newlines(open_->text, open_->len);
    Rope_Node* node = open_;
    open_ = nullptr;
    while (depth_ > 0 && subtrees_[depth_ - 1]->height == node->height)
        node = _new_internal(alloc_, subtrees_[--depth_], node);
    subtrees_[depth_++] = node;
}

namespace {

// Below this a build touches few enough pages that helper threads would cost more than they save.
constexpr int64_t prefault_above = int64_t(8) << 20;

int prefault_helpers() {
    unsigned cores = std::thread::hardware_concurrency();
    return cores > 1 ? int(std::min(cores - 1, 3u)) : 0;
}

} // namespace

void Rope_Builder::reserve(int64_t bytes) {
    if (bytes <= 0) return;
    int64_t leaves = (bytes + leaf_max - 1) / leaf_max;
    if (bytes < prefault_above || alloc_.proc != _rope_pool_proc) return;
    auto* pool = static_cast<Rope_Pool*>(alloc_.data);
    // A leaf node for each leaf and about as many internal nodes joining them.
    int64_t taken = rope_pool_reserve(pool, leaves, 2 * leaves);
    if (taken < 0) throw std::bad_alloc();
    // The last blocks the build takes are the partly filled ones (the last leaves' text, the top
    // of the tree): left to the build, so that only pages it writes become resident.
    prefault_.start(pool, taken - 2, prefault_helpers());
}

void Rope_Builder::append(const char* bytes, int64_t n) {
    while (n > 0) {
        if (!open_) open_ = _new_leaf(alloc_, bytes, 0);
        int64_t take = std::min(n, leaf_max - open_->len);
        std::memcpy(open_->text + open_->len, bytes, size_t(take));
        open_->len += take;
        bytes += take;
        n -= take;
        if (open_->len == leaf_max) close_leaf();
    }
}

Rope_Node* Rope_Builder::finish() {
    if (open_ && open_->len > 0)
        close_leaf();
    else if (open_) {
        _destroy(alloc_, open_);
        open_ = nullptr;
    }
    int64_t seq = _edit_seq_next();
    Rope_Node* root;
    if (depth_ == 0) {
        root = _new_leaf(alloc_, nullptr, 0);
        root->height = 0; // the empty rope's single leaf
    } else {
        // The smaller subtrees hang on the right spine of the larger ones, rebalanced as they go.
        root = subtrees_[--depth_];
        while (depth_ > 0) root = _concat(alloc_, subtrees_[--depth_], root);
    }
    prefault_.join();
    root->tag = seq;
    return root;
}

void File_Text_Builder::append(std::string_view bytes) {
    const char* p = bytes.data();
    int64_t n = int64_t(bytes.size());
    file_bytes_ += n;
    if (n == 0) return;
    if (cr_held_) {
        cr_held_ = false;
        if (p[0] == '\n')
            ++crlf_pairs_;
        else
            rope_.append("\r", 1);
    }
    while (n > 0) {
        const void* cr = std::memchr(p, '\r', size_t(n));
        if (!cr) {
            rope_.append(p, n);
            return;
        }
        int64_t k = static_cast<const char*>(cr) - p;
        rope_.append(p, k);
        if (k + 1 == n) {
            cr_held_ = true;
            return;
        }
        if (p[k + 1] == '\n')
            ++crlf_pairs_;
        else
            rope_.append(p + k, 1);
        p += k + 1;
        n -= k + 1;
    }
}

Rope_Node* File_Text_Builder::finish() {
    if (cr_held_) rope_.append("\r", 1);
    cr_held_ = false;
    return rope_.finish();
}

int64_t rope_scan_matches(const Rope_Node* root, std::string_view needle, Match_Visit visit,
                          void* context) {
    int64_t m = int64_t(needle.size());
    if (!root || m == 0 || needle.find('\n') != std::string_view::npos) return 0;
    int64_t budget = 4096 + root->len / 16;
    int64_t count = 0;
    int64_t from = 0;
    Joint joint(m);
    for (Leaf_Walker w(root, 0); !w.done(); w.next()) {
        const char* c = w.chunk();
        int64_t base = w.offset();
        int64_t n = w.size();
        int64_t held = joint.open(c, n);
        // Occurrences that begin in the bytes carried over and end in this leaf.
        for (;;) {
            int64_t s0 = std::max<int64_t>(0, from - (base - joint.carry));
            if (s0 >= joint.carry) break;
            int64_t j = first_match(joint.bytes + s0, held - s0, needle, budget);
            if (j < 0 || s0 + j >= joint.carry) break;
            ++count;
            from = visit(context, base - joint.carry + s0 + j);
            if (from < 0) return count;
        }
        for (;;) {
            int64_t s0 = std::max<int64_t>(0, from - base);
            if (s0 >= n) break;
            int64_t hit = first_match(c + s0, n - s0, needle, budget);
            if (hit < 0) break;
            ++count;
            from = visit(context, base + s0 + hit);
            if (from < 0) return count;
        }
        joint.close(c, n);
    }
    return count;
}

// ---------------------------------------------------------------------------------------------
// Checking

namespace {

void check_node(const Rope_Node* n, bool is_root, std::string& out) {
    if (!out.empty()) return;
    char buf[160];
    if (n->refs < 1) {
        out = "node with no reference";
        return;
    }
    if (!n->is_internal) {
        if (n->len > leaf_max) {
            std::snprintf(buf, sizeof buf, "leaf of %lld bytes", (long long)n->len);
            out = buf;
            return;
        }
        if (n->len < 0 || n->text_cap < n->len) {
            out = "leaf length outside its buffer";
            return;
        }
        if (n->newlines != _count_newlines(n->text, n->len)) {
            out = "leaf newline count wrong";
            return;
        }
        int want = is_root && n->len == 0 ? n->height : 1; // rope_create's leaf has height 0
        if (n->height != want) {
            out = "leaf height wrong";
            return;
        }
        if (!is_root && n->len == 0) out = "empty leaf inside a tree";
        return;
    }
    if (!n->left || !n->right) {
        out = "internal node with a missing child";
        return;
    }
    check_node(n->left, false, out);
    check_node(n->right, false, out);
    if (!out.empty()) return;
    if (n->len != n->left->len + n->right->len)
        out = "internal len is not the sum";
    else if (n->newlines != n->left->newlines + n->right->newlines)
        out = "internal newlines is not the sum";
    else if (n->height != std::max(n->left->height, n->right->height) + 1)
        out = "internal height is not max + 1";
    else if (std::abs(int(n->left->height) - int(n->right->height)) > 1)
        out = "AVL balance broken";
}

} // namespace

std::string _rope_check(const Rope_Node* root) {
    std::string out;
    if (root) check_node(root, true, out);
    return out;
}

} // namespace buffer
