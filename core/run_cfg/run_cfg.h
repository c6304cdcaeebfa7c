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

// Each replaces one command with a copy of `text` (empty unsets it) and answers the new value;
// the command then counts as seen.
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

// The three commands by kind, for what is asked of each alike.
enum class Command : uint8_t { Run = 0, Dbg = 1, Build = 2 };
constexpr int command_count = 3;
std::string_view command(Command kind);
std::string_view command_name(Command kind); // "run", "debug", "build"

// Whether the user has seen a command before it runs. A command set in the editor is seen; one
// read from a project file is seen only once the user let it run, or once the editor itself wrote
// that file with it.
enum class Seen : uint8_t { Yes, Ask, Refused };
Seen seen(Command kind);
void set_seen(Command kind, Seen value);

// Every command unset, the type Native.
void run_cfg_clear();

} // namespace run_cfg
