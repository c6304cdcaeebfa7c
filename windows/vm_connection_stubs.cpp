// Least bodies until the connection is in the tree.
#include "windows/app_messages.h"
#include "windows/vm_connection.h"

namespace windows {

int64_t vm_generation = 0;

void fp_vm_connect(App&, std::string_view) {}
void fp_vm_flush(App&) {}
void fp_vm_close(Vm_Connection*) {}
void fp_on_vm_closed(App&, int64_t) {}

} // namespace windows
