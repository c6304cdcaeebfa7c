#include "platform/dl.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/support/hostile_files.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(Dl, FailuresNameTheirCause) {
    testsupport::Temp_Dir dir;
    testsupport::write_text(dir / "text.so", std::string(200, 't') + "\n");
    testsupport::write_text(dir / "short.so", "x");
    ::mkdir((dir / "folder.so").c_str(), 0700);
    struct Case {
        std::string path, error;
    } cases[] = {
        {dir / "missing.so", "ENOENT"},        {dir / "folder.so", "EISDIR"},
        {dir / "missing/deeper.so", "ENOENT"}, {dir / "text.so/inside.so", "ENOTDIR"},
        {dir / "short.so", "file too short"},  {dir / "text.so", "invalid ELF header"},
    };
    for (const Case& c : cases) {
        platform::dl::Opened o = platform::dl::open(c.path);
        EXPECT_EQ(o.handle, nullptr) << c.path;
        EXPECT_EQ(o.error, c.error) << c.path;
    }
}

// The loader opens the file with a blocking open of its own: a FIFO or a device never reaches it.
TEST(Dl, OnlyARegularFileReachesTheLoader) {
    const testsupport::Hostile_Set hostile_set(100);
    const std::vector<testsupport::Hostile_File>& hostile = hostile_set.files;
    ASSERT_FALSE(hostile.empty());
    for (const testsupport::Hostile_File& h : hostile) {
        platform::dl::Opened o = platform::dl::open(h.path);
        EXPECT_EQ(o.handle, nullptr) << h.label;
        EXPECT_EQ(o.error, h.label == "folder"      ? "EISDIR"
                           : h.label == "oversized" ? "invalid ELF header"
                                                    : "not a regular file")
            << h.label;
    }
    EXPECT_FALSE(hostile_set.watch.opened) << "a FIFO was opened for reading";
}

TEST(Dl, ABareNameIsNotSearchedFor) {
    // The C library is on the loader's search path; as a bare name it is a file in the working
    // directory, which has none.
    testsupport::Temp_Dir dir;
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(::chdir(dir.path.c_str()), 0);
    platform::dl::Opened o = platform::dl::open("libc.so.6");
    EXPECT_EQ(::chdir(here), 0);
    EXPECT_EQ(o.handle, nullptr);
    EXPECT_EQ(o.error, "ENOENT");
}

TEST(Dl, ASystemLibraryIsFoundByItsVersionedName) {
    // The C library is on every loader's search path, a bare name in no working directory.
    testsupport::Temp_Dir dir;
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(::chdir(dir.path.c_str()), 0);
    void* libc = platform::dl::open_system("libc.so.6");
    void* missing = platform::dl::open_system("libeditor-no-such-library.so.1");
    EXPECT_EQ(::chdir(here), 0);
    ASSERT_NE(libc, nullptr);
    EXPECT_NE(platform::dl::symbol(libc, "malloc"), nullptr);
    EXPECT_EQ(platform::dl::symbol(libc, "editor_no_such_symbol"), nullptr);
    platform::dl::close(libc);
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(platform::dl::open_system(""), nullptr);
    EXPECT_EQ(platform::dl::open_system(nullptr), nullptr);
}

TEST(Dl, SymbolsOfNothingAreNothing) {
    EXPECT_EQ(platform::dl::symbol(nullptr, "malloc"), nullptr);
    platform::dl::close(nullptr);
}

} // namespace
