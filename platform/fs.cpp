#include "platform/fs.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <vector>

namespace platform::fs {

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string parent_dir(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Opens the temporary file exclusively: never follows a link planted under its name, and takes
// a fresh name when one is already there.
int create_temp(const std::string& path, int64_t thread_id, std::string& temp, mode_t mode = 0600) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[64];
        if (attempt == 0)
            std::snprintf(suffix, sizeof suffix, ".%lld.tmp", static_cast<long long>(thread_id));
        else
            std::snprintf(suffix, sizeof suffix, ".%lld.%d.tmp", static_cast<long long>(thread_id),
                          attempt);
        temp = path + suffix;
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        if (errno != EEXIST) return -1;
    }
    return -1;
}

} // namespace

std::string home_dir() {
    std::string h = env("USERPROFILE");
    if (!h.empty()) return h;
    return env("HOME");
}

std::string local_app_data() {
    std::string v = env("LOCALAPPDATA");
    if (!v.empty()) return v;
    v = env("XDG_DATA_HOME");
    if (!v.empty()) return v;
    std::string home = home_dir();
    if (home.empty()) return {};
    return home + "/.local/share";
}

std::string clean_absolute(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (std::string_view part : parts) {
        out += '/';
        out += part;
    }
    return out.empty() ? "/" : out;
}

namespace {

// The absolute path folded as the kernel walks it: a ".." after a link leaves the link's target,
// not the folder the link is in, so the link is read first; every other part is kept as written.
// A part that does not exist (a file not written yet) is folded lexically, and so is a name the
// system could not open at all (too long, or holding a NUL), without asking it.
std::string fold_as_opened(std::string_view absolute) {
    const bool ask = absolute.size() < PATH_MAX && absolute.find('\0') == std::string_view::npos;
    std::string out;            // the parts so far, each after a "/"
    std::vector<size_t> starts; // where each part's "/" is in `out`
    std::string rest(absolute);
    size_t at = 0;
    int links = 0;
    while (at < rest.size()) {
        size_t slash = rest.find('/', at);
        std::string_view part(rest.data() + at,
                              (slash == std::string::npos ? rest.size() : slash) - at);
        at = slash == std::string::npos ? rest.size() : slash + 1;
        if (part.empty() || part == ".") continue;
        if (part != "..") {
            starts.push_back(out.size());
            out += '/';
            out += part;
            continue;
        }
        if (starts.empty()) continue;
        char target[PATH_MAX];
        ssize_t n = ask && links < 40 && out.size() < PATH_MAX
                        ? ::readlink(out.c_str(), target, sizeof target)
                        : -1;
        out.resize(starts.back());
        starts.pop_back();
        if (n <= 0 || n >= static_cast<ssize_t>(sizeof target)) continue;
        // The link's target takes its place, and the ".." is walked again from there.
        ++links;
        if (target[0] == '/') {
            out.clear();
            starts.clear();
        }
        std::string next(target, static_cast<size_t>(n));
        next += "/..";
        if (at < rest.size()) {
            next += '/';
            next.append(rest, at);
        }
        rest = std::move(next);
        at = 0;
    }
    return out.empty() ? "/" : out;
}

} // namespace

std::string file_identity(std::string_view path) {
    if (path.empty()) return {};
    if (path.front() == '/') return fold_as_opened(path);
    std::string joined(PATH_MAX, '\0');
    if (!::getcwd(joined.data(), joined.size()) || joined[0] != '/') return {};
    joined.resize(std::char_traits<char>::length(joined.c_str()));
    joined += '/';
    joined.append(path);
    return fold_as_opened(joined);
}

std::string resolved_identity(std::string_view path) {
    std::string id = file_identity(path);
    if (id.empty()) return id;
    // The longest prefix that resolves; what follows it (a file not written yet) is kept.
    for (size_t cut = id.size(); cut != std::string::npos && cut > 0;
         cut = id.rfind('/', cut - 1)) {
        std::string head = id.substr(0, cut);
        char resolved[PATH_MAX];
        if (!::realpath(head.c_str(), resolved)) continue;
        std::string out(resolved);
        std::string_view rest = std::string_view(id).substr(cut);
        if (out == "/" && !rest.empty()) out.clear();
        out.append(rest);
        return out;
    }
    return id;
}

File_Key file_key(std::string_view path) {
    File_Key key;
    if (path.empty()) return key;
    key.identity = file_identity(path);
    if (key.identity.empty()) return key;
    struct stat st {};
    if (::stat(key.identity.c_str(), &st) == 0) {
        key.exists = true;
        key.device = static_cast<uint64_t>(st.st_dev);
        key.inode = static_cast<uint64_t>(st.st_ino);
    } else {
        key.resolved = resolved_identity(key.identity);
    }
    return key;
}

bool same_file(const File_Key& key, std::string_view other) {
    if (key.identity.empty() || other.empty()) return false;
    std::string id = file_identity(other);
    if (id.empty()) return false;
    if (id == key.identity) return true;
    struct stat st {};
    bool exists = ::stat(id.c_str(), &st) == 0;
    if (exists != key.exists) return false;
    if (exists)
        return static_cast<uint64_t>(st.st_dev) == key.device &&
               static_cast<uint64_t>(st.st_ino) == key.inode;
    return resolved_identity(id) == key.resolved;
}

bool same_file(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) return false;
    return same_file(file_key(a), b);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool read_file(const std::string& path, std::pmr::string& out) {
    return read_named_file(path, INT64_MAX, out) == Read_Error::None;
}

namespace {

constexpr int64_t filetime_unix_epoch = 116444736000000000LL;

int64_t filetime_of(const struct stat& st) {
    return filetime_unix_epoch + static_cast<int64_t>(st.st_mtim.tv_sec) * 10000000 +
           static_cast<int64_t>(st.st_mtim.tv_nsec) / 100;
}

} // namespace

namespace {

// Opens the path for reading and checks what it is: a regular file of at most `max_size` bytes.
// Returns the descriptor, or -1 with `r.error` set.
int open_regular(const std::string& path, int64_t max_size, Regular_File& r) {
    // A device is never opened: opening one can wait or act by itself (a tape, a terminal).
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
        r.error = Read_Error::Open_Failed;
        return -1;
    }
    if (!S_ISREG(named.st_mode)) {
        r.error = Read_Error::Not_Regular;
        return -1;
    }
    // Non-blocking so that a FIFO put in the file's place since returns at once; fstat then
    // refuses it.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        r.error = Read_Error::Open_Failed;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        r.error = Read_Error::Open_Failed;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        r.error = Read_Error::Not_Regular;
        return -1;
    }
    r.mtime = filetime_of(st);
    int64_t size = static_cast<int64_t>(st.st_size);
    if (size < 0 || size > max_size) {
        ::close(fd);
        r.error = size < 0 ? Read_Error::Read_Failed : Read_Error::Too_Large;
        return -1;
    }
    r.size = size;
    return fd;
}

// Exactly `n` bytes; false on an error or an early end (the file shrank).
bool read_exactly(int fd, char* buf, int64_t n) {
    int64_t got = 0;
    while (got < n) {
        size_t want = static_cast<size_t>(n - got);
        if (want > (size_t{1} << 30)) want = size_t{1} << 30;
        ssize_t k = ::read(fd, buf + got, want);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        got += k;
    }
    return true;
}

} // namespace

Regular_File read_regular_file(const std::string& path, int64_t max_size, void* (*alloc)(size_t),
                               void (*release)(void*)) {
    Regular_File r;
    int fd = open_regular(path, max_size, r);
    if (fd < 0) return r;
    int64_t size = r.size;
    r.size = 0;
    char* buf = static_cast<char*>(alloc(static_cast<size_t>(size > 0 ? size : 1)));
    if (!buf) {
        ::close(fd);
        r.error = Read_Error::No_Memory;
        return r;
    }
    if (!read_exactly(fd, buf, size)) {
        release(buf);
        ::close(fd);
        r.error = Read_Error::Read_Failed;
        return r;
    }
    ::close(fd);
    r.data = buf;
    r.size = size;
    return r;
}

Regular_File read_regular_file_in_pieces(const std::string& path, int64_t max_size,
                                         const Piece_Reader& reader) {
    Regular_File r;
    int fd = open_regular(path, max_size, r);
    if (fd < 0) return r;
    int64_t size = r.size;
    size_t piece = reader.piece_size > 0 ? reader.piece_size : 1;
    if (static_cast<int64_t>(piece) > size) piece = static_cast<size_t>(size > 0 ? size : 1);
    char* buf = nullptr;
    if ((reader.admit && !reader.admit(size)) || !(buf = static_cast<char*>(reader.alloc(piece)))) {
        ::close(fd);
        r.size = 0;
        r.error = Read_Error::No_Memory;
        return r;
    }
    for (int64_t done = 0; done < size;) {
        int64_t n = std::min<int64_t>(static_cast<int64_t>(piece), size - done);
        if (!read_exactly(fd, buf, n)) {
            reader.release(buf);
            ::close(fd);
            r.size = 0;
            r.error = Read_Error::Read_Failed;
            return r;
        }
        reader.each(std::string_view(buf, static_cast<size_t>(n)));
        done += n;
    }
    reader.release(buf);
    ::close(fd);
    return r;
}

namespace {

// Reads the opened file to its end into `out`: past `max_size` bytes the read fails (Too_Large).
Read_Error read_open_file(int fd, int64_t size, int64_t max_size, std::pmr::string& out) {
    Read_Error error = Read_Error::None;
    try {
        out.reserve(static_cast<size_t>(std::min(size, max_size)));
        char chunk[65536];
        for (;;) {
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = Read_Error::Read_Failed;
                break;
            }
            if (n == 0) break;
            if (static_cast<int64_t>(out.size()) + n > max_size) {
                error = Read_Error::Too_Large;
                break;
            }
            out.append(chunk, static_cast<size_t>(n));
        }
    } catch (const std::bad_alloc&) {
        error = Read_Error::No_Memory;
    }
    ::close(fd);
    if (error != Read_Error::None) {
        out.clear();
        out.shrink_to_fit();
    }
    return error;
}

} // namespace

Read_Error read_named_file(const std::string& path, int64_t max_size, std::pmr::string& out) {
    out.clear();
    Regular_File r;
    int fd = open_regular(path, max_size, r);
    if (fd < 0) return r.error;
    // Read to the end rather than to the size seen when opened: a file that grows meanwhile still
    // stops at the cap, one that reports no size (a kernel file) still gives its bytes.
    return read_open_file(fd, r.size, max_size, out);
}

Named_Lines::~Named_Lines() {
    if (fd >= 0) ::close(fd);
}

namespace {

void start_over(Named_Lines& r) {
    r.held.clear();
    r.held_line = r.line = 0;
    r.at = r.scanned = 0;
    r.bytes_read = r.holes_passed = 0;
    r.cut = r.ended = false;
}

// Passes a hole of the file at the read position (it holds no line feed) without reading it,
// for a line nobody asked for: a sparse file costs its data, not its size. False when the
// reading is over (the cap or the end reached).
bool pass_hole(Named_Lines& r) {
    const off_t from = off_t(r.bytes_read);
    off_t data = ::lseek(r.fd, from, SEEK_DATA), to = from;
    if (data > from) {
        to = data;
    } else if (data < 0 && errno == ENXIO) {
        // Nothing but a hole up to the end.
        struct stat st {};
        if (::fstat(r.fd, &st) == 0 && st.st_size > from) to = st.st_size;
    }
    if (to == from) return true;
    r.held.clear();
    r.at = r.scanned = 0;
    r.held_line = -1;
    if (int64_t(to) >= r.max_bytes) {
        r.holes_passed += r.max_bytes - r.bytes_read;
        r.bytes_read = r.max_bytes;
        r.cut = true;
        return false;
    }
    r.holes_passed += int64_t(to) - r.bytes_read;
    r.bytes_read = int64_t(to);
    if (data < 0) {
        r.ended = true;
        return false;
    }
    if (::lseek(r.fd, to, SEEK_SET) != to) {
        r.error = Read_Error::Read_Failed;
        return false;
    }
    return true;
}

// Reads the next chunk onto the held bytes, first dropping the lines passed once they fill a
// chunk, and a line on the way to line `n` once it does; false when nothing more can come.
bool read_more(Named_Lines& r, int64_t n) {
    if (r.fd < 0 || r.ended || r.cut) return false;
    if (r.line < n && r.scanned == r.held.size() && r.held.size() >= r.chunk) {
        // Nobody asked for this line: only its end is looked for. What is held no longer starts
        // a line, so a line before is read again from the start.
        r.held.clear();
        r.at = r.scanned = 0;
        r.held_line = -1;
    } else if (r.at >= r.chunk) {
        r.held.erase(0, r.at);
        r.scanned -= r.at;
        r.at = 0;
        r.held_line = r.line;
    }
    if (r.line < n && r.scanned == r.held.size() && !pass_hole(r)) return false;
    size_t want =
        static_cast<size_t>(std::min<int64_t>(int64_t(r.chunk), r.max_bytes - r.bytes_read));
    if (want == 0) {
        r.cut = true;
        return false;
    }
    size_t old = r.held.size();
    try {
        r.held.resize(old + want);
    } catch (const std::bad_alloc&) {
        r.held.resize(old);
        r.error = Read_Error::No_Memory;
        return false;
    }
    ssize_t got;
    do got = ::read(r.fd, r.held.data() + old, want);
    while (got < 0 && errno == EINTR);
    r.held.resize(old + static_cast<size_t>(got > 0 ? got : 0));
    if (got < 0) {
        r.error = Read_Error::Read_Failed;
        return false;
    }
    if (got == 0) {
        r.ended = true;
        return false;
    }
    r.bytes_read += got;
    if (r.bytes_read == r.max_bytes) r.cut = true;
    return true;
}

} // namespace

Read_Error open_named_lines(Named_Lines& r, const std::string& path, int64_t max_bytes,
                            size_t chunk) {
    if (r.fd >= 0) ::close(r.fd);
    r.fd = -1;
    start_over(r);
    r.max_bytes = std::max<int64_t>(max_bytes, 0);
    r.chunk = std::max<size_t>(chunk, 1);
    Regular_File f;
    r.fd = open_regular(path, std::numeric_limits<int64_t>::max(), f);
    r.error = f.error;
    return r.error;
}

bool named_line(Named_Lines& r, int64_t n, std::string_view& out, size_t head, bool* whole) {
    if (r.fd < 0 || r.error != Read_Error::None || n < 0) return false;
    if (n < r.line) {
        if (r.held_line >= 0 && n >= r.held_line) {
            r.at = r.scanned = 0;
            r.line = r.held_line;
        } else if (::lseek(r.fd, 0, SEEK_SET) == 0) {
            start_over(r);
        } else {
            r.error = Read_Error::Read_Failed;
            return false;
        }
    }
    for (;;) {
        size_t nl = r.held.find('\n', r.scanned);
        while (nl != std::string::npos && r.line < n) {
            r.at = r.scanned = nl + 1;
            ++r.line;
            nl = r.held.find('\n', r.scanned);
        }
        if (nl == std::string::npos) r.scanned = r.held.size();
        size_t end = nl != std::string::npos ? nl : r.held.size();
        if (r.line == n && (nl != std::string::npos || end - r.at > head)) {
            out = std::string_view(r.held).substr(r.at, std::min(end - r.at, head));
            if (whole) *whole = end - r.at <= head;
            return true;
        }
        if (!read_more(r, n)) break;
    }
    // The last line has no line feed: it is had when the file ended, not when the cap cut it.
    if (r.error != Read_Error::None || !r.ended || r.line != n) return false;
    out = std::string_view(r.held).substr(r.at, std::min(r.held.size() - r.at, head));
    if (whole) *whole = r.held.size() - r.at <= head;
    return true;
}

std::string_view read_error_text(Read_Error error) {
    switch (error) {
    case Read_Error::None: return {};
    case Read_Error::Open_Failed: return "cannot be opened";
    case Read_Error::Not_Regular: return "not a regular file";
    case Read_Error::Too_Large: return "too large";
    case Read_Error::No_Memory: return "not enough memory";
    case Read_Error::Read_Failed: return "cannot be read";
    }
    return "cannot be read";
}

int64_t file_mtime(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return filetime_of(st);
}

int64_t regular_file_mtime(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return filetime_of(st);
}

namespace {

// Lists the entries but "." and ".."; `with_sizes` asks each entry's status, otherwise only an
// entry whose kind the listing does not give is asked.
template <class F> bool list_entries(const std::string& path, bool with_sizes, F each) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return false;
    int dfd = ::dirfd(dir);
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e) break;
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        Dir_Entry_View v;
        v.name = n;
        if (with_sizes || e->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(dfd, n, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                v.is_dir = S_ISDIR(st.st_mode);
                v.size = with_sizes ? static_cast<int64_t>(st.st_size) : 0;
            }
        } else {
            v.is_dir = e->d_type == DT_DIR;
        }
        each(v);
    }
    bool ok = errno == 0;
    ::closedir(dir);
    return ok;
}

} // namespace

bool read_dir(const std::string& path, const std::function<void(const Dir_Entry_View&)>& each) {
    return list_entries(path, true, each);
}

bool read_dir_kinds(const std::string& path, void (*each)(void* data, const Dir_Entry_View& entry),
                    void* data) {
    return list_entries(path, false, [&](const Dir_Entry_View& v) { each(data, v); });
}

namespace {

Own_Read own_state_of(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return Own_Read::Not_Own;
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) return Own_Read::Not_Own;
    return Own_Read::Ok;
}

} // namespace

Own_Read own_file_state(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? Own_Read::Missing : Own_Read::Failed;
    return own_state_of(st);
}

namespace {

// Reads the open file when it passes `own_state_of`; closes it.
Own_Read read_own_open(int fd, int64_t max_size, std::pmr::string& out) {
    struct stat st {};
    Own_Read state = ::fstat(fd, &st) == 0 ? own_state_of(st) : Own_Read::Failed;
    if (state == Own_Read::Ok && st.st_size > max_size) state = Own_Read::Too_Large;
    if (state == Own_Read::Ok) {
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n == 0) break;
            if (n < 0 && errno == EINTR) continue;
            if (n > 0 && static_cast<int64_t>(out.size()) + n > max_size)
                state = Own_Read::Too_Large;
            if (n < 0) state = Own_Read::Failed;
            if (state != Own_Read::Ok) {
                out.clear();
                break;
            }
            out.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return state;
}

} // namespace

Own_Read read_own_file(const std::string& path, int64_t max_size, std::pmr::string& out) {
    out.clear();
    // Looked at before it is opened: a device is never opened (see open_regular).
    if (Own_Read named = own_file_state(path); named != Own_Read::Ok) return named;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno == ENOENT ? Own_Read::Missing : Own_Read::Failed;
    return read_own_open(fd, max_size, out);
}

Own_Read own_entry_state(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? Own_Read::Missing : Own_Read::Failed;
    if (S_ISLNK(st.st_mode)) return st.st_uid == ::geteuid() ? Own_Read::Link : Own_Read::Not_Own;
    return own_state_of(st);
}

Own_Read read_own_entry(const std::string& path, int64_t max_size, std::pmr::string& out) {
    out.clear();
    if (Own_Read named = own_entry_state(path); named != Own_Read::Ok) return named;
    // A link put in its place since the look is not followed either.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT  ? Own_Read::Missing
               : errno == ELOOP ? Own_Read::Link
                                : Own_Read::Failed;
    return read_own_open(fd, max_size, out);
}

bool replace_file_atomic(const std::string& path, std::string_view data, int64_t thread_id) {
    return replace_file_atomic_by(path, thread_id, [data](int fd) { return write_all(fd, data); });
}

namespace {

// Writes the new bytes beside `target` and renames them over it; `old` (when set) is the file
// replaced, whose mode and owner the new one takes.
bool replace_entry(const std::string& target, const struct stat* old, int64_t thread_id,
                   const std::function<bool(int fd)>& write) {
    std::string temp;
    int fd = create_temp(target, thread_id, temp);
    if (fd < 0) return false;
    bool ok = true;
    if (old) {
        ok = ::fchmod(fd, old->st_mode & 07777) == 0;
        if (ok && ::fchown(fd, old->st_uid, old->st_gid) != 0) {
            // Keeping the owner needs privileges we may not have; the mode was kept.
        }
    }
    ok = ok && write(fd);
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    int dfd = ::open(parent_dir(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd); // the rename is done; a folder that cannot be synced changes nothing
        ::close(dfd);
    }
    return true;
}

} // namespace

bool replace_file_atomic_by(const std::string& path, int64_t thread_id,
                            const std::function<bool(int fd)>& write) {
    std::string target = path;
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved)) target = resolved;
    }
    struct stat old {};
    bool had_target = ::stat(target.c_str(), &old) == 0;
    if (had_target && !S_ISREG(old.st_mode)) return false;
    return replace_entry(target, had_target ? &old : nullptr, thread_id, write);
}

bool replace_own_file(const std::string& path, std::string_view data, int64_t thread_id) {
    return replace_own_file_by(path, thread_id, [data](int fd) { return write_all(fd, data); });
}

bool replace_own_file_by(const std::string& path, int64_t thread_id,
                         const std::function<bool(int fd)>& write) {
    struct stat old {};
    bool had = ::lstat(path.c_str(), &old) == 0;
    if (had && S_ISDIR(old.st_mode)) return false;
    // Only a regular file hands its mode on; what a link, a FIFO or a device node named is left
    // alone and the entry itself is replaced.
    return replace_entry(path, had && S_ISREG(old.st_mode) ? &old : nullptr, thread_id, write);
}

namespace {

// The target of a save: the file a symbolic link names, else the path itself.
std::string save_target(const std::string& path) {
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved)) return resolved;
    }
    return path;
}

bool may(const std::string& path, int how) {
    return ::faccessat(AT_FDCWD, path.c_str(), how, AT_EACCESS) == 0;
}

void sync_dir(const std::string& dir) {
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd); // the rename is done; a folder that cannot be synced changes nothing
        ::close(dfd);
    }
}

// A new file, or a replacement that keeps the old one's mode, owner and group, made beside the
// target and renamed over it. False with `owner_kept` false when the owner or group could not be
// given to the new file (nothing was changed then).
bool save_by_rename(const std::string& target, std::string_view data, int64_t thread_id,
                    const struct stat* old, bool& owner_kept) {
    owner_kept = true;
    std::string temp;
    // A new file gets what the umask leaves of read and write for all.
    int fd = create_temp(target, thread_id, temp, old ? 0600 : 0666);
    if (fd < 0) return false;
    bool ok = true;
    if (old) {
        owner_kept = ::fchown(fd, old->st_uid, old->st_gid) == 0;
        ok = owner_kept && ::fchmod(fd, old->st_mode & 07777) == 0;
    }
    ok = ok && write_all(fd, data);
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    sync_dir(parent_dir(target));
    return true;
}

// Over the old bytes in the same file (its inode, links, owner and mode stay), after a copy of
// them was put aside; the copy goes once the new bytes are safely in.
Save_Outcome save_in_place(const std::string& target, std::string_view data,
                           const std::string& aside_base, int64_t thread_id) {
    Save_Outcome out;
    std::pmr::string old;
    if (aside_base.empty() || !read_file(target, old)) {
        out.result = Save_Result::No_Copy;
        return out;
    }
    for (int n = 1; n <= 1000 && out.aside.empty(); ++n) {
        std::string name = aside_base;
        if (n > 1) {
            name += '.';
            name += std::to_string(n);
        }
        if (!exists(name)) out.aside = name; // an earlier copy may be the only good one
    }
    if (out.aside.empty() || !replace_file_atomic(out.aside, old, thread_id)) {
        out.aside.clear();
        out.result = Save_Result::No_Copy;
        return out;
    }
    int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    bool ok = fd >= 0 && write_all(fd, data) && ::ftruncate(fd, off_t(data.size())) == 0 &&
              ::fsync(fd) == 0;
    if (fd >= 0) ok = (::close(fd) == 0) && ok;
    if (!ok) {
        out.result = Save_Result::Failed_Copy_Kept;
        return out;
    }
    ::unlink(out.aside.c_str());
    out.aside.clear();
    out.result = Save_Result::Ok;
    return out;
}

} // namespace

Save_Outcome save_file(const std::string& path, std::string_view data,
                       const std::string& aside_base, int64_t thread_id) {
    Save_Outcome out;
    std::string target = save_target(path);
    std::string dir = parent_dir(target);
    bool dir_writable = may(dir, W_OK | X_OK);
    struct stat old {};
    if (::stat(target.c_str(), &old) != 0) {
        int err = errno;
        if (err != ENOENT || !dir_writable) {
            bool refused = err == EACCES || (err == ENOENT && is_directory(dir));
            out.result = refused ? Save_Result::Not_Permitted : Save_Result::Failed;
            return out;
        }
        bool owner_kept = true;
        out.result = save_by_rename(target, data, thread_id, nullptr, owner_kept)
                         ? Save_Result::Ok
                         : Save_Result::Failed;
        return out;
    }
    if (!S_ISREG(old.st_mode)) return out; // Failed
    if (!may(target, W_OK)) {
        out.result = Save_Result::Not_Permitted;
        return out;
    }
    // A new file in the old one's place would split it from its other names, or, when its
    // owner or group cannot be given away, hand it to whoever saves it.
    if (dir_writable && old.st_nlink == 1) {
        bool owner_kept = true;
        if (save_by_rename(target, data, thread_id, &old, owner_kept)) {
            out.result = Save_Result::Ok;
            return out;
        }
        if (owner_kept) return out; // Failed, the old file untouched
    }
    return save_in_place(target, data, aside_base, thread_id);
}

int lock_exclusive(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

void unlock_and_close(int fd) {
    if (fd < 0) return;
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

int open_append(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

int open_truncate_nofollow(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
}

std::string make_temp_dir(const std::string& parent, std::string_view prefix) {
    std::string name = parent;
    if (!name.empty() && name.back() != '/') name += '/';
    name += prefix;
    name += "XXXXXX";
    if (!::mkdtemp(name.data())) return {};
    return name;
}

int64_t file_size(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return 0;
    return static_cast<int64_t>(st.st_size);
}

bool write_all(int fd, std::string_view data) {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        // One write moves at most about 2 GiB on Linux; loop until everything is out.
        size_t chunk = left < (size_t{1} << 30) ? left : (size_t{1} << 30);
        ssize_t n = ::write(fd, p, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool make_stderr(int fd) {
    return ::dup2(fd, STDERR_FILENO) >= 0;
}

void close_fd(int fd) {
    if (fd >= 0) ::close(fd);
}

bool remove_file(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool rename_file(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    return _link_then_unlink(from, to);
}

bool _link_then_unlink(const std::string& from, const std::string& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    // link() fails with EEXIST rather than replace; it never follows a link at `from`.
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) return false;
    if (::unlink(from.c_str()) == 0) return true;
    int err = errno;
    ::unlink(to.c_str());
    errno = err;
    return false;
}

bool make_dirs(const std::string& path) {
    if (path.empty()) return false;
    if (is_directory(path)) return true;
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return is_directory(path);
}

Create_Result create_new_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return errno == EEXIST ? Create_Result::Exists : Create_Result::Failed;
    ::close(fd);
    return Create_Result::Created;
}

bool remove_dir(const std::string& path) {
    return ::rmdir(path.c_str()) == 0;
}

bool dir_has_entries(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return false;
    bool any = false;
    while (dirent* e = ::readdir(dir)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        any = true;
        break;
    }
    ::closedir(dir);
    return any;
}

namespace {

// Empties the folder open at `dfd` (which it closes), entry by entry, relative to that descriptor
// so that nothing renamed above it meanwhile redirects the removal.
bool remove_below(int dfd) {
    DIR* dir = ::fdopendir(dfd);
    if (!dir) {
        ::close(dfd);
        return false;
    }
    bool ok = true;
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e) {
            if (errno != 0) ok = false;
            break;
        }
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        if (::unlinkat(dfd, n, 0) == 0 || errno == ENOENT) continue;
        if (errno != EISDIR && errno != EPERM) {
            ok = false;
            continue;
        }
        int child = ::openat(dfd, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            ok = false;
            continue;
        }
        if (!remove_below(child)) ok = false;
        if (::unlinkat(dfd, n, AT_REMOVEDIR) != 0 && errno != ENOENT) ok = false;
    }
    ::closedir(dir);
    return ok;
}

} // namespace

bool remove_tree(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    int dfd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) return errno == ENOENT;
    bool ok = remove_below(dfd);
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) ok = false;
    return ok;
}

bool make_private_dir(const std::string& path) {
    // The umask could leave the owner without access; the mode is set exactly.
    if (::mkdir(path.c_str(), 0700) == 0) return ::chmod(path.c_str(), 0700) == 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // A linked folder is the user's own arrangement and keeps its mode.
    struct stat link {};
    bool real_dir = ::lstat(path.c_str(), &link) == 0 && S_ISDIR(link.st_mode);
    if (real_dir && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::chmod(path.c_str(), 0700);
    return true;
}

bool make_private_file(const std::string& path) {
    return ::chmod(path.c_str(), 0600) == 0;
}

} // namespace platform::fs
