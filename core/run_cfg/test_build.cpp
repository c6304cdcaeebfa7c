/*
 * Works out the texts for building one Odin test and starting it: its package directory, its
 * temporary paths, the build arguments and the launch line. The functions only compute from their
 * arguments and touch neither files nor processes.
 */
#include "core/run_cfg/test_build.h"

namespace run_cfg {

bool test_build_active = false;

std::string test_package_dir(std::string_view full_path) {
    size_t slash = full_path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(full_path.substr(0, slash));
}

std::string test_temp_path(std::string_view temp_dir, unsigned long pid, std::string_view suffix) {
    std::string out(temp_dir);
    out += "editor-dbg-test-";
    out += std::to_string(pid);
    out += suffix;
    return out;
}

Test_Build_Args test_build_args(std::string_view package_dir, std::string_view exe_path,
                                std::string_view test_names) {
    // On a refusal argv stays empty, so check the error before reading argv[0].
    Test_Build_Args out;
    if (test_names.empty()) {
        out.error = Test_Build_Error::Bad_Name;
        return out;
    }
    // The length of the one-line form the build had as a command line, whose cap stays.
    constexpr std::string_view fixed =
        "odin build \"\" -build-mode:test -debug -o:none -define:ODIN_TEST_NAMES= -out:\"\"";
    // The fixed part is 78 bytes. With a 10-byte program path and a 3-byte name, a directory of
    // 1956 bytes gives 2047 and passes; 1957 is refused.
    size_t line_length = fixed.size() + package_dir.size() + test_names.size() + exe_path.size();
    if (line_length >= 2048) {
        out.error = Test_Build_Error::Too_Long;
        return out;
    }
    out.argv = {"odin",
                "build",
                std::string(package_dir),
                "-build-mode:test",
                "-debug",
                "-o:none",
                "-define:ODIN_TEST_NAMES=" + std::string(test_names),
                "-out:" + std::string(exe_path)};
    return out;
}

std::string test_launch_command(std::string_view exe_path) {
    constexpr size_t cap = 519;
    std::string out;
    for (char c : exe_path) {
        // A blank and its backslash count together: after 518 bytes a blank would need 520, so
        // copying ends there.
        size_t need = c == ' ' ? 2 : 1;
        if (out.size() + need > cap) break;
        if (c == ' ') out += '\\';
        out += c;
    }
    return out;
}

} // namespace run_cfg
