#include "core/syntax/file_type_table.h"

namespace syntax {

// clang-format off
const std::array<File_Type, 41> file_types = {{
    {"c",     Lang::C,      "C source",             "text/x-csrc",       0, "c",               "public.c-source",                      0, 2},
    {"h",     Lang::C,      "C header",             "text/x-chdr",       0, "c",               "public.c-header",                      0, 2},
    {"cc",    Lang::Cpp,    "C++ source",           "text/x-c++src",     0, "cpp",             "public.c-plus-plus-source",            0, 2},
    {"cpp",   Lang::Cpp,    "C++ source",           "text/x-c++src",     0, "cpp",             "public.c-plus-plus-source",            0, 2},
    {"cxx",   Lang::Cpp,    "C++ source",           "text/x-c++src",     0, "cpp",             "public.c-plus-plus-source",            0, 2},
    {"hpp",   Lang::Cpp,    "C++ header",           "text/x-c++hdr",     0, "cpp",             "public.c-plus-plus-header",            0, 2},
    {"hh",    Lang::Cpp,    "C++ header",           "text/x-c++hdr",     0, "cpp",             "public.c-plus-plus-header",            0, 2},
    {"hxx",   Lang::Cpp,    "C++ header",           "text/x-c++hdr",     0, "cpp",             "public.c-plus-plus-header",            0, 2},
    {"odin",  Lang::Odin,   "Odin source",          "text/x-odin",       1, "odin",            "org.odin-lang.odin-source",            1, 2},
    {"dart",  Lang::Dart,   "Dart source",          "text/x-dart",       1, "dart",            "dev.dart.dart-source",                 1, 2},
    {"swift", Lang::Swift,  "Swift source",         "text/x-swift",      1, "swift",           "public.swift-source",                  0, 2},
    {"kt",    Lang::Kotlin, "Kotlin source",        "text/x-kotlin",     0, "kotlin",          "org.kotlinlang.kotlin-source",         1, 2},
    {"kts",   Lang::Kotlin, "Kotlin script",        "text/x-kotlin",     0, "kotlin",          "org.kotlinlang.kotlin-script",         1, 2},
    {"md",    Lang::Md,     "Markdown document",    "text/markdown",     0, "",                "net.daringfireball.markdown",          1, 2},
    {"lua",   Lang::Lua,    "Lua source",           "text/x-lua",        0, "lua",             "org.lua.lua-source",                   1, 2},
    {"yaml",  Lang::Yaml,   "YAML document",        "application/yaml",  0, "",                "public.yaml",                          0, 2},
    {"yml",   Lang::Yaml,   "YAML document",        "application/yaml",  0, "",                "public.yaml",                          0, 2},
    {"py",    Lang::Python, "Python source",        "text/x-python",     0, "python",          "public.python-script",                 0, 2},
    {"pyw",   Lang::Python, "Python source",        "text/x-python",     0, "python",          "public.python-script",                 0, 2},
    {"pyi",   Lang::Python, "Python stub",          "text/x-python",     0, "python",          "public.python-script",                 0, 2},
    {"rs",    Lang::Rust,   "Rust source",          "text/rust",         0, "rust",            "org.rust-lang.rust-source",            1, 2},
    {"zig",   Lang::Zig,    "Zig source",           "text/x-zig",        1, "zig",             "org.ziglang.zig-source",               1, 2},
    {"zon",   Lang::Zig,    "Zig object notation",  "text/x-zig-zon",    1, "",                "org.ziglang.zon",                      1, 2},
    {"adb",   Lang::Ada,    "Ada body",             "text/x-adasrc",     0, "ada",             "org.adacore.ada-source",               1, 2},
    {"ads",   Lang::Ada,    "Ada spec",             "text/x-adasrc",     0, "ada",             "org.adacore.ada-source",               1, 2},
    {"ada",   Lang::Ada,    "Ada source",           "text/x-adasrc",     0, "ada",             "org.adacore.ada-source",               1, 2},
    {"gpr",   Lang::Ada,    "GNAT project file",    "text/x-gpr",        1, "gpr",             "org.adacore.gpr-source",               1, 2},
    {"s",     Lang::Gas,    "Assembly source",      "text/x-asm",        1, "asm",             "public.assembly-source",               0, 2},
    {"asm",   Lang::Asm,    "Assembly source",      "text/x-asm",        1, "asm",             "public.assembly-source",               0, 2},
    {"nasm",  Lang::Asm,    "NASM assembly source", "text/x-asm",        1, "asm",             "public.nasm-assembly-source",          0, 2},
    {"html",  Lang::Html,   "HTML document",        "text/html",         0, "html",            "public.html",                          0, 1},
    {"htm",   Lang::Html,   "HTML document",        "text/html",         0, "html",            "public.html",                          0, 1},
    {"css",   Lang::Css,    "CSS stylesheet",       "text/css",          0, "css",             "public.css",                           0, 2},
    {"js",    Lang::Js,     "JavaScript source",    "text/javascript",   0, "javascript",      "com.netscape.javascript-source",       0, 2},
    {"mjs",   Lang::Js,     "JavaScript module",    "text/javascript",   0, "javascript",      "com.netscape.javascript-source",       0, 2},
    {"cjs",   Lang::Js,     "JavaScript module",    "text/javascript",   0, "javascript",      "com.netscape.javascript-source",       0, 2},
    {"jsx",   Lang::Js,     "JSX source",           "text/jsx",          1, "javascriptreact", "org.reactjs.jsx-source",               1, 2},
    {"ts",    Lang::Ts,     "TypeScript source",    "text/x-typescript", 1, "typescript",      "org.typescriptlang.typescript-source", 1, 2},
    {"mts",   Lang::Ts,     "TypeScript module",    "text/x-typescript", 1, "typescript",      "org.typescriptlang.typescript-source", 1, 2},
    {"cts",   Lang::Ts,     "TypeScript module",    "text/x-typescript", 1, "typescript",      "org.typescriptlang.typescript-source", 1, 2},
    {"tsx",   Lang::Ts,     "TSX source",           "text/tsx",          1, "typescriptreact", "org.typescriptlang.tsx-source",        1, 2},
}};
// clang-format on

} // namespace syntax
