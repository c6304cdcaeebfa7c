#pragma once
#include <cstdint>
#include <functional>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

// The file operations the core packages share.
namespace sysfs {

struct Dir_Entry {
    std::pmr::string name;
    bool is_dir = false; // symbolic links count as non-directories
    int64_t size = 0;
};

struct Read_File_Result {
    std::pmr::string bytes;
    bool ok = false;
};

struct Read_Dir_Result {
    std::pmr::vector<Dir_Entry> entries;
    bool ok = false;
};

// The editor opens no file above this size (exactly this size it does); it is also the cap for
// reading a file that a peer or a stored file names, where the whole file is needed.
constexpr int64_t max_open_file_bytes = int64_t{1} << 30;
// The most of such a file read to find the line it names: a line that starts further in is not
// looked up (its text and columns stay as the peer sent them).
constexpr int64_t max_line_lookup_bytes = int64_t{96} << 20;
// Such a file is read in pieces of this size only as far as the line it names.
constexpr size_t line_lookup_chunk_bytes = size_t{256} << 10;

// The whole file, in memory from `allocator`.
Read_File_Result _read_file(const std::string& path, std::pmr::memory_resource* allocator);
// Every entry but "." and "..", in the order the system lists them.
Read_Dir_Result _read_dir(const std::string& path, std::pmr::memory_resource* allocator);
// Replaces or creates the file with exactly `data`, or leaves the old file untouched.
bool write_file_atomic(const std::string& path, std::string_view data);
// The same with the bytes written by `write` to the new file's descriptor.
bool write_file_atomic_by(const std::string& path, const std::function<bool(int fd)>& write);

// The path cleaned lexically: "/" and "\\" both separate, duplicate separators, "." and ".." are
// resolved (".." never climbs above the root or a drive such as "C:"), "/" joins the result.
// A path that cleans to nothing is ".".
std::string clean_path(std::string_view path);

} // namespace sysfs
