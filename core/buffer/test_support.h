/*
 * Builds the fixtures the buffer tests run on: a rope pool over an upstream that can count or
 * refuse allocations, conversions between strings and ropes, a captured log and a ready view.
 * Test_Pool supplies the allocator that a view's rope and cursor draw on, and its destructor
 * destroys the pool, so neither may be used after that. An upstream passed to it must outlive it.
 */
#pragma once
// Helpers shared by the buffer package's tests.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory_resource>
#include <sstream>
#include <string>

#include "core/buffer/cursor.h"
#include "core/buffer/fold.h"
#include "core/buffer/pool.h"
#include "core/buffer/rope.h"
#include "core/buffer/wrap.h"
#include "core/elog/elog.h"
#include "core/elog/elog_internal.h"

namespace buffer_test {

// An upstream resource that counts what is outstanding.
class Counting_Resource final : public std::pmr::memory_resource {
  public:
    int64_t bytes = 0;
    int64_t allocations = 0;
    int64_t big_blocks = 0; // allocations of at least one pool block
    bool fail = false;

  private:
    void* do_allocate(size_t n, size_t a) override {
        // Thrown before the counters move, so a refused request leaves them balanced.
        if (fail) throw std::bad_alloc();
        bytes += int64_t(n);
        ++allocations;
        if (n >= buffer::pool_block_size) ++big_blocks;
        return std::pmr::new_delete_resource()->allocate(n, a);
    }
    void do_deallocate(void* p, size_t n, size_t a) override {
        bytes -= int64_t(n);
        --allocations;
        if (n >= buffer::pool_block_size) --big_blocks;
        std::pmr::new_delete_resource()->deallocate(p, n, a);
    }
    bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override {
        // Only the same object is equal, because memory counted here has to be returned here.
        return this == &o;
    }
};

// A pool for one test, torn down at the end.
struct Test_Pool {
    buffer::Rope_Pool pool;
    explicit Test_Pool(std::pmr::memory_resource* upstream = std::pmr::new_delete_resource()) {
        buffer::rope_pool_init(&pool, upstream);
    }
    ~Test_Pool() { buffer::rope_pool_destroy(&pool); }
    buffer::Allocator alloc() { return buffer::rope_pool_allocator(&pool); }
};

inline std::string text_of(const buffer::Rope_Node* root) {
    std::pmr::string t = buffer::rope_text(root, std::pmr::new_delete_resource());
    return std::string(t.data(), t.size());
}

inline buffer::Rope_Node* rope_from(buffer::Allocator a, std::string_view text) {
    return buffer::rope_insert(buffer::rope_create(a), 0, text, a);
}

// Sends the log to a temporary file for the life of the object.
class Log_Capture {
  public:
    Log_Capture() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array.
        char tmpl[] = "/tmp/buffer_test_log.XXXXXX";
        dir_ = mkdtemp(tmpl);
        path_ = dir_ + "/.editor.log";
        elog::_reset();
        elog::_open_at(path_, false);
    }
    ~Log_Capture() {
        elog::_reset();
        // rmdir removes only an empty directory, so the file goes first.
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    std::string text() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    int count(const std::string& what) const {
        std::string t = text();
        int n = 0;
        // Moving on by one byte counts overlapping matches: "aa" is found twice in "aaa".
        for (size_t p = t.find(what); p != std::string::npos; p = t.find(what, p + 1)) ++n;
        return n;
    }

  private:
    std::string dir_, path_;
};

// "line 0\nline 1\n..." without a final newline.
inline std::string numbered_lines(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "line " + std::to_string(i) + (i + 1 < n ? "\n" : "");
    return s;
}

// A text, its folds and a view cursor over them.
struct View {
    // Stays first: a and then root are initialized from it in declaration order, and it is
    // destroyed after the members below.
    Test_Pool tp;
    buffer::Allocator a = tp.alloc();
    buffer::Rope_Node* root;
    buffer::Fold_List folds;
    buffer::Vrows vrows;
    buffer::Cursor* c;
    explicit View(const std::string& text) : root(rope_from(a, text)) {
        c = buffer::cursor_create(a, &folds);
        c->tab_width = 4;
    }
    void set(int64_t line, int64_t col, bool normal = true) {
        // Uses the root held now, so a test that edits the rope has to store the new root first.
        buffer::cursor_set(c, root, line, col, normal);
    }
};

} // namespace buffer_test
