#include "core/panetree/holds.h"

#include <algorithm>
#include <vector>

namespace panetree {

namespace {

struct Holding {
    const editor::Editor* editor = nullptr;
    int64_t further = 0;
};

std::vector<Holding>& holdings() {
    static std::vector<Holding> all;
    return all;
}

std::vector<Holding>::iterator find(const editor::Editor* e) {
    return std::find_if(holdings().begin(), holdings().end(),
                        [e](const Holding& h) { return h.editor == e; });
}

} // namespace

void hold_editor(const editor::Editor* e) {
    if (!e) return;
    auto at = find(e);
    if (at == holdings().end())
        holdings().push_back({e, 1});
    else
        ++at->further;
}

bool release_editor(const editor::Editor* e) {
    auto at = find(e);
    if (at == holdings().end()) return true;
    if (--at->further <= 0) holdings().erase(at);
    return false;
}

int64_t further_holdings(const editor::Editor* e) {
    auto at = find(e);
    return at == holdings().end() ? 0 : at->further;
}

bool any_editor_shared() {
    return !holdings().empty();
}

void _forget_holdings() {
    holdings().clear();
}

} // namespace panetree
