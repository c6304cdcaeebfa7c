#pragma once
#include <atomic>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>

// The project grep: every text file under a root searched for a fixed string.
namespace grep {

// Files larger than this are not searched.
constexpr int64_t max_file_bytes = 5242880;
// A NUL among the first this many bytes of the text marks a binary file.
constexpr size_t binary_probe_bytes = 8192;
// Most directories one walk lists.
constexpr size_t max_walk_dirs = 200000;

// Reads a regular file of at most `limit` bytes into `out`. Anything else (a FIFO, a device, a
// directory, a link to one of those) is refused without blocking, and no more than the size the
// file had when opened is read.
bool _read_regular_file(const std::string& path, int64_t limit, std::pmr::string& out);

// The text of the bytes: a UTF-8 byte-order mark dropped, UTF-16 (by its mark) made UTF-8, else
// the bytes as they are. `storage` holds the converted text when there is one.
std::string_view _decode_text(std::string_view bytes, std::pmr::string& storage);

struct Grep_Result {
    std::pmr::string rows; // "path:line:  text\n", paths relative to the root
    int64_t matches = 0;
    bool interrupted = false; // `stop` was set: the rows are those of the files searched before
};

// Walks the root breadth first (hidden directories and the build and dependency directories left
// out) and lists every line of every text file that holds the pattern. A set `stop` ends the walk
// before the next file or folder.
Grep_Result build_grep(std::string_view root, std::string_view pattern,
                       std::pmr::memory_resource* allocator,
                       const std::atomic<bool>* stop = nullptr);

} // namespace grep
