#pragma once
// Building one Odin test for the debugger: the package directory, the temporary files, the build
// tool's argument list and the launch line of the built program. The host runs the build.
#include <string>
#include <string_view>
#include <vector>

namespace run_cfg {

// True from the start of a test build until the host has handled its end. UI thread only.
extern bool test_build_active;

// The directory of a full path: up to its last '/', "/" when that is the first byte, "." when
// there is none.
std::string test_package_dir(std::string_view full_path);

// "<temp_dir>editor-dbg-test-<pid><suffix>": one name per editor process. `temp_dir` ends in '/'.
std::string test_temp_path(std::string_view temp_dir, unsigned long pid, std::string_view suffix);

enum class Test_Build_Error { None, Bad_Name, Too_Long };

struct Test_Build_Args {
    Test_Build_Error error = Test_Build_Error::None;
    std::vector<std::string> argv; // argv[0] is the build tool, found through PATH
};

// The build of the package in test mode with only `test_names` selected, as an argument list:
// no shell sees it, so paths and names go to the build tool whole, whatever bytes they hold.
// Refused when the names are empty, or when the same command written as one line would pass
// 2047 bytes.
Test_Build_Args test_build_args(std::string_view package_dir, std::string_view exe_path,
                                std::string_view test_names);

// The program line for the debug adapter: the path with a backslash before every blank, so that
// the command-line tokenizer keeps it one word; at most 519 bytes, cut before an escape that would
// not fit.
std::string test_launch_command(std::string_view exe_path);

} // namespace run_cfg
