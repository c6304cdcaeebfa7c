#pragma once
// Test helper: opens the process log in a private folder once and reads what was written to it
// since a mark, so that tests can check log lines.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/elog/elog.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

inline const std::string& log_path() {
    static Temp_Dir* dir = new Temp_Dir(); // lives for the process, like the log
    static std::string path = [] {
        setenv("USERPROFILE", dir->path.c_str(), 1);
        setenv("EDITOR_LOG", "trace", 1);
        int saved = dup(2); // the log would take over stderr, hiding sanitizer reports
        elog::init();
        if (saved >= 0) {
            dup2(saved, 2);
            close(saved);
        }
        elog::set_min_level(elog::Level::Trace);
        return elog::default_path();
    }();
    return path;
}

struct Log_Capture {
    std::streamoff start = 0;
    Log_Capture() {
        std::ifstream in(log_path(), std::ios::binary | std::ios::ate);
        start = in ? std::streamoff(in.tellg()) : 0;
    }
    std::string text() const {
        std::ifstream in(log_path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string all = ss.str();
        return size_t(start) <= all.size() ? all.substr(size_t(start)) : all;
    }
    size_t count(const std::string& needle) const {
        std::string t = text();
        size_t n = 0;
        for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) n++;
        return n;
    }
};

} // namespace testsupport
