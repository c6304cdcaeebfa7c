// Least bodies until the run processes are in the tree.
#include "windows/app_messages.h"
#include "windows/flutter_proc.h"
#include "windows/post.h"

namespace windows {

void fp_on_output(App&, Output_Chunk_Msg* chunk) {
    free_app_payload(wm_run_output, chunk);
}
void fp_on_devices(App&, Flutter_Enum_Result* result) {
    free_app_payload(wm_flutter_devices, result);
}
void fp_show_status(App&, const char*) {}

} // namespace windows
