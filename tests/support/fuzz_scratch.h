#pragma once
// For a fuzz entry point that writes each input to a file: a private folder, in memory where
// there is room (the writes are flushed), removed when the process exits.
#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "platform/fs.h"

namespace testsupport {

inline const std::string& fuzz_scratch_dir() {
    static const std::string folder = [] {
        char in_memory[] = "/dev/shm/editor_fuzz.XXXXXX";
        char on_disk[] = "/tmp/editor_fuzz.XXXXXX";
        const char* name = mkdtemp(in_memory);
        if (!name) name = mkdtemp(on_disk);
        if (!name) std::abort();
        return std::string(name);
    }();
    static const bool removed_at_exit =
        std::atexit([] { platform::fs::remove_tree(fuzz_scratch_dir()); }) == 0;
    (void)removed_at_exit;
    return folder;
}

} // namespace testsupport
