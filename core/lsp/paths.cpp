#include "core/lsp/paths.h"

#include <unistd.h>

#include <array>

#include "core/app_memory/app_memory.h"
#include "core/editor/editor.h"
#include "core/panetree/panetree.h"

namespace lsp {

std::pmr::string _absolute_path(std::string_view path, std::pmr::memory_resource* memory) {
    std::pmr::string out(memory);
    if (path.empty()) return out;
    if (path[0] == '/' || (path.size() >= 2 && path[1] == ':')) {
        out.assign(path.data(), path.size());
        return out;
    }
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) {
        out.assign(path.data(), path.size());
        return out;
    }
    out = cwd;
    out += '/';
    out.append(path.data(), path.size());
    return out;
}

editor::Editor* _editor_for_path(std::string_view path) {
    if (path.empty()) return nullptr;
    std::array<editor::Editor*, 32> editors{};
    int64_t n = panetree::collect_editors(editors);
    for (int64_t i = 0; i < n; i++) {
        editor::Editor* e = editors[size_t(i)];
        if (!e) continue;
        std::string_view own = editor::editor_path(e);
        if (own.empty()) continue;
        if (own == path || _absolute_path(own, app_memory::pool_resource()) == path) return e;
    }
    return nullptr;
}

} // namespace lsp
