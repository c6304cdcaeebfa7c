/*
 * Builds and runs git child processes with fixed options and environment settings, and reads a few
 * facts straight from a repository's files. A path goes to git_find_repo_root, the root it returns
 * to git_dir_of, and that directory to git_index_stamp and git_head_branch, which store their
 * results in the editor. A command that may read work tree content goes through
 * git_run_without_filters: it lists the configured filter drivers, turns the listing into
 * environment overrides, then runs the command with them. Showing a file at a revision takes a
 * single run without that listing.
 */
#include "windows/workers/git_glue.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <new>

#include "core/editor/editor.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace windows {

namespace {

// Gives null instead of throwing when memory runs out; plain_release is its matching release.
void* plain_alloc(size_t n) {
    return ::operator new(n, std::nothrow);
}
void plain_release(void* p) {
    ::operator delete(p);
}

// At most `cap` bytes of a regular file, read without blocking (a FIFO or a device is refused);
// none when it cannot be read.
std::optional<std::string> read_small_file(const std::string& path, size_t cap) {
    platform::fs::Regular_File f =
        platform::fs::read_regular_file(path, int64_t{1} << 20, plain_alloc, plain_release);
    if (f.error != platform::fs::Read_Error::None) {
        // The buffer is released on the error path too; a null pointer is fine for operator
        // delete.
        plain_release(f.data);
        return std::nullopt;
    }
    // `cap` trims the copy rather than failing: with a cap of 255, a 300-byte file yields its
    // first 255 bytes. The empty literal stands in for null data, which std::string must not be
    // given.
    std::string out(f.data ? f.data : "", static_cast<size_t>(f.size) < cap ? size_t(f.size) : cap);
    plain_release(f.data);
    return out;
}

// The result is a view into the caller's text, so that text must outlive it.
std::string_view strip_trailing(std::string_view s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.remove_suffix(1);
    return s;
}

} // namespace

namespace {

// No file-system monitor, no hook, no pager, and no transport: a lazy fetch of a partial clone
// would start ssh or an upload-pack command that the repository's configuration names.
constexpr std::string_view fixed_options[] = {
    "--no-pager",
    "-c",
    "core.fsmonitor=false",
    "-c",
    "core.hooksPath=/dev/null",
    "-c",
    "protocol.allow=never",
    "-c",
    "protocol.file.allow=never",
    "-c",
    "protocol.git.allow=never",
    "-c",
    "protocol.ssh.allow=never",
    "-c",
    "protocol.http.allow=never",
    "-c",
    "protocol.https.allow=never",
    "-c",
    "protocol.ext.allow=never",
};

// Each entry is split at its '=' into a variable and the value it gets. "required" must become
// false as well, since git treats a required driver without a command as an error.
constexpr std::string_view driver_keys[] = {"clean=", "smudge=", "process=", "required=false"};

// The configuration entries the editor's own environment already gives git (GIT_CONFIG_COUNT):
// the drivers' entries are numbered after them, so that both reach git.
size_t inherited_config_count() {
    const char* value = std::getenv("GIT_CONFIG_COUNT");
    if (!value || !*value) return 0;
    char* end = nullptr;
    unsigned long long n = std::strtoull(value, &end, 10);
    // Trailing characters or a count of a million or more give 0, so numbering then starts from
    // the beginning.
    return *end == '\0' && n < 1'000'000 ? size_t(n) : 0;
}

} // namespace

std::vector<std::string> git_command_line(std::initializer_list<std::string_view> args) {
    std::vector<std::string> argv{"git"};
    argv.reserve(1 + std::size(fixed_options) + args.size());
    // These are options of git itself, so they must come before the subcommand in `args`; given by
    // -c, they win over the repository's configuration.
    for (std::string_view o : fixed_options) argv.emplace_back(o);
    for (std::string_view a : args) argv.emplace_back(a);
    return argv;
}

std::vector<std::string> git_environment(std::span<const std::string> extra) {
    static constexpr std::string_view settings[] = {
        "GIT_ALLOW_PROTOCOL=", "GIT_NO_LAZY_FETCH=1",   "GIT_ASKPASS=",
        "SSH_ASKPASS=",        "GIT_TERMINAL_PROMPT=0",
    };
    std::vector<std::string_view> set(std::begin(settings), std::end(settings));
    set.insert(set.end(), extra.begin(), extra.end());
    return platform::process::environment_with(set);
}

std::vector<std::string> git_filter_listing_args(std::string_view root) {
    return git_command_line(
        {"-C", root, "config", "--show-scope", "-z", "--name-only", "--get-regexp", "^filter\\."});
}

std::optional<std::vector<std::string>> git_filter_overrides(std::string_view listing) {
    std::vector<std::string_view> names;
    // Pairs of "<scope>\0<key>\0"; the key is "filter.<name>.<variable>" and the name may hold
    // dots.
    while (!listing.empty()) {
        // A scope with no terminator ends the parse, while a last key with no terminator is still
        // taken whole.
        size_t end = listing.find('\0');
        std::string_view scope = listing.substr(0, end);
        if (end == std::string_view::npos) break;
        listing.remove_prefix(end + 1);
        end = listing.find('\0');
        std::string_view key = listing.substr(0, end);
        listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
        if (scope == "global" || scope == "system" || scope == "command") continue;
        // The outer dots bound the name: "filter.a.b.clean" has them at 6 and 10, so the name is
        // the 3 characters "a.b". A key with a single dot, such as "filter.clean", names no driver
        // and is skipped.
        size_t first = key.find('.'), last = key.rfind('.');
        if (first == std::string_view::npos || last == first) continue;
        if (key.substr(0, first) != "filter") continue;
        std::string_view name = key.substr(first + 1, last - first - 1);
        // A driver is listed once per variable it sets. Duplicates are dropped before the limit is
        // tested, so only distinct names count towards it.
        if (std::find(names.begin(), names.end(), name) != names.end()) continue;
        if (names.size() == git_filter_drivers_max) return std::nullopt;
        names.push_back(name);
    }
    std::vector<std::string> out;
    if (names.empty()) return out;
    out.reserve(names.size() * 2 * std::size(driver_keys) + 1);
    // With 2 inherited entries and one driver "x", the new pairs are numbered 2 to 5, starting
    // with GIT_CONFIG_KEY_2=filter.x.clean and an empty GIT_CONFIG_VALUE_2, and the final count is
    // 6.
    size_t index = inherited_config_count();
    for (std::string_view name : names)
        for (std::string_view key : driver_keys) {
            const size_t eq = key.find('=');
            const std::string n = std::to_string(index++);
            std::string& k = out.emplace_back("GIT_CONFIG_KEY_" + n + "=filter.");
            k.append(name).append(".").append(key.substr(0, eq));
            out.emplace_back("GIT_CONFIG_VALUE_" + n + "=" + std::string(key.substr(eq + 1)));
        }
    out.emplace_back("GIT_CONFIG_COUNT=" + std::to_string(index));
    return out;
}

platform::process::Run_Result git_run_without_filters(std::string_view root,
                                                      std::initializer_list<std::string_view> args,
                                                      const platform::process::Run_Options& options,
                                                      bool* too_many_filters) {
    // Taken before the listing so that its time is charged to the shared limit.
    auto start = std::chrono::steady_clock::now();
    if (too_many_filters) *too_many_filters = false;
    const std::vector<std::string> listing_env = git_environment();
    platform::process::Run_Options listing_options = options;
    listing_options.output_cap = 1u << 20;
    listing_options.env = listing_env;
    platform::process::Run_Result listing =
        platform::process::run(git_filter_listing_args(root), listing_options);
    std::optional<std::vector<std::string>> overrides;
    // Exit code 1 means that no key matched, which is a valid empty listing. A cut listing is
    // refused because it could lack a driver that would then stay active.
    if (listing.started && !listing.timed_out && !listing.cut &&
        (listing.exit_code == 0 || listing.exit_code == 1))
        overrides = git_filter_overrides(listing.output);
    if (!overrides) {
        platform::process::Run_Result refused;
        refused.timed_out = listing.timed_out;
        refused.interrupted = listing.interrupted;
        if (too_many_filters && listing.started && !listing.timed_out && !listing.cut &&
            (listing.exit_code == 0 || listing.exit_code == 1))
            *too_many_filters = true;
        return refused;
    }
    const std::vector<std::string> env = git_environment(*overrides);
    platform::process::Run_Options run_options = options;
    run_options.env = env;
    if (options.timeout_ms > 0) {
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
        // With a limit of 5000 ms and 1200 ms spent, 3800 remain. The floor of 1 keeps a used-up
        // limit from becoming zero or negative, which the test above treats as no limit to share.
        run_options.timeout_ms = std::max<int64_t>(options.timeout_ms - spent, 1);
    }
    return platform::process::run(git_command_line(args), run_options);
}

std::string git_find_repo_root(std::string_view path) {
    std::string dir(path);
    while (!dir.empty()) {
        std::string probe = dir == "/" ? std::string("/.git") : dir + "/.git";
        // A probe that is too long is passed over, not fatal: a shorter parent may still match.
        if (probe.size() <= 267 && platform::fs::exists(probe)) return dir;
        // Without this stop the loop would never end, because shortening "/" gives "/" again.
        if (dir == "/") return {};
        size_t slash = dir.rfind('/');
        if (slash == std::string::npos) return {};
        // "/a/b" becomes "/a" and then "/", whose slash is kept. A relative path ends at its first
        // component.
        dir.resize(slash == 0 ? 1 : slash);
    }
    return {};
}

std::string git_dir_of(std::string_view root) {
    std::string git(root);
    git += "/.git";
    if (git.size() > 275 || !platform::fs::exists(git)) return {};
    if (platform::fs::is_directory(git)) return git;
    std::optional<std::string> text = read_small_file(git, 275);
    if (!text) return {};
    std::string_view content = strip_trailing(*text);
    // The prefix is 8 characters, so the size test also guarantees that `target` has a first
    // character.
    if (content.size() <= 8 || !content.starts_with("gitdir: ")) return {};
    std::string_view target = content.substr(8);
    if (target.front() == '/') return std::string(target);
    // A relative target is joined to the root without normalising: root "/r/s" and "../g" give
    // "/r/s/../g".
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
        // Path and stamp are reset together, so a stamp never stays beside a path it does not
        // belong to.
        e->git_index_path.clear();
        e->git_index_stamp = 0;
        return;
    }
    e->git_index_path.set(index);
    e->git_index_stamp = platform::fs::file_mtime(index);
}

void git_head_branch(editor::Editor* e, std::string_view git_dir) {
    if (!e) return;
    // Cleared first, so each early return below leaves no stale branch name.
    e->git_branch.clear();
    std::string head(git_dir);
    head += "/HEAD";
    if (head.size() >= 292) return;
    std::optional<std::string> text = read_small_file(head, 255);
    if (!text) return;
    std::string_view content = strip_trailing(*text);
    if (content.size() > 5 && content.starts_with("ref: ")) {
        std::string_view ref = content.substr(5);
        size_t slash = ref.rfind('/');
        // Only the part after the last slash is kept: "ref: refs/heads/feature/x" gives "x".
        e->git_branch.set(slash == std::string_view::npos ? ref : ref.substr(slash + 1));
    } else if (content.size() >= 7) {
        e->git_branch.set(content.substr(0, 7));
    } else {
        e->git_branch.set(content);
    }
}

std::vector<std::string> git_show_args(std::string_view revision, std::string_view rel_path) {
    // Revision and path form one argument, such as "HEAD:src/a.c".
    std::string object(revision.empty() ? std::string_view("HEAD") : revision);
    object += ':';
    object += rel_path;
    return git_command_line({"show", "--no-textconv", "--no-ext-diff", "--end-of-options", object});
}

std::optional<std::string> git_show_file(std::string_view root, std::string_view revision,
                                         std::string_view rel_path, size_t cap,
                                         int64_t timeout_ms) {
    std::vector<std::string> argv = git_show_args(revision, rel_path);
    std::vector<std::string> env = git_environment();
    platform::process::Run_Options options;
    options.env = env;
    options.cwd = std::string(root);
    options.output_cap = cap;
    options.timeout_ms = timeout_ms;
    platform::process::Run_Result r = platform::process::run(argv, options);
    if (!r.ok) return std::nullopt;
    // The explicit move matters: a member of a local is not moved implicitly, and the text can be
    // as large as `cap`.
    return std::move(r.output);
}

} // namespace windows
