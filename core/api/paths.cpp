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
    return path.size() >= 3 && path[1] == ':' && (path[2] == '/' || path[2] == '\\');
}

std::string working_dir() {
    std::string buf(4096, '\0');
    if (!::getcwd(buf.data(), buf.size())) return {};
    buf.resize(buf.find('\0'));
    return buf;
}

std::string absolute_path(std::string_view path) {
    if (path.empty()) return {};
    if (is_absolute(path)) return clean_path(path);
    std::string cwd = working_dir();
    if (cwd.empty()) return std::string(path);
    cwd.push_back('/');
    cwd.append(path);
    return clean_path(cwd);
}

} // namespace api
