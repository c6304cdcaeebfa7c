/*
 * Builds the path of the user's desktop entries, creates folders, writes and removes entry files,
 * and has the desktop's entry cache rebuilt, with no state kept between calls.
 */
#include "platform/assoc.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/diag.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace platform::assoc {

std::string applications_dir(const std::string& data_home) {
    if (data_home.empty()) return {};
    return data_home + "/applications";
}

bool make_dirs(const std::string& path) {
    if (path.empty()) return false;
    // Searching from index 1 skips a leading slash, which would otherwise give an empty part:
    // "/a/b" makes "/a", then "/a/b".
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        std::string part = at == std::string::npos ? path : path.substr(0, at);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (at == std::string::npos) break;
    }
    // EEXIST is also what mkdir gives for a plain file of that name, so this check decides the
    // result.
    return fs::is_directory(path);
}

bool write_file(const std::string& path, std::string_view bytes) {
    return fs::replace_file_atomic(path, bytes, diag::thread_id());
}

bool remove_file(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

void notify_changed(const std::string& applications_dir) {
    std::string tool = process::find_executable("update-desktop-database");
    if (tool.empty() || applications_dir.empty()) return;
    std::vector<std::string> argv = {tool, "-q", applications_dir};
    process::Run_Options options;
    options.timeout_ms = 2000;
    options.output_cap = 65536;
    process::run(argv, options);
}

} // namespace platform::assoc
