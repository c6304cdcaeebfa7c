#include <gtest/gtest.h>

#include <memory_resource>
#include <string>

#include "core/results/results.h"

namespace {

using namespace std::string_literals;

std::string build(std::string_view out, std::string_view base = "HEAD") {
    return std::string(results::build_diff_files(out, "/r", base, std::pmr::new_delete_resource()));
}

TEST(DiffFiles, RowsHeaderAndSkippedLines) {
    std::string rule(results::rule_line());
    struct Case {
        std::string output;
        const char* base;
        std::string want;
    } cases[] = {
        {"M\0src/a.c\0"s, "HEAD", "Diff vs HEAD  (1 file)\n" + rule + "/r/src/a.c:1:  M\n"},
        // The rename's new name; a copy's; a status without a name; a name with a line break.
        {"R087\0old.c\0new name.c\0D\0gone.c\0C100\0a\0b\0M\0\0M\0x\ny\0"s, "v1",
         "Diff vs v1  (3 files; 1 more not listed: its name holds a line break)\n" + rule +
             "/r/new name.c:1:  R\n/r/gone.c:1:  D\n/r/b:1:  C\n"},
        // Only names with line breaks: the header still says what changed.
        {"M\0x\ny\0A\0p\rq\0"s, "HEAD",
         "Diff vs HEAD  (0 files; 2 more not listed: their names hold a line break)\n" + rule},
        // Names git would quote without -z come as they are.
        {"M\0t\tab\0A\0q\"uote\0M\0back\\slash\0M\0\xC3\xA9t\xC3\xA9.c\0"s, "HEAD",
         "Diff vs HEAD  (4 files)\n" + rule +
             "/r/t\tab:1:  M\n/r/q\"uote:1:  A\n/r/back\\slash:1:  M\n/r/\xC3\xA9t\xC3\xA9.c:1:  "
             "M\n"},
        // Cut short: the last status has no name.
        {"M\0a.c\0D"s, "HEAD", "Diff vs HEAD  (1 file)\n" + rule + "/r/a.c:1:  M\n"},
        {"", "HEAD", ""},
        {"\0\0"s, "HEAD", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(build(c.output, c.base), c.want) << c.output;
}

} // namespace
