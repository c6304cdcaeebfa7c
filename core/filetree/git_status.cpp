#include "core/filetree/git_status.h"

#include <algorithm>
#include <new>
#include <utility>

#include "core/filetree/filetree.h"
#include "platform/fs.h"

namespace filetree {

bool status_loaded = false;
std::string repo_root;
std::string repo_prefix;
std::string index_path;

namespace {

Status_Records current;
// The whole-directory records of `current` by path: the position of a path's first record and
// its kind, so that a row looks up itself and its ancestors instead of scanning every record.
struct First_Dir_Record {
    size_t order = 0;
    Git_Kind kind = Git_Kind::None;
};
std::unordered_map<std::string, First_Dir_Record, Path_Hash, std::equal_to<>> dir_records;

void index_dir_records() {
    dir_records.clear();
    dir_records.reserve(current.dir_status.size());
    for (size_t k = 0; k < current.dir_status.size(); ++k)
        dir_records.try_emplace(current.dir_status[k].path,
                                First_Dir_Record{k, current.dir_status[k].kind});
}

bool either(char x, char y, char c) {
    return x == c || y == c;
}

// The kind of a porcelain XY pair; None for a pair that marks nothing (both blank).
Git_Kind kind_of(char x, char y) {
    if (either(x, y, '?')) return Git_Kind::Untracked;
    if (either(x, y, '!')) return Git_Kind::Ignored;
    if (either(x, y, 'U') || (x == 'A' && y == 'A')) return Git_Kind::Conflict;
    if (x == 'D') return y == 'D' ? Git_Kind::Conflict : Git_Kind::Deleted;
    if (x == 'A') return y == 'D' ? Git_Kind::Deleted : Git_Kind::Added;
    if (y == 'D') return Git_Kind::Deleted;
    if (x == 'C') return Git_Kind::Added;
    if (x == 'R') return Git_Kind::Modified;
    if (x == ' ' && y == ' ') return Git_Kind::None;
    return Git_Kind::Modified;
}

std::string_view trim(std::string_view s) {
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

void* plain_alloc(size_t n) {
    return ::operator new(n, std::nothrow);
}
void plain_release(void* p) {
    ::operator delete(p);
}

// The index file named by a ".git" file's "gitdir:" line; empty without a usable one.
std::string index_from_git_file(const std::string& git_file, std::string_view repo) {
    platform::fs::Regular_File f =
        platform::fs::read_regular_file(git_file, 1 << 16, plain_alloc, plain_release);
    std::string text;
    if (f.error == platform::fs::Read_Error::None && f.data)
        text.assign(f.data, static_cast<size_t>(f.size));
    plain_release(f.data);
    std::string_view content = trim(text);
    if (content.size() < 7 || !content.starts_with("gitdir:")) return {};
    std::string_view dir = trim(content.substr(7));
    if (dir.empty()) return {};
    std::string out;
    if (dir.front() != '/') out.append(repo).append("/");
    out.append(dir).append("/index");
    return out;
}

} // namespace

Status_Records parse_porcelain(std::string_view given) {
    Status_Records r;
    r.text.assign(given.begin(), given.end());
    const std::string_view output(r.text.data(), r.text.size());
    // One map entry per record at most: no rehashing on the way.
    r.file_status.reserve(size_t(std::count(output.begin(), output.end(), '\0')) + 1);
    std::vector<std::pair<size_t, uint64_t>> cuts;
    bool skip_next = false;
    size_t pos = 0;
    while (pos < output.size()) {
        size_t nul = output.find('\0', pos);
        size_t end = nul == std::string_view::npos ? output.size() : nul;
        std::string_view rec = output.substr(pos, end - pos);
        pos = end + 1;
        if (rec.empty()) continue;
        if (skip_next) {
            // The path a rename or copy came from.
            skip_next = false;
            continue;
        }
        if (rec.size() < 4) continue;
        char x = rec[0], y = rec[1];
        if (either(x, y, 'R') || either(x, y, 'C')) skip_next = true;
        Git_Kind kind = kind_of(x, y);
        if (kind == Git_Kind::None) continue;
        std::string_view path = rec.substr(3);
        bool dir = path.back() == '/';
        if (dir) path.remove_suffix(1);
        if (path.empty()) continue;
        if (dir)
            r.dir_status.push_back({std::string(path), kind});
        else
            r.file_status.insert_or_assign(std::string(path), kind);
        _mark_ancestors(r.dir_marks, path, kind, cuts);
    }
    return r;
}

namespace {

constexpr uint64_t fnv_basis = 0xCBF29CE484222325ULL;
constexpr uint64_t fnv_prime = 0x100000001B3ULL;
// No row's path is longer than a path the file system takes: a longer directory is not marked.
constexpr size_t longest_row_path = 4096;

} // namespace

uint64_t dir_key_hash(std::string_view path) {
    uint64_t h = fnv_basis;
    for (unsigned char c : path) h = (h ^ c) * fnv_prime;
    return h;
}

void _mark_ancestors(Dir_Marks& marks, std::string_view path, Git_Kind kind,
                     std::vector<std::pair<size_t, uint64_t>>& cuts) {
    if (kind == Git_Kind::Ignored || path.size() <= 1) return;
    // The hash of each ancestor, made on the way along the path.
    cuts.clear();
    uint64_t h = fnv_basis;
    const size_t reach = std::min(path.size(), longest_row_path + 1);
    for (size_t i = 0; i < reach; ++i) {
        if (i >= 1 && path[i] == '/') cuts.emplace_back(i, h);
        h = (h ^ static_cast<unsigned char>(path[i])) * fnv_prime;
    }
    // Deepest first: an ancestor already marked at least as severely has all of its own
    // ancestors so marked, and the rest are left as they are.
    for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
        auto [at, fresh] = marks.try_emplace(Dir_Key{path.substr(0, it->first), it->second}, kind);
        if (fresh) continue;
        if (at->second >= kind) break;
        at->second = kind;
    }
}

Git_Kind dir_mark(const Status_Records& records, std::string_view dir) {
    auto it = records.dir_marks.find(Dir_Key{dir, dir_key_hash(dir)});
    return it == records.dir_marks.end() ? Git_Kind::None : it->second;
}

void status_free(Status_Records& records) {
    records.file_status.clear();
    records.dir_status.clear();
    records.dir_marks.clear();
    records.text.clear();
    if (&records == &current) dir_records.clear();
}

void status_install(Status_Records records, std::string_view root_path) {
    if (status_loaded) status_free(current);
    current = std::move(records);
    index_dir_records();
    status_loaded = true;
    _set_repo_root(root_path);
    sync_deco();
}

void status_clear() {
    if (status_loaded) status_free(current);
    status_loaded = false;
    _set_repo_root({});
    sync_deco();
}

const Status_Records& current_status() {
    return current;
}

void _set_repo_root(std::string_view path) {
    repo_root.clear();
    repo_prefix.clear();
    index_path.clear();
    if (path.empty()) return;
    repo_root.assign(path);
    std::string_view r = path;
    while (!r.empty() && r.back() == '/') r.remove_suffix(1);
    if (r.size() < root.size() && root.starts_with(r) && root[r.size()] == '/')
        repo_prefix = root.substr(r.size() + 1);
    std::string git = std::string(r) + "/.git";
    // A work tree of another repository or a submodule; read without blocking, regular only.
    if (platform::fs::is_regular_file(git))
        index_path = index_from_git_file(git, r);
    else
        index_path = git + "/index";
}

std::string _repo_rel(std::string_view row_path) {
    if (repo_prefix.empty()) return std::string(row_path);
    std::string key;
    key.reserve(repo_prefix.size() + 1 + row_path.size());
    key.append(repo_prefix).append("/").append(row_path);
    return key;
}

Git_Kind status_for_path(std::string_view row_path) {
    if (!status_loaded || row_path.empty()) return Git_Kind::None;
    std::string key = _repo_rel(row_path);
    if (auto it = current.file_status.find(std::string_view(key)); it != current.file_status.end())
        return it->second;
    // The record of the path itself or of a directory holding it that comes first in the output.
    const First_Dir_Record* first = nullptr;
    for (size_t end = key.size(); end > 0;) {
        auto it = dir_records.find(std::string_view(key).substr(0, end));
        if (it != dir_records.end() && (!first || it->second.order < first->order))
            first = &it->second;
        size_t slash = key.rfind('/', end - 1);
        if (slash == std::string::npos) break;
        end = slash;
    }
    return first ? first->kind : Git_Kind::None;
}

Git_Kind row_git_kind(const Node& node) {
    if (!node.is_dir) return status_for_path(node.path);
    if (!status_loaded || node.path.empty()) return Git_Kind::None;
    std::string key = _repo_rel(node.path);
    if (Git_Kind mark = dir_mark(current, key); mark != Git_Kind::None) return mark;
    return status_for_path(node.path);
}

} // namespace filetree
