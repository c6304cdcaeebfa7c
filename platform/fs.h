#pragma once
#include <cstdint>
#include <functional>
#include <memory_resource>
#include <string>
#include <string_view>

// Files, folders, locks and home folders. Paths are UTF-8 with "/" separators, used as given.
namespace platform::fs {

// USERPROFILE when set and not empty, else HOME; empty when neither is set.
std::string home_dir();
// LOCALAPPDATA when set, else XDG_DATA_HOME, else ~/.local/share; empty without a home.
std::string local_app_data();

// An absolute path with "." and empty segments dropped and ".." folded into its parent (never
// above the root); "/" for nothing left. Only "/" separates: other bytes are part of the names.
std::string clean_absolute(std::string_view path);

// The one form in which an editor's file is named and compared: the path made absolute against
// the working directory and folded as the system walks it when it opens the file. "." and empty
// parts go; a ".." leaves the folder the part before it reached, so after a link it leaves the
// link's target (which is read); other links are kept as written, so an absolute name that is
// already clean keeps its bytes, and a part that does not exist yet folds without asking. Empty for
// an empty path, or for a relative one when the working directory is unknown.
std::string file_identity(std::string_view path);
// The identity with every link resolved, where a name made by another program (a debugger's
// source path) must meet the user's: the deepest existing folder resolved, the rest kept. The
// identity itself when nothing resolves.
std::string resolved_identity(std::string_view path);

// What answers "is this file already open?" for one name asked of many: its identity, and the
// file itself (device and inode) where it exists, else its resolved identity.
struct File_Key {
    std::string identity; // empty: the name reaches no file
    bool exists = false;
    uint64_t device = 0, inode = 0;
    std::string resolved; // only when it does not exist
};
File_Key file_key(std::string_view path);
// Whether `other` reaches the file of `key`: an equal identity; where both exist, one device and
// inode (a linked folder, a hard link); where neither does, equal resolved identities.
bool same_file(const File_Key& key, std::string_view other);
bool same_file(std::string_view a, std::string_view b);

bool exists(const std::string& path);
bool is_directory(const std::string& path);
// A regular file, or a link that ends at one.
bool is_regular_file(const std::string& path);

// The whole of a file the user named into `out` (whose allocator the caller chose), with the
// checks of read_named_file and no size cap. False when it is refused or cannot be read; `out` is
// then empty.
bool read_file(const std::string& path, std::pmr::string& out);

// Reading a file the user opens. Only a regular file is read, and never more than the size found
// before reading (a FIFO, a device or a link to one is refused without blocking).
enum class Read_Error { None, Open_Failed, Not_Regular, Too_Large, No_Memory, Read_Failed };
struct Regular_File {
    Read_Error error = Read_Error::None;
    char* data = nullptr; // from `alloc`; the caller frees it (also when a read failed: nullptr)
    int64_t size = 0;
    int64_t mtime = 0; // last write, in 100 ns units since 1601 (0 when unknown)
};
// `alloc` gives a buffer of at least the given size (never below 1) or nullptr; `release` frees it.
Regular_File read_regular_file(const std::string& path, int64_t max_size, void* (*alloc)(size_t),
                               void (*release)(void*));
// The same checks, the bytes handed to `each` piece by piece through one buffer of `piece_size`
// bytes (a big file never lies in memory twice). `admit` (when set) sees the size first and may
// refuse it (No_Memory). The result has no data; `size` is the bytes read.
struct Piece_Reader {
    size_t piece_size = size_t{1} << 20;
    void* (*alloc)(size_t) = nullptr;
    void (*release)(void*) = nullptr;
    std::function<bool(int64_t size)> admit;
    std::function<void(std::string_view piece)> each;
};
Regular_File read_regular_file_in_pieces(const std::string& path, int64_t max_size,
                                         const Piece_Reader& reader);
// Reading a file that anything but the user's own typing names: a peer, a repository, a stored
// file. Only a regular file (or a link that ends at one) is opened and read, without blocking: a
// FIFO, a device, a folder or a link to one is Not_Regular before anything waits on it. More than
// `max_size` bytes is Too_Large. `out` (whose allocator the caller chose) is empty unless None.
Read_Error read_named_file(const std::string& path, int64_t max_size, std::pmr::string& out);
// The same checks, for a caller that needs one line of the file or a few (the line a peer
// names), read only as far as that line: the file is read from its start in chunks of `chunk`
// bytes as the lines asked for need, never more than `max_bytes` bytes in all, so a line near the
// start costs one chunk however large the file is. Of what was read, only the bytes from the line
// last reached on are kept once they pass a chunk (a small file is kept whole); a line before them
// is read again from the start of the file, as is one before a line passed that was longer than a
// chunk (such a line is not kept unless asked for). A hole of a sparse file on the way to a line
// is passed without reading it.
struct Named_Lines {
    Read_Error error = Read_Error::None; // from open_named_lines, or a read that failed since
    int64_t bytes_read = 0;              // of the file, so far (the holes passed included)
    int64_t holes_passed = 0; // bytes of holes in a sparse file passed on the way, never read
    bool cut = false; // `max_bytes` were read before the end: a line that ends past them is not had

    explicit Named_Lines(std::pmr::memory_resource* resource = std::pmr::get_default_resource())
        : held(resource) {}
    ~Named_Lines();
    Named_Lines(const Named_Lines&) = delete;
    Named_Lines& operator=(const Named_Lines&) = delete;

    int fd = -1;
    int64_t max_bytes = 0;
    size_t chunk = 0;
    bool ended = false;
    std::pmr::string held; // bytes of the file from a line's start on
    int64_t held_line = 0; // the number of the line that starts `held`; -1: none does
    size_t at = 0;         // the start of line `line` in `held`
    int64_t line = 0;
    size_t scanned = 0; // no line feed lies in held[at, scanned)
};
Read_Error open_named_lines(Named_Lines& lines, const std::string& path, int64_t max_bytes,
                            size_t chunk);
// Line `n` (0-based) of the file without its line feed (a CR before it is kept), viewing the
// reader's bytes until its next call. False past the file's last line, for a line that does not
// end within `max_bytes`, and when the file is not open or cannot be read. A caller that needs
// only the start of the line names how much as `head`: a longer line then gives only those bytes
// (and `*whole` false), and is neither held nor read further than that.
bool named_line(Named_Lines& lines, int64_t n, std::string_view& out, size_t head = SIZE_MAX,
                bool* whole = nullptr);
// The error as the user reads it ("not a regular file", "too large", ...); empty for None.
std::string_view read_error_text(Read_Error error);
// The last-write time in 100 ns units since 1601, 0 when the file cannot be read.
int64_t file_mtime(const std::string& path);
// The same for a regular file (or a link that ends at one) only; 0 for anything else.
int64_t regular_file_mtime(const std::string& path);

struct Dir_Entry_View {
    std::string_view name;
    bool is_dir = false; // symbolic links count as non-directories
    int64_t size = 0;
};
// Calls `each` for every entry but "." and "..", in the order the system lists them.
// False when the folder cannot be opened or the listing fails part-way.
bool read_dir(const std::string& path, const std::function<void(const Dir_Entry_View&)>& each);
// The same without sizes: the kind comes from the listing itself where the file system gives it,
// so a large tree is listed without one stat per entry. `each` is a plain function and its data.
bool read_dir_kinds(const std::string& path, void (*each)(void* data, const Dir_Entry_View& entry),
                    void* data);

// Reads a file that only this user controls: a regular file owned by the effective user that
// neither group nor others may write, opened without blocking. The checks are made on the open
// file itself. More than `max_size` bytes is Too_Large, and nothing is kept.
enum class Own_Read { Ok, Missing, Not_Own, Failed, Too_Large, Link };
Own_Read read_own_file(const std::string& path, int64_t max_size, std::pmr::string& out);
// The same checks without reading: Ok, Missing or Not_Own (Failed when it cannot be examined).
Own_Read own_file_state(const std::string& path);
// The same two for a file the editor keeps in a folder that others may fill (a repository's
// project file): the entry at `path` itself is judged and read, never what a link there names. A
// link is Link when this user made it (a repository checked out), Not_Own when another user did.
Own_Read own_entry_state(const std::string& path);
Own_Read read_own_entry(const std::string& path, int64_t max_size, std::pmr::string& out);

// Replaces or creates `path` with exactly `data`, or leaves the old file untouched.
// The new bytes go to a temporary file "<path>.<tid>.tmp" beside the target (created exclusively,
// never through a link; a fresh name when taken), are flushed, and are renamed over the target;
// the target's mode is kept, a new file is private (0600). A symbolic link is written through.
bool replace_file_atomic(const std::string& path, std::string_view data, int64_t thread_id);
// The same with the new bytes written by `write` to the temporary file's descriptor; false from
// it leaves the old file untouched.
bool replace_file_atomic_by(const std::string& path, int64_t thread_id,
                            const std::function<bool(int fd)>& write);
// Writing a file the editor writes on its own (not one the user named): the same replace, never
// through a link. Whatever is at `path` but a folder (a symbolic link, a FIFO, a device node) is
// itself replaced by the new file and what it named is left untouched; only a regular file there
// hands its mode on.
bool replace_own_file(const std::string& path, std::string_view data, int64_t thread_id);
bool replace_own_file_by(const std::string& path, int64_t thread_id,
                         const std::function<bool(int fd)>& write);

// How a save of a user's file ended.
enum class Save_Result {
    Ok,
    Failed,           // nothing changed (a folder, no room, a failed write of the new file)
    Not_Permitted,    // the user may not write the file, or create it in its folder
    No_Copy,          // it must be written in place, and no copy of the old bytes could be kept
    Failed_Copy_Kept, // the write in place failed; the old bytes are in `aside`
};
struct Save_Outcome {
    Save_Result result = Save_Result::Failed;
    std::string aside;
};

// Writes `data` as the file at `path` (through a symbolic link) the way its user expects: only
// when the user may write it; a new file gets 0666 less the umask; an existing one keeps its mode,
// owner, group and hard links. It is replaced atomically (as replace_file_atomic) when that keeps
// all of them; otherwise it is overwritten in place after a copy of its old bytes was written to
// the first free name of `aside_base`, `aside_base`.2, ... (none given: not saved), and that copy
// is removed once the new bytes are in.
Save_Outcome save_file(const std::string& path, std::string_view data,
                       const std::string& aside_base, int64_t thread_id);

// Opens (creating when missing, 0600) and locks `path` exclusively, waiting until granted.
// Returns the descriptor, or -1 when the file cannot be opened or locked.
int lock_exclusive(const std::string& path);
void unlock_and_close(int fd);

// Opens `path` for appending, creating it when missing (0600). -1 on failure.
int open_append(const std::string& path);
// Opens `path` for writing from empty, creating it when missing (0600); a symbolic link at
// `path` is not followed (-1, errno ELOOP). -1 on failure.
int open_truncate_nofollow(const std::string& path);
// Makes a new folder readable only by its owner (0700) under `parent`, named `prefix` and six
// random characters; its path, or empty (errno set) when none could be made.
std::string make_temp_dir(const std::string& parent, std::string_view prefix);
int64_t file_size(int fd);
// Writes every byte, retrying short writes. False on an error.
bool write_all(int fd, std::string_view data);
// Makes `fd` the process's standard error.
bool make_stderr(int fd);
void close_fd(int fd);
bool remove_file(const std::string& path);
bool rename_file(const std::string& from, const std::string& to);
// The same, but false (nothing moved) when something is already at `to`. Where the file system
// cannot rename without replacing, a file or link is moved by a hard link and an unlink; a folder
// is then not moved at all.
bool rename_no_replace(const std::string& from, const std::string& to);
// That move by a hard link and an unlink (false for a folder, or when `to` is taken).
bool _link_then_unlink(const std::string& from, const std::string& to);
// Creates the folder and every missing parent (0777 less the umask). True when the path is a
// folder afterwards.
bool make_dirs(const std::string& path);
// Creates an empty file that must not exist yet (0666 less the umask), never through a link.
enum class Create_Result { Created, Exists, Failed };
Create_Result create_new_file(const std::string& path);
// Removes an empty folder.
bool remove_dir(const std::string& path);
// Whether the folder lists at least one entry; false also when it cannot be opened.
bool dir_has_entries(const std::string& path);
// Removes the entry and, for a folder, everything below it. Links are removed, never followed.
// A path that is not there counts as removed.
bool remove_tree(const std::string& path);
// Creates one folder level readable only by its owner (0700). An existing folder that we own is
// narrowed to 0700 (one reached through a symbolic link is used as it is). False when it neither
// exists nor could be made.
bool make_private_dir(const std::string& path);
// Narrows an existing file to owner read and write (0600). False when it cannot be changed.
bool make_private_file(const std::string& path);

} // namespace platform::fs
