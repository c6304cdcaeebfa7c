#pragma once
// Test helpers: agent output as its reader thread posts it to the message window, and the
// dispatch of what was posted.
#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

#include "core/app_memory/app_memory.h"
#include "platform/event_loop.h"
#include "windows/app_messages.h"
#include "windows/message_window.h"
#include "windows/post.h"

namespace chat_output_test {

// One read of the agent's output: a record and its bytes, posted.
inline void post_chunk(editor::Editor* to, std::string_view bytes) {
    auto* m = static_cast<windows::Chat_Output_Msg*>(
        app_memory::c_malloc(sizeof(windows::Chat_Output_Msg)));
    char* copy = static_cast<char*>(app_memory::c_malloc(bytes.size()));
    std::memcpy(copy, bytes.data(), bytes.size());
    *m = {to, copy, int32_t(bytes.size())};
    ASSERT_TRUE(windows::post_message(windows::ui_post_target(), windows::WM_APP + 11, 0,
                                      reinterpret_cast<intptr_t>(m)));
}

inline void dispatch_all() {
    platform::event_loop::Message m;
    while (platform::event_loop::take(m)) windows::window_proc(m.id, m.wparam, m.lparam);
}

} // namespace chat_output_test
