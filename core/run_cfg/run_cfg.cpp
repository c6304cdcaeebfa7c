/*
 * Keeps one process-wide record of run settings: three command texts, the run type and a seen mark
 * for each command. A setter marks its command as seen, then stores a copy of the text. Getters
 * answer views into that record, so a view holds only until its command is set or cleared again.
 * Nothing here locks, so callers must not set and read from different threads at once.
 */
#include "core/run_cfg/run_cfg.h"

#include <new>
#include <string>

#include "core/app_memory/app_memory.h"

namespace run_cfg {

namespace {

struct Config {
    std::pmr::string run{app_memory::pool_resource()};
    std::pmr::string dbg{app_memory::pool_resource()};
    std::pmr::string build{app_memory::pool_resource()};
    Run_Type type = Run_Type::Native;
    Seen seen[command_count] = {};
};

// Made on first use and never deleted, so no destructor runs for it at exit.
Config& config() {
    static Config* c = new Config();
    return *c;
}

// The value is emptied before the copy, so `text` must not view that same value. When memory runs
// out the value ends up empty, which reads as unset, and no exception leaves.
std::string_view replace(std::pmr::string& value, std::string_view text) {
    value = std::pmr::string(app_memory::pool_resource());
    try {
        value.assign(text);
    } catch (const std::bad_alloc&) {
        value = std::pmr::string(app_memory::pool_resource());
    }
    return value;
}

} // namespace

std::string_view run_cmd() {
    return config().run;
}
std::string_view dbg_cmd() {
    return config().dbg;
}
std::string_view build_cmd() {
    return config().build;
}
Run_Type run_type() {
    return config().type;
}
void set_run_type(Run_Type type) {
    config().type = type;
}

std::string_view run_cmd_set(std::string_view text) {
    set_seen(Command::Run, Seen::Yes);
    return replace(config().run, text);
}
std::string_view dbg_cmd_set(std::string_view text) {
    set_seen(Command::Dbg, Seen::Yes);
    return replace(config().dbg, text);
}
std::string_view build_cmd_set(std::string_view text) {
    set_seen(Command::Build, Seen::Yes);
    return replace(config().build, text);
}

std::string_view command(Command kind) {
    switch (kind) {
    case Command::Dbg: return dbg_cmd();
    case Command::Build: return build_cmd();
    case Command::Run: break;
    }
    // Also the answer for a number outside the enum.
    return run_cmd();
}

std::string_view command_name(Command kind) {
    switch (kind) {
    case Command::Dbg: return "debug";
    case Command::Build: return "build";
    case Command::Run: break;
    }
    return "run";
}

// The kind is the array index, unchecked: its values 0 to 2 fit the three slots.
Seen seen(Command kind) {
    return config().seen[static_cast<size_t>(kind)];
}
void set_seen(Command kind, Seen value) {
    config().seen[static_cast<size_t>(kind)] = value;
}

Parsed_Run_Type parse_run_type(std::string_view text) {
    if (text == "native") return {Run_Type::Native, true};
    if (text == "flutter") return {Run_Type::Flutter, true};
    if (text == "dart") return {Run_Type::Dart, true};
    // A miss also carries Native, so only `ok` tells "Dart" from "native".
    return {Run_Type::Native, false};
}

std::string_view run_type_name(Run_Type type) {
    switch (type) {
    case Run_Type::Flutter: return "flutter";
    case Run_Type::Dart: return "dart";
    case Run_Type::Native: break;
    }
    return "native";
}

void run_cfg_clear() {
    replace(config().run, {});
    replace(config().dbg, {});
    replace(config().build, {});
    config().type = Run_Type::Native;
    // Yes is the zero value, so this matches the state at startup.
    for (Seen& s : config().seen) s = Seen::Yes;
}

} // namespace run_cfg
