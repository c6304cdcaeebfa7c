/*
 * Checks that snapshots give back their exact text, share chunks across small edits and stay empty
 * when memory runs out. Fixed random seeds make the texts repeatable.
 */
#include "core/editor/snapshot.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

std::string random_text(std::mt19937& rng, size_t n) {
    std::string s(n, ' ');
    // The literal has 19 characters, and its closing null byte is the twentieth choice, so the
    // texts contain null bytes too.
    for (char& c : s) c = static_cast<char>("abcdefgh \n\t{}();xyz"[rng() % 20]);
    return s;
}

std::string flat(const editor::Snapshot_Text& t) {
    std::string s(static_cast<size_t>(t.size()), '\0');
    t.copy_to(s.data());
    return s;
}

// Grants allow allocations and then throws on each further one. Frees always go through, as
// cleanup after a failure needs them.
struct Failing_Resource final : std::pmr::memory_resource {
    int allow = 0;
    void* do_allocate(size_t n, size_t a) override {
        if (allow-- <= 0) throw std::bad_alloc();
        return std::pmr::new_delete_resource()->allocate(n, a);
    }
    void do_deallocate(void* p, size_t n, size_t a) override {
        std::pmr::new_delete_resource()->deallocate(p, n, a);
    }
    bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override {
        return this == &o;
    }
};

} // namespace

TEST(Snapshot, RoundTripsAnyText) {
    std::mt19937 rng(7);
    std::pmr::memory_resource* r = std::pmr::new_delete_resource();
    // 2048 is the largest size returned as one chunk without hashing, and 70000 exceeds the
    // longest chunk, so it must be split.
    for (size_t n :
         {size_t{0}, size_t{1}, size_t{2047}, size_t{2048}, size_t{70000}, size_t{1} << 20}) {
        std::string text = random_text(rng, n);
        editor::Snapshot_Text t;
        ASSERT_TRUE(editor::snapshot_make(text, {}, r, t));
        EXPECT_EQ(t.size(), static_cast<int64_t>(n));
        EXPECT_EQ(flat(t), text);
    }
}

TEST(Snapshot, NeighboursShareAllButTheChunksNearAnEdit) {
    std::mt19937 rng(11);
    std::pmr::memory_resource* r = std::pmr::new_delete_resource();
    std::string text = random_text(rng, 4u << 20);
    editor::Snapshot_Text first;
    ASSERT_TRUE(editor::snapshot_make(text, {}, r, first));
    // With no neighbours each chunk has one reference, so the whole text counts as unshared.
    EXPECT_EQ(first.unshared_bytes(), text.size());

    struct Case {
        const char* name;
        size_t at;
        std::string insert;
        size_t erase;
    } cases[] = {
        {"one byte inserted", 1234567, "Q", 0},
        {"one byte deleted", 3000000, "", 1},
        {"a line inserted at the start", 0, "new line\n", 0},
        {"appended at the end", text.size(), "tail", 0},
    };
    for (const Case& c : cases) {
        std::string changed = text;
        changed.erase(c.at, c.erase);
        changed.insert(c.at, c.insert);
        const editor::Snapshot_Text* neighbours[] = {&first};
        editor::Snapshot_Text second;
        ASSERT_TRUE(editor::snapshot_make(changed, neighbours, r, second));
        EXPECT_EQ(flat(second), changed) << c.name;
        // The chunks around the edit are new; everything else is the first snapshot's.
        EXPECT_LT(second.unshared_bytes(), 3u * 65536) << c.name;
    }
    // The later snapshots are gone by now; their release must have left the shared chunks alive.
    EXPECT_EQ(flat(first), text);
}

TEST(Snapshot, NoMemoryGivesAnEmptySnapshotAndLeaksNothing) {
    std::mt19937 rng(3);
    std::string text = random_text(rng, 300000);
    // With 0 the chunk list itself fails, with 1 the first chunk, and with 5 the fifth, after four
    // were stored that have to be released.
    for (int allow : {0, 1, 5, 20}) {
        Failing_Resource failing;
        failing.allow = allow;
        editor::Snapshot_Text t;
        EXPECT_FALSE(editor::snapshot_make(text, {}, &failing, t)) << allow;
        EXPECT_TRUE(t.empty());
    }
}
