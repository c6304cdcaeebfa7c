// Flutter and Dart runs.
#include <string>

#include "core/editor/editor.h"
#include "core/flutter_cfg/flutter_cfg.h"
#include "windows/action_services.h"
#include "windows/actions.h"
#include "windows/base/files.h"
#include "windows/workers/vm_connection.h"

namespace windows {

using editor::Action;
using editor::Editor;

namespace {

// An empty device starts nothing, though the argument has been consumed by then.
void launch(App& app, Editor* e) {
    std::string device = take_text(e);
    if (!device.empty()) flutter_action_launch(app, device);
}

// The message reads the flavor back from the configuration instead of echoing the typed text, so
// it shows what was really stored. An empty flavor is shown as "(none)".
void set_flavor(App&, Editor* e) {
    flutter_cfg::run_flavor_set(take_text(e));
    save_project_if_loaded();
    std::string_view flavor = flutter_cfg::run_flavor();
    set_status_message(e, "flutter flavor: " + std::string(flavor.empty() ? "(none)" : flavor));
}

// The save comes before the default is filled in: an empty stored mode stays empty in the
// configuration, while the running program and the message both get "unhandled".
void set_exceptions(App& app, Editor* e) {
    flutter_cfg::run_exception_mode_set(take_text(e));
    save_project_if_loaded();
    std::string mode(flutter_cfg::run_exception_mode());
    if (mode.empty()) mode = "unhandled";
    fp_vm_set_exception_mode(app, mode);
    set_status_message(e, "exceptions: " + mode);
}

// FlutterEnumerate and FlutterPickDevice run the same device enumeration. DartLaunch hands its
// text on even when empty, unlike FlutterLaunch, which checks it first.
constexpr Action_Row rows[] = {
    {Action::FlutterEnumerate, [](App& app, Editor*) { flutter_action_enumerate(app); }},
    {Action::FlutterPickDevice, [](App& app, Editor*) { flutter_action_enumerate(app); }},
    {Action::FlutterLaunch, launch},
    {Action::FlutterHotReload, [](App& app, Editor*) { flutter_action_hot_reload(app); }},
    {Action::FlutterHotRestart, [](App& app, Editor*) { flutter_action_hot_restart(app); }},
    {Action::FlutterStop, [](App& app, Editor*) { flutter_action_stop(app); }},
    {Action::FlutterSetFlavor, set_flavor},
    {Action::FlutterSetExceptions, set_exceptions},
    {Action::DartLaunch,
     [](App& app, Editor* e) { flutter_action_launch_dart(app, take_text(e)); }},
    {Action::FlutterDevTools, [](App& app, Editor*) { flutter_action_devtools(app); }},
};

} // namespace

std::span<const Action_Row> flutter_rows() {
    return rows;
}

} // namespace windows
