#pragma once
#include <cstdint>
#include <string_view>

// How the project is run: the run, debug and build commands and the backend. Empty means unset.
namespace run_cfg {

enum class Run_Type : int32_t { Native = 0, Flutter = 1, Dart = 2 };

std::string_view run_cmd();
std::string_view dbg_cmd();
std::string_view build_cmd();
Run_Type run_type();
void set_run_type(Run_Type type);

// Each replaces one command with a copy of `text` (empty unsets it) and answers the new value.
std::string_view run_cmd_set(std::string_view text);
std::string_view dbg_cmd_set(std::string_view text);
std::string_view build_cmd_set(std::string_view text);

struct Parsed_Run_Type {
    Run_Type type = Run_Type::Native;
    bool ok = false;
};
// "native", "flutter" or "dart", exactly.
Parsed_Run_Type parse_run_type(std::string_view text);
// The name used in commands and in the project file.
std::string_view run_type_name(Run_Type type);

// Every command unset, the type Native.
void run_cfg_clear();

} // namespace run_cfg
