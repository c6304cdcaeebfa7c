/*
 * Holds the three run settings as strings from the app memory pool; the getters return views into
 * them, so a view is good only until that setting is next set or cleared.
 */
#include "core/flutter_cfg/flutter_cfg.h"

#include <new>
#include <string>

#include "core/app_memory/app_memory.h"

namespace flutter_cfg {

namespace {

struct Settings {
    std::pmr::string device{app_memory::pool_resource()};
    std::pmr::string flavor{app_memory::pool_resource()};
    std::pmr::string exceptions{app_memory::pool_resource()};
};

Settings& settings() {
    // Allocated once and not freed, so the settings stay usable while other statics are destroyed.
    static Settings* s = new Settings();
    return *s;
}

// The old text goes first, so `text` must not point into `value`. If memory runs out, the setting
// ends up empty.
void replace(std::pmr::string& value, std::string_view text) {
    value = std::pmr::string(app_memory::pool_resource());
    try {
        value.assign(text);
    } catch (const std::bad_alloc&) {
        value = std::pmr::string(app_memory::pool_resource());
    }
}

} // namespace

std::string_view run_device() {
    return settings().device;
}
std::string_view run_flavor() {
    return settings().flavor;
}
std::string_view run_exception_mode() {
    return settings().exceptions;
}

void run_device_set(std::string_view text) {
    replace(settings().device, text);
}
void run_flavor_set(std::string_view text) {
    replace(settings().flavor, text);
}
void run_exception_mode_set(std::string_view text) {
    replace(settings().exceptions, text);
}

void run_cfg_clear() {
    replace(settings().device, {});
    replace(settings().flavor, {});
    replace(settings().exceptions, {});
}

} // namespace flutter_cfg
