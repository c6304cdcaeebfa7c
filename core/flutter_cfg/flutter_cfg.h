#pragma once
#include <string_view>

// The project's Flutter run settings: the picked device, the build flavor and the
// pause-on-exception mode ("off", "unhandled", "all"; empty means "unhandled").
namespace flutter_cfg {

std::string_view run_device();
std::string_view run_flavor();
std::string_view run_exception_mode();

// Each stores a copy of `text` (empty leaves the setting empty); nothing is validated here.
void run_device_set(std::string_view text);
void run_flavor_set(std::string_view text);
void run_exception_mode_set(std::string_view text);

void run_cfg_clear();

} // namespace flutter_cfg
