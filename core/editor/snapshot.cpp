/*
 * Stores texts as reference-counted chunks whose cut points depend on the content, so that similar
 * texts can share memory. Making a snapshot cuts the text, hashes each piece, looks for an equal
 * chunk among the neighbours and allocates one only if none is found. Each entry in a snapshot's
 * chunk list owns one reference, and the last release frees the chunk. The counts are plain
 * integers, so snapshots that share chunks must not be changed from several threads at once.
 */
#include "core/editor/snapshot.h"

#include <cstring>
#include <new>
#include <unordered_map>

namespace editor {

// Allocated with room for len bytes starting at bytes; the declared length of 1 is only a
// placeholder. Shared chunks must not be modified, as other snapshots read the same bytes.
struct Snapshot_Chunk {
    int64_t refs;
    uint64_t hash;
    size_t len;
    char bytes[1];
};

namespace {

// Boundaries fall where a gear hash of the last 64 bytes has its low 13 bits clear: 8 KiB chunks
// on average, never shorter than 2 KiB nor longer than 64 KiB. An edit moves only the boundaries
// next to it.
constexpr size_t min_chunk = 2048;
constexpr size_t max_chunk = 65536;
constexpr uint64_t boundary_mask = (1u << 13) - 1;

// The values are computed at compile time from a fixed seed, so equal bytes are cut alike in each
// run.
struct Gear_Table {
    uint64_t v[256];
    constexpr Gear_Table() : v() {
        uint64_t x = 0x9E3779B97F4A7C15ULL;
        for (auto& g : v) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            g = x;
        }
    }
};
constexpr Gear_Table gear;

size_t next_cut(const unsigned char* p, size_t n) {
    if (n <= min_chunk) return n;
    size_t limit = n < max_chunk ? n : max_chunk;
    uint64_t h = 0;
    // Starting 64 bytes early fills the hash before the first test. Each step shifts h by one bit,
    // so a byte 64 steps back no longer affects it, and skipping the earlier bytes changes
    // nothing.
    for (size_t i = min_chunk - 64; i < limit; ++i) {
        h = (h << 1) + gear.v[p[i]];
        if (i >= min_chunk && (h & boundary_mask) == 0) return i + 1;
    }
    return limit;
}

// Only narrows the search for equal chunks; the bytes are still compared. The length is mixed into
// the start value.
uint64_t content_hash(const char* p, size_t n) {
    uint64_t h = 0xCBF29CE484222325ULL ^ n;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 0x100000001B3ULL;
        // Multiplication carries changes upward only, so the high bits are folded back down.
        h ^= h >> 29;
    }
    for (; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 0x100000001B3ULL;
    return h;
}

// The new chunk starts with one reference, which belongs to the caller. The size formula must
// match the one in release.
Snapshot_Chunk* new_chunk(std::pmr::memory_resource* r, const char* p, size_t n, uint64_t hash) {
    void* mem = r->allocate(offsetof(Snapshot_Chunk, bytes) + n, alignof(Snapshot_Chunk));
    auto* c = static_cast<Snapshot_Chunk*>(mem);
    c->refs = 1;
    c->hash = hash;
    c->len = n;
    std::memcpy(c->bytes, p, n);
    return c;
}

void release(std::pmr::memory_resource* r, Snapshot_Chunk* c) {
    if (--c->refs == 0)
        r->deallocate(c, offsetof(Snapshot_Chunk, bytes) + c->len, alignof(Snapshot_Chunk));
}

} // namespace

// Overwrites the members without releasing them, so a target that holds chunks must be cleared
// first.
void Snapshot_Text::take(Snapshot_Text& other) noexcept {
    resource_ = other.resource_;
    chunks_ = other.chunks_;
    count_ = other.count_;
    size_ = other.size_;
    other.chunks_ = nullptr;
    other.count_ = 0;
    other.size_ = 0;
}

// The resource is kept, and count_ is reset last because it gives the size of the pointer array
// being freed.
void Snapshot_Text::clear() {
    for (size_t i = 0; i < count_; ++i) release(resource_, chunks_[i]);
    if (chunks_) resource_->deallocate(chunks_, count_ * sizeof(Snapshot_Chunk*), alignof(void*));
    chunks_ = nullptr;
    count_ = 0;
    size_ = 0;
}

void Snapshot_Text::copy_to(char* out) const {
    for (size_t i = 0; i < count_; ++i) {
        std::memcpy(out, chunks_[i]->bytes, chunks_[i]->len);
        out += chunks_[i]->len;
    }
}

size_t Snapshot_Text::unshared_bytes() const {
    size_t n = 0;
    for (size_t i = 0; i < count_; ++i)
        if (chunks_[i]->refs == 1) n += chunks_[i]->len;
    return n;
}

size_t snapshot_distinct_bytes(std::span<const Snapshot_Text* const> snapshots) {
    // Keyed by address, so a chunk met again adds nothing.
    std::unordered_map<const Snapshot_Chunk*, size_t> seen;
    for (const Snapshot_Text* t : snapshots)
        for (size_t i = 0; t && i < t->count_; ++i) seen.emplace(t->chunks_[i], t->chunks_[i]->len);
    size_t n = 0;
    for (const auto& [chunk, len] : seen) n += len;
    return n;
}

bool snapshot_make(std::string_view text, std::span<const Snapshot_Text* const> neighbours,
                   std::pmr::memory_resource* r, Snapshot_Text& out) {
    // Clearing comes first, so passing out among its own neighbours shares nothing. Each neighbour
    // must use the same resource r, because whichever snapshot lets go last returns the chunk to
    // its own resource.
    out.clear();
    out.resource_ = r;
    if (text.empty()) return true;
    try {
        std::unordered_multimap<uint64_t, Snapshot_Chunk*> known;
        for (const Snapshot_Text* n : neighbours)
            if (n)
                for (size_t i = 0; i < n->count_; ++i)
                    known.emplace(n->chunks_[i]->hash, n->chunks_[i]);
        std::pmr::vector<Snapshot_Chunk*> list(r);
        // Every chunk but the last holds at least min_chunk bytes: the list never reallocates.
        list.reserve(text.size() / min_chunk + 1);
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        size_t left = text.size();
        try {
            while (left > 0) {
                size_t n = next_cut(p, left);
                const char* bytes = reinterpret_cast<const char*>(p);
                uint64_t h = content_hash(bytes, n);
                Snapshot_Chunk* chunk = nullptr;
                auto [lo, hi] = known.equal_range(h);
                for (auto it = lo; it != hi; ++it)
                    if (it->second->len == n && std::memcmp(it->second->bytes, bytes, n) == 0) {
                        chunk = it->second;
                        ++chunk->refs;
                        break;
                    }
                if (!chunk) chunk = new_chunk(r, bytes, n, h);
                // Cannot throw thanks to the reserve, so a reference just taken is always on the
                // list for the handler below.
                list.push_back(chunk);
                p += n;
                left -= n;
            }
            out.chunks_ = static_cast<Snapshot_Chunk**>(
                r->allocate(list.size() * sizeof(Snapshot_Chunk*), alignof(void*)));
        } catch (const std::bad_alloc&) {
            // Gives back one reference per entry: new chunks are freed, borrowed ones return to
            // their former count.
            for (Snapshot_Chunk* c : list) release(r, c);
            throw;
        }
        // Nothing from here on throws. The references pass to out, and the list drops only its
        // bare pointers.
        std::memcpy(out.chunks_, list.data(), list.size() * sizeof(Snapshot_Chunk*));
        out.count_ = list.size();
        out.size_ = static_cast<int64_t>(text.size());
        return true;
    } catch (const std::bad_alloc&) {
        out.clear();
        return false;
    }
}

} // namespace editor
