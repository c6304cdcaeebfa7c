// Stand-in until the window composition exists: a frame records nothing.
#include "windows/frame_compose.h"

namespace windows {

void compose_window_frame(App&) {}

} // namespace windows
