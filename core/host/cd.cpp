/*
 * Changes the process's working directory and carries the editors over to it. The order matters:
 * the target is checked, open files with relative names are resolved against the old directory and
 * the old project root is looked up, and only then are names rewritten and the directory changed.
 * Once that succeeds, the new directory becomes the root for every path, and the file lists and
 * the file tree are told. A failure returns a message and leaves the working directory as it was.
 */
#include "core/host/cd.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/buffer/utf8.h"
#include "core/editor/editor.h"
#include "core/files/files.h"
#include "core/filetree/model.h"
#include "core/grep/grep.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "core/sysfs/sysfs.h"
#include "platform/fs.h"

namespace host {

namespace {

constexpr size_t path_room = 4095; // an editor's path field without its NUL
constexpr int64_t max_open_editors = 256;

// The code points Unicode counts as white space. The zero width space 0x200B lies just past the
// 0x2000 range and is not one of them.
bool is_unicode_space(int32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

std::string_view trim_unicode(std::string_view s) {
    size_t a = 0;
    while (a < s.size()) {
        buffer::utf8::Decoded d = buffer::utf8::decode(s, static_cast<int64_t>(a));
        // A length of 0 or less has to end the loop, since a would not advance.
        if (d.len <= 0 || !is_unicode_space(d.cp)) break;
        a += static_cast<size_t>(d.len);
    }
    size_t b = s.size();
    while (b > a) {
        size_t start = static_cast<size_t>(buffer::utf8::prev_char_start(s, b - 1));
        buffer::utf8::Decoded d = buffer::utf8::decode(s, static_cast<int64_t>(start));
        // The decoded character must end exactly at b; malformed bytes at the end fail this and
        // are kept.
        if (d.len <= 0 || start + static_cast<size_t>(d.len) != b || !is_unicode_space(d.cp)) break;
        b = start;
    }
    return s.substr(a, b - a);
}

bool is_absolute(std::string_view p) {
    if (!p.empty() && (p[0] == '/' || p[0] == '\\')) return true;
    bool letter = !p.empty() && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
    return p.size() >= 2 && letter && p[1] == ':';
}

std::string current_dir() {
    std::string buf(4096, '\0');
    if (!::getcwd(buf.data(), buf.size())) return {};
    // Drops the NUL and the filler after it, so that size() is the length of the path.
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

std::string absolutize(std::string_view path, const std::string& base) {
    std::string joined;
    // An absolute path ignores the base. With no base a relative path stays relative.
    if (!is_absolute(path) && !base.empty()) {
        joined = base;
        joined.push_back('/');
    }
    joined.append(path);
    return clean_path(joined);
}

// Floats first, then each tab's leaves in tree order.
std::vector<editor::Editor*> open_editors() {
    std::vector<editor::Editor*> out;
    const panetree::Pane_Tree* t = panetree::state;
    if (!t) return out;
    auto add = [&](editor::Editor* e) {
        if (e && static_cast<int64_t>(out.size()) < max_open_editors) out.push_back(e);
    };
    // Testing the array's capacity besides the count keeps the index in range whatever the count
    // says.
    for (int64_t i = 0; i < t->float_count && i < panetree::max_floats; ++i)
        add(t->floats[static_cast<size_t>(i)].editor);
    for (int64_t i = 0; i < t->tab_count && i < panetree::max_tabs; ++i) {
        std::array<panetree::Pane*, panetree::max_leaves> leaves{};
        int64_t n = panetree::collect_leaves(t->tabs[static_cast<size_t>(i)].root, leaves);
        for (int64_t l = 0; l < n; ++l) {
            const panetree::Pane* leaf = leaves[static_cast<size_t>(l)];
            for (int64_t s = 0; s < leaf->count && s < panetree::max_group; ++s)
                add(leaf->editors[static_cast<size_t>(s)]);
        }
    }
    return out;
}

// Needs path.size() <= path_room: at 4095 bytes the NUL takes the last place. cd tests the length
// before it calls this.
void set_editor_path(editor::Editor* e, std::string_view path) {
    std::memcpy(e->path.data(), path.data(), path.size());
    e->path[path.size()] = '\0';
}

editor::Cd_Result fail(std::pmr::memory_resource* allocator, std::string_view message) {
    return {false, std::pmr::string(message, allocator)};
}

} // namespace

std::string clean_path(std::string_view path) {
    if (path.empty()) return {};
    return sysfs::clean_path(path);
}

std::pmr::string cwd(std::pmr::memory_resource* allocator) {
    return std::pmr::string(current_dir(), allocator);
}

editor::Cd_Result cd(std::string_view text, std::pmr::memory_resource* allocator) {
    std::string_view arg = trim_unicode(text);
    if (arg.empty()) return fail(allocator, "cd: no directory given");
    std::string target(arg);
    // With home "/h", "~/src" becomes "/h/src". "~x" is not expanded and is taken as an ordinary
    // name.
    if (arg == "~" || arg.starts_with("~/")) {
        std::string home = platform::fs::home_dir();
        if (home.empty()) return fail(allocator, "cd: cannot expand ~ (HOME is not set)");
        target = home + std::string(arg.substr(1));
    }
    const std::string old_dir = current_dir();
    const std::string dir = absolutize(target, old_dir);
    if (!platform::fs::is_directory(dir)) {
        std::string msg = "cd: not a directory: " + dir;
        return fail(allocator, msg);
    }

    std::vector<editor::Editor*> editors = open_editors();
    // New names are gathered here and written later, so one path that is too long leaves every
    // editor untouched.
    std::vector<std::pair<editor::Editor*, std::string>> made_absolute;
    for (editor::Editor* e : editors) {
        std::string_view p = editor::editor_path(e);
        // An absolute name does not depend on the working directory, and a buffer without a name
        // has no file to keep track of.
        if (p.empty() || is_absolute(p) || old_dir.empty()) continue;
        std::string abs = absolutize(p, old_dir);
        // Past the path field the buffer would name another file after the change: refuse it
        // before anything changes.
        if (abs.size() > path_room) {
            std::string msg = "cd: path too long once made absolute: " + std::string(p);
            return fail(allocator, msg);
        }
        made_absolute.emplace_back(e, std::move(abs));
    }

    // Must come before the chdir and the new override, as either could change the answer. Without
    // a focused editor that has a path, old_root stays empty and nothing is invalidated.
    editor::Editor* focused = panetree::focused_editor();
    std::pmr::string old_root{allocator};
    if (focused && !editor::editor_path(focused).empty())
        old_root = grep::find_project_root(editor::editor_path(focused), allocator);

    // Absolute names point to the same files from the old directory too, so they still hold if the
    // chdir below fails.
    for (auto& [e, abs] : made_absolute) set_editor_path(e, abs);

    if (::chdir(dir.c_str()) != 0) {
        std::string msg = "cd: " + dir + ": " + std::strerror(errno);
        return fail(allocator, msg);
    }

    // Brings the name to the form set_root_override keeps, so that the comparison with old_root
    // sees the same directory as equal.
    std::string root = dir;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    grep::set_root_override(root);
    if (!old_root.empty() && std::string_view(old_root) != root) files::invalidate(old_root);
    // Without a marker no prefetch is started, so moving to a plain directory does not ask for its
    // files ahead of need.
    if (grep::has_project_marker(root)) files::prefetch(root);
    filetree::reroot();
    return {true, std::pmr::string(allocator)};
}

} // namespace host
