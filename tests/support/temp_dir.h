#pragma once
// Test helpers: a private folder removed with everything in it, and whole-file reads and writes.
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

struct Temp_Dir {
    std::string path;
    Temp_Dir() {
        char tmpl[] = "/tmp/editor_test.XXXXXX";
        const char* made = mkdtemp(tmpl);
        path = made ? made : "";
    }
    ~Temp_Dir() {
        if (path.empty()) return;
        nftw(
            path.c_str(),
            [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    Temp_Dir(const Temp_Dir&) = delete;
    Temp_Dir& operator=(const Temp_Dir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Sets an environment variable for the life of the object, then restores it.
struct Scoped_Env {
    std::string name, old;
    bool had = false;
    Scoped_Env(const char* n, const char* value) : name(n) {
        const char* v = getenv(n);
        had = v != nullptr;
        if (had) old = v;
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~Scoped_Env() {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

// A home folder of the test's own for the life of the object: HOME points at a fresh temporary
// folder and USERPROFILE (which wins over HOME) is unset; both come back afterwards.
struct Scoped_Home {
    Temp_Dir dir;
    Scoped_Env home{"HOME", dir.path.c_str()};
    Scoped_Env profile{"USERPROFILE", nullptr};
};

// A working directory of the test's own, put back afterwards; `ok` says whether it was entered.
struct In_Dir {
    std::string old;
    bool ok = false;
    explicit In_Dir(const std::string& dir) {
        char buf[4096];
        old = ::getcwd(buf, sizeof buf) ? buf : "/";
        ok = ::chdir(dir.c_str()) == 0;
        if (!ok) old.clear();
    }
    ~In_Dir() {
        if (!old.empty()) (void)::chdir(old.c_str());
    }
    In_Dir(const In_Dir&) = delete;
    In_Dir& operator=(const In_Dir&) = delete;
};

} // namespace testsupport
