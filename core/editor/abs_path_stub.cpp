/*
 * Makes a path absolute by text alone, asking the system only for the working directory. _abs_path
 * turns backslashes into '/' first, because clean splits on '/' alone. It then joins a relative
 * path to the working directory and lets clean fold the parts.
 */
#include "core/editor/abs_path_stub.h"

#include <unistd.h>

#include <vector>

namespace editor {

namespace {

bool is_drive_path(std::string_view p) {
    return p.size() >= 2 && p[1] == ':' &&
           ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'));
}

// Links are not followed, so "/a/./b/../c" becomes "/a/c" whatever b is. A ".." with nothing left
// to remove is dropped under a root and kept otherwise: "../x" stays.
std::string clean(std::string_view p) {
    std::string out;
    if (is_drive_path(p)) {
        out.push_back(p[0]);
        out.push_back(p[1]);
        p.remove_prefix(2);
    }
    bool rooted = !p.empty() && p.front() == '/';
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i <= p.size()) {
        size_t end = p.find('/', i);
        if (end == std::string_view::npos) end = p.size();
        std::string_view part = p.substr(i, end - i);
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!rooted)
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = end + 1;
    }
    if (rooted) out.push_back('/');
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out.push_back('/');
        out.append(parts[k]);
    }
    // An empty result, as from "a/..", becomes ".".
    if (out.empty()) out.push_back('.');
    return out;
}

} // namespace

std::string _abs_path(std::string_view path) {
    std::string p(path);
    for (char& c : p)
        if (c == '\\') c = '/';
    if (!(p.size() >= 1 && p[0] == '/') && !is_drive_path(p)) {
        char cwd[4096];
        // If getcwd fails, the path stays relative and is only cleaned.
        if (getcwd(cwd, sizeof cwd)) {
            std::string dir(cwd);
            for (char& c : dir)
                if (c == '\\') c = '/';
            p = dir + "/" + p;
        }
    }
    std::string out;
    // Cleaning folds "//" into "/": a network path gets its second slash back.
    if (p.size() >= 2 && p[0] == '/' && p[1] == '/') out += '/';
    out += clean(p);
    return out;
}

} // namespace editor
