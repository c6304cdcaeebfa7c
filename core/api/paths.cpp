/*
 * Path helpers: cleaning is passed to host::clean_path, absoluteness is judged from the text
 * alone.
 */
#include "core/api/paths.h"

#include <unistd.h>

#include <vector>

#include "core/host/cd.h"

namespace api {

std::string clean_path(std::string_view path) {
    return host::clean_path(path);
}

bool is_absolute(std::string_view path) {
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
    // A drive needs its slash: "C:/x" is absolute, "C:x" is not.
    return path.size() >= 3 && path[1] == ':' && (path[2] == '/' || path[2] == '\\');
}

std::string working_dir() {
    std::string buf(4096, '\0');
    if (!::getcwd(buf.data(), buf.size())) return {};
    buf.resize(buf.find('\0'));
    return buf;
}

} // namespace api
