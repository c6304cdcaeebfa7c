#pragma once
// Helpers that the command families' rows share.
#include <cstdio>
#include <string_view>

#include "core/editor/commands.h"
#include "core/editor/status.h"

namespace editor::chain {

// A row whose whole effect is its Action.
template <Action A> Action just(Editor*, std::string_view) {
    return A;
}

// `format` holds one "%.*s" for the value.
inline void status_with(Editor* e, const char* format, std::string_view value) {
    char msg[1200];
    std::snprintf(msg, sizeof msg, format, static_cast<int>(value.size()), value.data());
    editor_set_status(e, msg);
}

// `format` holds two "%.*s".
inline void status_with2(Editor* e, const char* format, std::string_view a, std::string_view b) {
    char msg[1200];
    std::snprintf(msg, sizeof msg, format, static_cast<int>(a.size()), a.data(),
                  static_cast<int>(b.size()), b.data());
    editor_set_status(e, msg);
}

} // namespace editor::chain
