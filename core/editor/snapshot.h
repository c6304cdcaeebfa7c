#pragma once
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string_view>

namespace editor {

struct Snapshot_Chunk;

// The whole text of an undo snapshot, held as immutable chunks cut at content-defined
// boundaries. Neighbouring snapshots of a large buffer differ in a few chunks only, so they
// share the rest: a hundred one-character changes of a 100 MB file hold little more than one copy.
class Snapshot_Text {
  public:
    Snapshot_Text() = default;
    explicit Snapshot_Text(std::pmr::memory_resource* r) : resource_(r) {}
    Snapshot_Text(const Snapshot_Text&) = delete;
    Snapshot_Text& operator=(const Snapshot_Text&) = delete;
    Snapshot_Text(Snapshot_Text&& other) noexcept { take(other); }
    Snapshot_Text& operator=(Snapshot_Text&& other) noexcept {
        if (this != &other) {
            clear();
            take(other);
        }
        return *this;
    }
    ~Snapshot_Text() { clear(); }

    int64_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Copies the text to `out`, which has room for size() bytes.
    void copy_to(char* out) const;
    void clear();

    // Chunk bytes held by this snapshot alone (not shared with another), and by all its chunks.
    size_t unshared_bytes() const;
    size_t chunk_count() const { return count_; }

  private:
    friend size_t snapshot_distinct_bytes(std::span<const Snapshot_Text* const>);
    friend bool snapshot_make(std::string_view, std::span<const Snapshot_Text* const>,
                              std::pmr::memory_resource*, Snapshot_Text&);
    void take(Snapshot_Text& other) noexcept;

    std::pmr::memory_resource* resource_ = nullptr;
    Snapshot_Chunk** chunks_ = nullptr;
    size_t count_ = 0;
    int64_t size_ = 0;
};

// Bytes held by a set of snapshots, each shared chunk counted once.
size_t snapshot_distinct_bytes(std::span<const Snapshot_Text* const> snapshots);

// Cuts `text` into chunks, reusing every chunk of `neighbours` whose bytes are equal. False when
// there is no memory; `out` is then empty.
bool snapshot_make(std::string_view text, std::span<const Snapshot_Text* const> neighbours,
                   std::pmr::memory_resource* r, Snapshot_Text& out);

} // namespace editor
