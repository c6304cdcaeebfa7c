#include "core/editor/indent.h"

#include "core/editor/editor.h"

namespace editor {

bool is_brace_lang(syntax::Lang lang) {
    using syntax::Lang;
    switch (lang) {
    case Lang::C:
    case Lang::Cpp:
    case Lang::Odin:
    case Lang::Dart:
    case Lang::Swift:
    case Lang::Rust:
    case Lang::Js:
    case Lang::Ts:
    case Lang::Kotlin:
    case Lang::Zig: return true;
    default: return false;
    }
}

bool uses_brace_indent(const Editor* e) {
    return e && e->vindent && !e->read_only && is_brace_lang(syntax::lang_for_name(editor_path(e)));
}

// The indentation rules are not built yet: nothing is computed, nothing changes.
int64_t count_misindented(Editor*) {
    return 0;
}
int64_t _reindent_range(Editor*, int64_t, int64_t) {
    return 0;
}
int64_t _reindent_following(Editor*, int64_t, int64_t) {
    return 0;
}

} // namespace editor
