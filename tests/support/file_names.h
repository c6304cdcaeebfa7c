#pragma once
// A folder where one file is reached under many names, and a file the lexical fold of ".."
// would take for it:
//   x.c                 the file a lexical fold of "ln/../x.c" names
//   other/x.c           the file the system opens for "ln/../x.c"
//   other/sub/          where ln points
//   ln -> other/sub     a link followed by ".."
//   linked -> other     a linked folder
//   other/hard.c        a hard link of other/x.c
// The object works in the folder for its life (In_Dir), so that relative names are relative to it.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace testsupport {

struct Named_Files {
    Temp_Dir tmp;
    std::string root; // the folder with its own links resolved
    std::unique_ptr<In_Dir> in;
    bool ok = false;
    Named_Files() {
        char buf[PATH_MAX];
        if (tmp.path.empty() || !::realpath(tmp.path.c_str(), buf)) return;
        root = buf;
        write_text(root + "/x.c", "int lexical;\n");
        ok = ::mkdir((root + "/other").c_str(), 0700) == 0 &&
             ::mkdir((root + "/other/sub").c_str(), 0700) == 0 &&
             ::symlink("other/sub", (root + "/ln").c_str()) == 0 &&
             ::symlink("other", (root + "/linked").c_str()) == 0;
        write_text(root + "/other/x.c", "int opened;\n");
        write_text(root + "/other/a\nb.c", "int line_feed;\n");
        ok = ok && ::link((root + "/other/x.c").c_str(), (root + "/other/hard.c").c_str()) == 0;
        in = std::make_unique<In_Dir>(root);
        ok = ok && in->ok;
    }
    std::string operator/(const std::string& name) const { return root + "/" + name; }
};

// Two names of one file, the first as a user opens it and the second as another part of the
// system (a result row, a server, a peer) names it; `file` is the file the system opens.
struct Name_Pair {
    const char* way;
    std::string first, second, file;
    bool exists = true;
};

inline std::vector<Name_Pair> name_pairs(const Named_Files& f) {
    return {
        {"relative", "other/x.c", f / "other/x.c", f / "other/x.c"},
        {"dot", "./other/x.c", f / "other/x.c", f / "other/x.c"},
        {"dot-dot after a link", "ln/../x.c", f / "other/x.c", f / "other/x.c"},
        {"linked folder", "linked/x.c", f / "other/x.c", f / "other/x.c"},
        {"hard link", "other/hard.c", f / "other/x.c", f / "other/x.c"},
        {"not written yet", "linked/new.c", f / "other/new.c", f / "other/new.c", false},
        {"line feed", "linked/a\nb.c", f / "other/a\nb.c", f / "other/a\nb.c"},
    };
}

} // namespace testsupport
