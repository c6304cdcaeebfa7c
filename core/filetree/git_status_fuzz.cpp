// libFuzzer entry point: `git status --porcelain -z` output as git or anything else prints it.
// The parser never fails; every file entry has a path without a trailing "/", every directory
// entry a non-empty path, and no ancestor is marked by nothing or by an ignored entry alone.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/filetree/git_status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    filetree::Status_Records r = filetree::parse_porcelain(text);
    for (const auto& [path, kind] : r.file_status)
        if (path.empty() || path.back() == '/' || kind == filetree::Git_Kind::None) std::abort();
    for (const filetree::Dir_Status& d : r.dir_status)
        if (d.path.empty() || d.kind == filetree::Git_Kind::None) std::abort();
    for (const auto& [dir, kind] : r.dir_marks)
        if (dir.path.empty() || kind <= filetree::Git_Kind::Ignored) std::abort();
    return 0;
}
