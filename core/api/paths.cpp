#include "core/api/paths.h"

#include <unistd.h>

#include <vector>

namespace api {

std::string clean_path(std::string_view path) {
    if (path.empty()) return {};
    bool rooted = path[0] == '/' || path[0] == '\\';
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = i;
        while (j < path.size() && path[j] != '/' && path[j] != '\\') ++j;
        std::string_view seg = path.substr(i, j - i);
        if (seg.empty() || seg == ".") {
        } else if (seg == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!rooted)
                parts.push_back(seg);
        } else {
            parts.push_back(seg);
        }
        i = j + 1;
    }
    std::string out;
    if (rooted) out.push_back('/');
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out.push_back('/');
        out.append(parts[k]);
    }
    if (out.empty()) out.push_back('.');
    return out;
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
