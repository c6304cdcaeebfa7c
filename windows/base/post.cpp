/*
 * Wraps the platform event loop's queue as a post target; the signed last word is passed on as
 * unsigned.
 */
#include "windows/base/post.h"

#include "platform/event_loop.h"

namespace windows {

namespace {

bool post_to_loop(void*, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    return platform::event_loop::post(message, wparam, uintptr_t(lparam));
}

} // namespace

Post_Target event_loop_target() {
    return {&post_to_loop, nullptr};
}

} // namespace windows
