#pragma once
// Fold tests: an editor holding a marked text under a path, with folds already closed, and the
// fold list written as "start-end kind" entries.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/buffer/fold.h"
#include "core/editor/marked_text_test_support.h"

namespace editor_test {

inline void set_path(editor::Editor* e, std::string_view path) {
    size_t n = std::min(path.size(), e->path.size() - 1);
    std::copy_n(path.data(), n, e->path.data());
    e->path[n] = '\0';
}

struct Fold_Editor : Marked_Editor {
    Fold_Editor(std::string_view marked, std::string_view path,
                editor::Mode mode = editor::Mode::Normal,
                const std::vector<buffer::Fold>& folds = {})
        : Marked_Editor(marked, mode) {
        set_path(e, path);
        for (const buffer::Fold& f : folds) buffer::folds_close(&e->folds, f.start, f.end, f.kind);
    }
};

inline std::string render_folds(const editor::Editor* e) {
    static const char* kinds[] = {"bracket", "comment", "manual"};
    std::string out;
    for (const buffer::Fold& f : e->folds.folds) {
        if (!out.empty()) out += ", ";
        out += std::to_string(f.start) + "-" + std::to_string(f.end) + " " +
               kinds[static_cast<int>(f.kind)];
    }
    return out;
}

} // namespace editor_test
