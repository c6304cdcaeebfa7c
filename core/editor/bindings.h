#pragma once
#include <array>
#include <cstdint>

#include "core/editor/keys.h"

namespace editor {

struct Editor;

struct Key_Stroke {
    Key key = Key::None;
    char32_t rune = 0;
};

// A user chord: 2 to 4 keys; slots past the length are zero.
struct Chord_Binding {
    std::array<Key_Stroke, 4> keys{};
    int64_t length = 0;
    Command command = Command::None;
};

// A command registered by a native plugin; `name` is not terminated.
struct User_Command {
    std::array<char, 64> name{};
    int64_t name_len = 0;
    void (*procedure)(Editor* e, void* user) = nullptr;
    void* user = nullptr;
};

struct User_Command_Binding {
    Key key = Key::None;
    char32_t rune = 0;
    std::array<char, 64> name{};
    int64_t name_len = 0;
};

struct User_Command_Chord {
    std::array<Key_Stroke, 4> keys{};
    int64_t length = 0;
    std::array<char, 64> name{};
    int64_t name_len = 0;
};

} // namespace editor
