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
    tui::Decoder d;
    d.queue.append(all.substr(0, cut));
    tui::decode_queue(d, false, 1, check, nullptr);
    d.queue.append(all.substr(cut));
    tui::decode_queue(d, false, 2, check, nullptr);
    if (!d.in_paste && d.queue.size() > 65) std::abort();
    tui::decode_queue(d, true, 3, check, nullptr);
    if (!d.in_paste && d.queue.size() >= 4) std::abort();
    return 0;
}
