#pragma once
#include <cstdint>

#include "core/editor/commands.h"
#include "core/editor/origin.h"

namespace editor {

// A key as a front end delivers it. Only Char carries meaning in its rune; the values are fixed.
enum class Key : int32_t {
    None = 0,
    Esc = 1,
    Return = 2,
    Backspace = 3,
    Left = 4,
    Right = 5,
    Up = 6,
    Down = 7,
    Char = 8,
    Tab = 9,
    CtrlU = 10,
    CtrlD = 11,
    CtrlR = 12,
    CtrlRBracket = 13,
    CtrlT = 14,
    F5 = 15,
    F9 = 16,
    F10 = 17,
    F11 = 18,
    ShiftF11 = 19,
    CtrlSpace = 20,
    CtrlN = 21,
    CtrlShiftUp = 22,
    CtrlShiftDown = 23,
    CtrlW = 24,
    CtrlQ = 25,
    CtrlEnter = 26,
    ShiftEnter = 27,
    Delete = 28,
    PageDown = 29,
    PageUp = 30,
    ShiftF5 = 31,
    CtrlRight = 32,
    CtrlDown = 33,
    CtrlP = 34,
    CtrlShiftP = 35,
};

constexpr int32_t key_count = 36;

// One single-key binding. For a Char binding, rune 0 stands for any character.
struct Binding {
    Key key = Key::None;
    char32_t rune = 0;
    Command command = Command::None;
    Origin origin = Origin::User; // who made it: a peer's binding does not answer for the user
};

} // namespace editor
