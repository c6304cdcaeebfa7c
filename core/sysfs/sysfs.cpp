/*
 * Wraps the platform's file calls in results that carry an `ok` flag and draw their memory from
 * the caller's allocator, and cleans paths by text alone. The reads hand back an empty result when
 * they fail, so partial content does not reach the caller. The two atomic writes differ just in
 * who supplies the bytes.
 */
#include "core/sysfs/sysfs.h"

#include <cctype>
#include <vector>

#include "platform/diag.h"
#include "platform/fs.h"

namespace sysfs {

Read_File_Result _read_file(const std::string& path, std::pmr::memory_resource* allocator) {
    Read_File_Result r{std::pmr::string(allocator), false};
    r.ok = platform::fs::read_file(path, r.bytes);
    if (!r.ok) r.bytes = std::pmr::string(allocator);
    return r;
}

Read_Dir_Result _read_dir(const std::string& path, std::pmr::memory_resource* allocator) {
    Read_Dir_Result r{std::pmr::vector<Dir_Entry>(allocator), false};
    r.entries.reserve(16);
    r.ok = platform::fs::read_dir(path, [&](const platform::fs::Dir_Entry_View& e) {
        // `Dir_Entry` is a plain aggregate, so the vector does not pass its allocator on to the
        // name; it has to be given here.
        r.entries.push_back(Dir_Entry{std::pmr::string(e.name, allocator), e.is_dir, e.size});
    });
    if (!r.ok) r.entries = std::pmr::vector<Dir_Entry>(allocator);
    return r;
}

bool write_file_atomic(const std::string& path, std::string_view data) {
    return platform::fs::replace_file_atomic(path, data, platform::diag::thread_id());
}

bool write_file_atomic_by(const std::string& path, const std::function<bool(int fd)>& write) {
    return platform::fs::replace_file_atomic_by(path, platform::diag::thread_id(), write);
}

// Works on views into `path` and does not consult the file system. "C:\a\..\..\b" sets aside "C:",
// drops "a" at the first "..", ignores the second at the root and gives "C:/b".
std::string clean_path(std::string_view path) {
    std::string_view volume;
    if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
        volume = path.substr(0, 2);
        path.remove_prefix(2);
    }
    bool rooted = !path.empty() && (path[0] == '/' || path[0] == '\\');
    std::vector<std::string_view> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = at;
        while (end < path.size() && path[end] != '/' && path[end] != '\\') ++end;
        std::string_view part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A ".." that was kept cannot be cancelled by the next one: "../../a" stays as it is.
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!rooted)
                parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    std::string out(volume);
    if (rooted) out += '/';
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    if (parts.empty() && !rooted) out += '.';
    return out;
}

} // namespace sysfs
