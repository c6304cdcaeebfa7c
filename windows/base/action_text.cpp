/*
 * Consumes an editor's action fields: take zeroes only the length, so its view still reads the old
 * bytes, which the callers copy out at once.
 */
#include "windows/base/action_text.h"

#include "core/editor/editor.h"

namespace windows {

std::string_view take(char* bytes, int64_t& len) {
    std::string_view v(bytes, static_cast<size_t>(len > 0 ? len : 0));
    len = 0;
    return v;
}

std::string take_text(editor::Editor* e) {
    return std::string(take(e->action_text.bytes.data(), e->action_text.len));
}

std::string take_word(editor::Editor* e) {
    return std::string(take(e->action_word.bytes.data(), e->action_word.len));
}

} // namespace windows
