// Least bodies of the services the action dispatcher calls that are not in the tree yet.
#include "windows/action_services.h"

namespace windows {

int64_t font_size() {
    return 0;
}
void flutter_action_enumerate(App&) {}
void flutter_action_launch(App&, std::string_view) {}
void flutter_action_hot_reload(App&) {}
void flutter_action_hot_restart(App&) {}
void flutter_action_stop(App&) {}
void flutter_action_launch_dart(App&, std::string_view) {}
void flutter_action_devtools(App&) {}
void fp_end_session(App&, bool) {}
bool fp_is_dart_path(std::string_view) {
    return false;
}
bool flutter_run_live(App&) {
    return false;
}

} // namespace windows
