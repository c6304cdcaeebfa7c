#pragma once
// A decoder with a queue and a lone-Esc time of its own, for tests and benchmarks.
#include "tui/input.h"

namespace tui_test {

struct Own_Decoder : tui::Decoder {
    tui::Input_Queue own_queue;
    int64_t own_esc_since = 0;
    Own_Decoder() {
        queue = &own_queue;
        esc_since = &own_esc_since;
    }
};

} // namespace tui_test
