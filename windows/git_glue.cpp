#include "windows/git_glue.h"

#include "platform/fs.h"
#include "platform/process.h"

namespace windows {

std::string git_find_repo_root(std::string_view file_path) {
    std::string dir(file_path);
    while (true) {
        size_t slash = dir.rfind('/');
        if (slash == std::string::npos) return {};
        dir.resize(slash);
        if (platform::fs::exists((dir.empty() ? std::string("/") : dir) + "/.git"))
            return dir.empty() ? "/" : dir;
        if (dir.empty()) return {};
    }
}

std::vector<std::string> git_show_args(std::string_view revision, std::string_view rel_path) {
    std::string object(revision.empty() ? std::string_view("HEAD") : revision);
    object += ':';
    object += rel_path;
    return {"git", "show", "--end-of-options", std::move(object)};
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
    if (!r.ok) return std::nullopt;
    return std::move(r.output);
}

} // namespace windows
