/*
 * Finds a file's repository and reads from it, partly from git's own files and partly by running
 * git. git_find_repo_root gives the root, git_dir_of turns that root into the git directory, and
 * git_index_stamp and git_head_branch take that directory to fill the editor's git fields.
 * git_show_file runs git in the root for a file's text at a revision. Failures come back as an
 * empty string, no value or a cleared field.
 */
#include "windows/git_glue.h"

#include <new>

#include "core/editor/editor.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace windows {

namespace {

// Returns null instead of throwing; paired with plain_release, which read_small_file calls on each
// of its paths.
void* plain_alloc(size_t n) {
    return ::operator new(n, std::nothrow);
}
void plain_release(void* p) {
    ::operator delete(p);
}

// At most `cap` bytes of a regular file, read without blocking (a FIFO or a device is refused);
// none when it cannot be read.
std::optional<std::string> read_small_file(const std::string& path, size_t cap) {
    // The read limit is 1 MiB whatever cap is; cap only shortens the copy made below.
    platform::fs::Regular_File f =
        platform::fs::read_regular_file(path, int64_t{1} << 20, plain_alloc, plain_release);
    if (f.error != platform::fs::Read_Error::None) {
        plain_release(f.data);
        return std::nullopt;
    }
    std::string out(f.data ? f.data : "", static_cast<size_t>(f.size) < cap ? size_t(f.size) : cap);
    plain_release(f.data);
    return out;
}

std::string_view strip_trailing(std::string_view s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.remove_suffix(1);
    return s;
}

} // namespace

std::vector<std::string> git_command_line(std::initializer_list<std::string_view> args) {
    // The -c setting must stand before the subcommand. It overrides the repository's
    // configuration, so git uses no fsmonitor hook or daemon for these calls.
    std::vector<std::string> argv{"git", "-c", "core.fsmonitor=false"};
    argv.reserve(argv.size() + args.size());
    for (std::string_view a : args) argv.emplace_back(a);
    return argv;
}

std::string git_find_repo_root(std::string_view path) {
    std::string dir(path);
    // For /p/src/a.c the probes are /p/src/a.c/.git, /p/src/.git, /p/.git and /.git. A probe over
    // 267 bytes is passed over, but the walk goes on to the shorter parents.
    while (!dir.empty()) {
        std::string probe = dir == "/" ? std::string("/.git") : dir + "/.git";
        if (probe.size() <= 267 && platform::fs::exists(probe)) return dir;
        if (dir == "/") return {};
        size_t slash = dir.rfind('/');
        if (slash == std::string::npos) return {};
        // A slash at index 0 is kept, so /p becomes / and not an empty string, and the root
        // directory is still probed.
        dir.resize(slash == 0 ? 1 : slash);
    }
    return {};
}

std::string git_dir_of(std::string_view root) {
    std::string git(root);
    git += "/.git";
    if (git.size() > 275 || !platform::fs::exists(git)) return {};
    // In a linked worktree or a submodule, .git is a file with a "gitdir: " line naming the real
    // directory.
    if (platform::fs::is_directory(git)) return git;
    std::optional<std::string> text = read_small_file(git, 275);
    if (!text) return {};
    std::string_view content = strip_trailing(*text);
    if (content.size() <= 8 || !content.starts_with("gitdir: ")) return {};
    std::string_view target = content.substr(8);
    if (target.front() == '/') return std::string(target);
    // A relative target counts from the root: "gitdir: ../m/.git" under /p/w gives /p/w/../m/.git,
    // with the dots left in.
    std::string out(root);
    out += '/';
    out += target;
    return out.size() > 275 ? std::string() : out;
}

void git_index_stamp(editor::Editor* e, std::string_view git_dir) {
    if (!e) return;
    std::string index(git_dir);
    index += "/index";
    if (index.size() >= 292) {
        // Path and stamp are cleared together, so the stamp of an earlier file is not left beside
        // an empty path.
        e->git_index_path.clear();
        e->git_index_stamp = 0;
        return;
    }
    e->git_index_path.set(index);
    e->git_index_stamp = platform::fs::file_mtime(index);
}

void git_head_branch(editor::Editor* e, std::string_view git_dir) {
    if (!e) return;
    // Cleared before anything can fail, so an unreadable HEAD leaves no branch name from before.
    e->git_branch.clear();
    std::string head(git_dir);
    head += "/HEAD";
    if (head.size() >= 292) return;
    std::optional<std::string> text = read_small_file(head, 255);
    if (!text) return;
    std::string_view content = strip_trailing(*text);
    // On a branch, "ref: refs/heads/main" gives "main"; with a detached HEAD the file holds a
    // commit id, cut to 7 characters below.
    if (content.size() > 5 && content.starts_with("ref: ")) {
        std::string_view ref = content.substr(5);
        size_t slash = ref.rfind('/');
        e->git_branch.set(slash == std::string_view::npos ? ref : ref.substr(slash + 1));
    } else if (content.size() >= 7) {
        e->git_branch.set(content.substr(0, 7));
    } else {
        e->git_branch.set(content);
    }
}

std::vector<std::string> git_show_args(std::string_view revision, std::string_view rel_path) {
    std::string object(revision.empty() ? std::string_view("HEAD") : revision);
    object += ':';
    object += rel_path;
    return git_command_line({"show", "--end-of-options", object});
}

std::optional<std::string> git_show_file(std::string_view root, std::string_view revision,
                                         std::string_view rel_path, size_t cap,
                                         int64_t timeout_ms) {
    std::vector<std::string> argv = git_show_args(revision, rel_path);
    platform::process::Run_Options options;
    options.cwd = std::string(root);
    options.output_cap = cap;
    options.timeout_ms = timeout_ms;
    platform::process::Run_Result r = platform::process::run(argv, options);
    // An empty file at that revision is still a value, an empty string; only a failed run gives
    // none.
    if (!r.ok) return std::nullopt;
    return std::move(r.output);
}

} // namespace windows
