#include "core/run_cfg/test_build.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using run_cfg::Test_Build_Error;

TEST(TestBuild, PackageDirectory) {
    struct Case {
        const char* path;
        const char* dir;
    } cases[] = {
        {"/home/u/my pkg/foo_test.odin", "/home/u/my pkg"},
        {"/foo.odin", "/"},
        {"foo.odin", "."},
        {"a/b/c.odin", "a/b"},
    };
    for (const Case& c : cases) EXPECT_EQ(run_cfg::test_package_dir(c.path), c.dir) << c.path;
}

TEST(TestBuild, TemporaryNamesArePerProcess) {
    EXPECT_EQ(run_cfg::test_temp_path("/tmp/", 4242, ".exe"), "/tmp/editor-dbg-test-4242.exe");
    EXPECT_EQ(run_cfg::test_temp_path("/tmp/", 4242, ".log"), "/tmp/editor-dbg-test-4242.log");
    // A backslash is a byte of a folder's name here, not a separator.
    EXPECT_EQ(run_cfg::test_temp_path("/tmp/a\\b/", 7, ".log"), "/tmp/a\\b/editor-dbg-test-7.log");
    // Building twice in one process writes the same files.
    EXPECT_EQ(run_cfg::test_temp_path("/tmp/", 1, ".exe"),
              run_cfg::test_temp_path("/tmp/", 1, ".exe"));
}

TEST(TestBuild, ArgumentList) {
    run_cfg::Test_Build_Args got =
        run_cfg::test_build_args("/home/u/my pkg", "/tmp/editor-dbg-test-9.exe", "pkg.test_x");
    ASSERT_EQ(got.error, Test_Build_Error::None);
    // Each path is one argument, blanks and all: nothing is quoted because no shell reads it.
    EXPECT_EQ(got.argv,
              (std::vector<std::string>{"odin", "build", "/home/u/my pkg", "-build-mode:test",
                                        "-debug", "-o:none", "-define:ODIN_TEST_NAMES=pkg.test_x",
                                        "-out:/tmp/editor-dbg-test-9.exe"}));
    // A path holding quotes or shell bytes stays inside its own argument.
    got = run_cfg::test_build_args("/p/\"; rm -rf ~; \"", "/tmp/x $(id).exe", "p.t");
    ASSERT_EQ(got.error, Test_Build_Error::None);
    EXPECT_EQ(got.argv[2], "/p/\"; rm -rf ~; \"");
    EXPECT_EQ(got.argv[7], "-out:/tmp/x $(id).exe");
}

TEST(TestBuild, RefusedNamesAndLengths) {
    // The same command as one line: 78 bytes beside the three texts; 2047 in all still fits.
    const size_t fixed = 78;
    std::string exe = "/tmp/e.exe", names = "p.t";
    struct Case {
        std::string dir, names;
        Test_Build_Error error;
    } cases[] = {
        {"/d", "", Test_Build_Error::Bad_Name},
        {"/" + std::string(2047 - fixed - exe.size() - names.size() - 1, 'd'), names,
         Test_Build_Error::None},
        {"/" + std::string(2048 - fixed - exe.size() - names.size() - 1, 'd'), names,
         Test_Build_Error::Too_Long},
    };
    for (const Case& c : cases) {
        run_cfg::Test_Build_Args got = run_cfg::test_build_args(c.dir, exe, c.names);
        EXPECT_EQ(got.error, c.error) << c.names << " " << c.dir.size();
        EXPECT_EQ(got.argv.empty(), c.error != Test_Build_Error::None) << c.names;
    }
}

TEST(TestBuild, AnyNameIsOneArgumentOfItsOwn) {
    for (std::string names : {"p.t,q.u", "p.t -out:/etc/x", "p.t\" -define:X=1 \"", "p.t';x"}) {
        run_cfg::Test_Build_Args got = run_cfg::test_build_args("/d", "/tmp/e.exe", names);
        ASSERT_EQ(got.error, Test_Build_Error::None) << names;
        ASSERT_EQ(got.argv.size(), 8u) << names;
        EXPECT_EQ(got.argv[6], "-define:ODIN_TEST_NAMES=" + names);
        EXPECT_EQ(got.argv[7], "-out:/tmp/e.exe");
    }
}

TEST(TestBuild, LaunchCommandEscapesBlanks) {
    EXPECT_EQ(run_cfg::test_launch_command("/tmp/editor-dbg-test-1.exe"),
              "/tmp/editor-dbg-test-1.exe");
    EXPECT_EQ(run_cfg::test_launch_command("/tmp/my dir/a b.exe"), "/tmp/my\\ dir/a\\ b.exe");
    // At most 519 bytes, and never half an escape.
    EXPECT_EQ(run_cfg::test_launch_command(std::string(600, 'x')), std::string(519, 'x'));
    EXPECT_EQ(run_cfg::test_launch_command(std::string(518, 'x') + " y"), std::string(518, 'x'));
    EXPECT_EQ(run_cfg::test_launch_command(std::string(517, 'x') + " y"),
              std::string(517, 'x') + "\\ ");
}
