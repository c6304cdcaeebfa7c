#include <gtest/gtest.h>

#include <memory_resource>
#include <string>

#include "core/results/results.h"

namespace {

std::string build(std::string_view out, std::string_view base = "HEAD") {
    return std::string(results::build_diff_files(out, "/r", base, std::pmr::new_delete_resource()));
}

TEST(DiffFiles, RowsHeaderAndSkippedLines) {
    std::string rule(results::rule_line());
    struct Case {
        const char* output;
        const char* base;
        std::string want;
    } cases[] = {
        {"M\tsrc/a.c\n", "HEAD", "Diff vs HEAD  (1 file)\n" + rule + "/r/src/a.c:1:  M\n"},
        // The rename's new name; a CRLF line end; lines without a tab or a name after it.
        {"R087\told.c\tnew name.c\r\nD\tgone.c\nbogus\nM\t\n\n", "v1",
         "Diff vs v1  (2 files)\n" + rule + "/r/new name.c:1:  R\n/r/gone.c:1:  D\n"},
        {"", "HEAD", ""},
        {"junk\n\n", "HEAD", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(build(c.output, c.base), c.want) << c.output;
}

} // namespace
