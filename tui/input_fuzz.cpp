// libFuzzer entry point: terminal input from anywhere, fed in two reads at a cut chosen by the
// first byte. The decoder must never fail, must consume what it decodes, and must leave at most
// one incomplete item (shorter than the longest sequence it waits for) outside a paste.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tui/input.h"

namespace {

bool check(void*, const tui::Event& ev) {
    if (ev.kind == tui::Event_Kind::Key && ev.key == editor::Key::None) std::abort();
    if (ev.kind == tui::Event_Kind::Mouse && ev.action > 3) std::abort();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t cut = data[0] % size;
    std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (cut > all.size()) cut = all.size();
    tui::Input_Queue queue;
    int64_t esc_since = 0;
    tui::Decoder d;
    d.queue = &queue;
    d.esc_since = &esc_since;
    auto head = all.substr(0, cut), tail = all.substr(cut);
    queue.append(reinterpret_cast<const uint8_t*>(head.data()), head.size());
    tui::decode_queue(d, false, 1, check, nullptr);
    queue.append(reinterpret_cast<const uint8_t*>(tail.data()), tail.size());
    tui::decode_queue(d, false, 2, check, nullptr);
    if (!d.in_paste && queue.pending().size() > 65) std::abort();
    tui::decode_queue(d, true, 3, check, nullptr);
    if (!d.in_paste && queue.pending().size() >= 4) std::abort();
    return 0;
}
