#include "core/debug/pane_rows.h"

namespace debug {

editor::Editor* pane_editor = nullptr;

std::pmr::vector<Pane_Row>& pane_rows() {
    // Never destroyed: the editors that point into the pane may outlive static destruction.
    static auto* rows = new std::pmr::vector<Pane_Row>(app_memory::pool_resource());
    return *rows;
}

std::optional<Pane_Row_Deco> pane_row_deco(const editor::Editor* e, int64_t line) {
    if (!e || e != pane_editor) return std::nullopt;
    const std::pmr::vector<Pane_Row>& rows = pane_rows();
    if (line < 0 || line >= int64_t(rows.size())) return std::nullopt;
    const Pane_Row& r = rows[size_t(line)];
    return Pane_Row_Deco{r.kind, r.expander, r.flags, r.depth, r.expander_col, r.guide_col};
}

} // namespace debug
