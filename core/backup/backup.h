#pragma once
#include <cstdint>
#include <functional>
#include <memory_resource>
#include <string>
#include <string_view>

// Swap files: one file per edited buffer holding its whole text, so that unsaved work survives a
// crash. This package owns their folder, names and layout.
namespace backup {

// The process that wrote a swap file: its id and its start time (Linux clock ticks since boot).
// Both 0 for a file that does not say.
struct Owner {
    int64_t pid = 0;
    int64_t start = 0;
    bool operator==(const Owner&) const = default;
};
// This process, as its swap files name it.
Owner this_process();

// Home + "/.editor.backups"; empty without a home folder.
std::string swap_dir();
// The swap file of a buffer path; empty without a home folder or for an empty path.
std::string swap_path_for(std::string_view buffer_path);
// Makes the folder when missing and replaces the buffer's swap file atomically with the header
// and `text`. The folder is private (0700), the file too (0600).
// The file names `owner` as its writer.
bool write(std::string_view buffer_path, int64_t mtime, std::string_view text,
           Owner owner = this_process());
// The same with the text given in pieces: `pieces` hands each piece to `put` in order and
// answers false when a `put` did (the write failed) — so a big text is never copied whole.
using Piece_Sink = std::function<bool(std::string_view piece)>;
bool write_pieces(std::string_view buffer_path, int64_t mtime,
                  const std::function<bool(const Piece_Sink& put)>& pieces,
                  Owner owner = this_process());

enum class Read_Status : uint8_t { Ok, Missing, Unreadable, Malformed };

struct Read_Result {
    std::pmr::string body;
    int64_t mtime = 0;
    std::pmr::string header_path;
    Owner owner;
    bool ok = false;
    // Why it failed: no file at all, a file that could not be read, or one of the wrong layout.
    Read_Status status = Read_Status::Missing;
};
// Finds and parses the buffer's swap file; body and header path come from `allocator`.
Read_Result read(std::string_view buffer_path, std::pmr::memory_resource* allocator);

// The magic, path, time, owner and separator lines; the owner line ("owner=" pid, a blank, start
// time) is left out when the owner is unknown, and a file without one still parses.
std::string _build_header(std::string_view buffer_path, int64_t mtime,
                          Owner owner = this_process());

struct Parse_Result {
    std::string_view header_path; // points into the parsed bytes
    int64_t mtime = 0;
    Owner owner;
    size_t body_offset = 0;
    bool ok = false;
};
// The header path is the first line's rest, or `expected_path` when the file names it whole (a
// path holding line feeds is found only so).
Parse_Result _parse(std::string_view file, std::string_view expected_path = {});

// The 64-bit FNV-1a hash of the bytes as 16 lowercase hex digits.
std::string _hex16(std::string_view bytes);
// Every byte of "*:<>?| and every control byte below 0x20 becomes '_'.
std::string _sanitize_component(std::string_view name);

} // namespace backup
