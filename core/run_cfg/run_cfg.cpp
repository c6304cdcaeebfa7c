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
};

Config& config() {
    static Config* c = new Config();
    return *c;
}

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
    return replace(config().run, text);
}
std::string_view dbg_cmd_set(std::string_view text) {
    return replace(config().dbg, text);
}
std::string_view build_cmd_set(std::string_view text) {
    return replace(config().build, text);
}

Parsed_Run_Type parse_run_type(std::string_view text) {
    if (text == "native") return {Run_Type::Native, true};
    if (text == "flutter") return {Run_Type::Flutter, true};
    if (text == "dart") return {Run_Type::Dart, true};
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
}

} // namespace run_cfg
