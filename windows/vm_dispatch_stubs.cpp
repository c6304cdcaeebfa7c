// Least bodies until the client's dispatch is in the tree.
#include "windows/app_messages.h"
#include "windows/post.h"
#include "windows/vm_connection.h"

namespace windows {

void fp_on_vm_message(App&, Vm_Message_Msg* message) {
    free_app_payload(wm_vm_message, message);
}
void fp_vm_set_exception_mode(App&, std::string_view) {}
bool fp_vm_reload_sources(App&) {
    return false;
}

} // namespace windows
