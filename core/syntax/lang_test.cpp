/*
 * Checks the file-type table, the lookups by extension, path and name, and the Markdown fence
 * helpers. Most tests run a list of cases through one function and print the failing input. The
 * table tests pin row order as well as content, so adding or moving a row means updating the
 * expected list and the fixed indexes. The fence tests chain the helpers as a caller would,
 * passing the index from md_fence_open on to fence_lang_code.
 */
#include "core/syntax/lang.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/syntax/file_type_table.h"

using syntax::Fence_Lang;
using syntax::Lang;

// Compares the table row by row with a full copy of three of its columns. lsp_id cannot be derived
// from the language: `zon` is Zig with an empty id, and `jsx` is Js with `javascriptreact`.
TEST(FileTypes, TableHoldsTheRowsTheSystemReads) {
    struct Row {
        std::string_view ext;
        Lang lang;
        std::string_view lsp_id;
    };
    // clang-format off
    const Row expected[] = {
        {"c", Lang::C, "c"}, {"h", Lang::C, "c"},
        {"cc", Lang::Cpp, "cpp"}, {"cpp", Lang::Cpp, "cpp"}, {"cxx", Lang::Cpp, "cpp"},
        {"hpp", Lang::Cpp, "cpp"}, {"hh", Lang::Cpp, "cpp"}, {"hxx", Lang::Cpp, "cpp"},
        {"odin", Lang::Odin, "odin"}, {"dart", Lang::Dart, "dart"}, {"swift", Lang::Swift, "swift"},
        {"kt", Lang::Kotlin, "kotlin"}, {"kts", Lang::Kotlin, "kotlin"}, {"md", Lang::Md, ""},
        {"lua", Lang::Lua, "lua"}, {"yaml", Lang::Yaml, ""}, {"yml", Lang::Yaml, ""},
        {"py", Lang::Python, "python"}, {"pyw", Lang::Python, "python"}, {"pyi", Lang::Python, "python"},
        {"rs", Lang::Rust, "rust"}, {"zig", Lang::Zig, "zig"}, {"zon", Lang::Zig, ""},
        {"adb", Lang::Ada, "ada"}, {"ads", Lang::Ada, "ada"}, {"ada", Lang::Ada, "ada"},
        {"gpr", Lang::Ada, "gpr"}, {"s", Lang::Gas, "asm"}, {"asm", Lang::Asm, "asm"},
        {"nasm", Lang::Asm, "asm"}, {"html", Lang::Html, "html"}, {"htm", Lang::Html, "html"},
        {"css", Lang::Css, "css"}, {"js", Lang::Js, "javascript"}, {"mjs", Lang::Js, "javascript"},
        {"cjs", Lang::Js, "javascript"}, {"jsx", Lang::Js, "javascriptreact"},
        {"ts", Lang::Ts, "typescript"}, {"mts", Lang::Ts, "typescript"}, {"cts", Lang::Ts, "typescript"},
        {"tsx", Lang::Ts, "typescriptreact"},
    };
    // clang-format on
    ASSERT_EQ(std::size(expected), syntax::file_types.size());
    // Indexing `expected` relies on the ASSERT_EQ above, which ends the test when the sizes
    // differ.
    for (size_t i = 0; i < syntax::file_types.size(); i++) {
        const syntax::File_Type& row = syntax::file_types[i];
        EXPECT_EQ(row.ext, expected[i].ext) << i;
        EXPECT_EQ(row.lang, expected[i].lang) << i;
        EXPECT_EQ(row.lsp_id, expected[i].lsp_id) << i;
    }
}

// Checks rules that hold across rows for the columns the previous test leaves out, then
// spot-checks a few values by index.
TEST(FileTypes, DescriptiveColumnsAreConsistent) {
    std::set<std::string_view> exts;
    for (const syntax::File_Type& row : syntax::file_types) {
        // insert() reports false for an extension seen before. Lookups stop at the first match, so
        // a second row with the same extension could never be returned.
        EXPECT_TRUE(exts.insert(row.ext).second) << "duplicate " << row.ext;
        // Path lookups lowercase the extension before comparing, so a row with a capital letter
        // could not be found through a path.
        for (char c : row.ext) EXPECT_FALSE(c >= 'A' && c <= 'Z') << row.ext;
        EXPECT_FALSE(row.description.empty()) << row.ext;
        EXPECT_FALSE(row.mime.empty()) << row.ext;
        bool standard = row.uti.starts_with("public.") || row.uti.starts_with("com.");
        // uti_custom has to be 0 exactly when the identifier starts with `public.` or `com.`, and
        // 1 otherwise, which includes an empty one.
        EXPECT_EQ(row.uti_custom, standard ? 0 : 1) << row.ext;
        // Each row has 1 or 2 here, so a flag_b of 0 occurs only in the empty row of a failed
        // lookup.
        EXPECT_EQ(row.flag_b, row.lang == Lang::Html ? 1 : 2) << row.ext;
        EXPECT_LE(row.flag_a, 1) << row.ext;
    }
    // These indexes count from 0 in the order of the expected list above; a row inserted earlier
    // shifts them. The last two, 36 and 29, are `jsx` and `nasm`.
    EXPECT_EQ(syntax::file_types[8].flag_a, 1);  // odin
    EXPECT_EQ(syntax::file_types[11].flag_a, 0); // kt
    EXPECT_EQ(syntax::file_types[36].mime, "text/jsx");
    EXPECT_EQ(syntax::file_types[29].uti, "public.nasm-assembly-source");
}

TEST(FileTypes, ExtLookupIsExactAndTakesTheFirstRow) {
    auto c = syntax::file_type_for_ext("c");
    EXPECT_TRUE(c.found);
    EXPECT_EQ(c.row.description, "C source");
    EXPECT_EQ(syntax::file_type_for_ext("tsx").row.description, "TSX source");
    // Near misses: wrong case, a trailing space, a leading dot, the empty string and a name that
    // has no row. The extension lookup does no trimming or lowercasing of its own.
    for (std::string_view ext : {"C", "", "Py", "c ", "markdown", ".c"}) {
        auto r = syntax::file_type_for_ext(ext);
        EXPECT_FALSE(r.found) << ext;
        EXPECT_EQ(r.row.lang, Lang::None);
        EXPECT_TRUE(r.row.ext.empty() && r.row.lsp_id.empty() && r.row.mime.empty());
        // The three flags are unsigned, so their sum is 0 only when each of them is 0.
        EXPECT_EQ(r.row.flag_a + r.row.flag_b + r.row.uti_custom, 0);
    }
}

// Covers where the extension begins and which ones are looked up. Only the last dot counts
// (`lib.tar.JS` is Js), both slash styles end the search, and a leading dot is enough, so `.py` is
// Python.
TEST(FileTypes, PathLookup) {
    struct Case {
        std::string_view path;
        bool found;
        Lang lang;
    } cases[] = {
        {"main.c", true, Lang::C},
        {"main.C", true, Lang::C},
        {"/src/Widget.HPP", true, Lang::Cpp},
        {"notes.Md", true, Lang::Md},
        {"boot.S", true, Lang::Gas},
        {"archive.tar.gz", false, Lang::None},
        {"lib.tar.JS", true, Lang::Js},
        {"Makefile", false, Lang::None},
        {"README", false, Lang::None},
        {"name.", false, Lang::None},
        {"", false, Lang::None},
        {".", false, Lang::None},
        {"a.markdown", false, Lang::None},  // 8 bytes: looked up, not in the table
        {"x.abcdefghi", false, Lang::None}, // 9 bytes: never looked up
        {"dir.d/file", false, Lang::None},
        {"dir.rs/", false, Lang::None},
        {"C:\\src\\x.rs", true, Lang::Rust},
        {"dir.py\\file", false, Lang::None},
        {".bashrc", false, Lang::None},
        {".py", true, Lang::Python},
        {"/home/u/.config/x.YML", true, Lang::Yaml},
        {"weird.\xC3\x89", false, Lang::None},
    };
    for (const Case& c : cases) {
        auto r = syntax::file_type_for_path(c.path);
        EXPECT_EQ(r.found, c.found) << c.path;
        // Checked for misses too: a failed lookup must leave the language at None.
        EXPECT_EQ(r.row.lang, c.lang) << c.path;
    }
}

TEST(FileTypes, ChatNames) {
    // The suffix matches in upper, lower or mixed case, with or without a directory in front.
    for (std::string_view yes : {"[chat]", "x.chat.md", "log.CHAT.MD", "/tmp/s.Chat.Md"})
        EXPECT_TRUE(syntax::is_chat_name(yes)) << yes;
    // `[Chat]` fails because the pane name is compared exactly, and `.chat.md` because something
    // must come before the suffix.
    for (std::string_view no : {"[Chat]", ".chat.md", "chat.md", "[chat] ", "x.chat.mdx", ""})
        EXPECT_FALSE(syntax::is_chat_name(no)) << no;
}

// Fixes the order of the checks. `log.CHAT.MD` is a chat although its extension is `md`,
// `.chat.md` falls through to Markdown, and `[grep].rs` is Rust because pane names must match as a
// whole.
TEST(FileTypes, LangForName) {
    struct Case {
        std::string_view name;
        Lang lang;
    } cases[] = {
        {"[grep]", Lang::Results},        {"[search results]", Lang::Results},
        {"[diagnostics]", Lang::Results}, {"[breakpoints]", Lang::Results},
        {"[marks]", Lang::Results},       {"[tree]", Lang::Results},
        {"[diff]", Lang::Results},        {"[search results] ", Lang::None},
        {"[Grep]", Lang::None},           {"[debug]", Lang::Debug},
        {"[debug] ", Lang::None},         {"[chat]", Lang::Chat},
        {"[Chat]", Lang::None},           {"log.CHAT.MD", Lang::Chat},
        {".chat.md", Lang::Md},           {"[shell]", Lang::None},
        {"[grep].rs", Lang::Rust},        {"src/main.zig", Lang::Zig},
        {"build.zon", Lang::Zig},         {"page.htm", Lang::Html},
        {"Makefile", Lang::None},         {"", Lang::None},
    };
    for (const Case& c : cases) EXPECT_EQ(syntax::lang_for_name(c.name), c.lang) << c.name;
}

// The last answer is remembered: names asked again, names of one length that differ in a byte,
// and names too long to remember must each get their own answer.
TEST(Lang, ForNameAskedAgainAndAgain) {
    // At 303 bytes both names exceed the 256-byte memory, and they differ only in their last two
    // bytes. They are named variables because the cases below hold views into them.
    const std::string long_rs = std::string(300, 'a') + ".rs";
    const std::string long_py = std::string(300, 'a') + ".py";
    // The order of the rows is the test, since each answer could be spoiled by the one before.
    // `b.px` follows `b.py`, with the same length and one byte changed, and `a.rs` returns after
    // other names have replaced it.
    const struct {
        std::string_view name;
        syntax::Lang lang;
    } asked[] = {
        {"a.rs", syntax::Lang::Rust},      {"a.rs", syntax::Lang::Rust},
        {"a.py", syntax::Lang::Python},    {"b.py", syntax::Lang::Python},
        {"b.px", syntax::Lang::None},      {"a.rs", syntax::Lang::Rust},
        {long_rs, syntax::Lang::Rust},     {long_py, syntax::Lang::Python},
        {long_rs, syntax::Lang::Rust},     {"[diff]", syntax::Lang::Results},
        {"[diff]", syntax::Lang::Results}, {"[dif]", syntax::Lang::None},
        {"", syntax::Lang::None},          {"a.rs", syntax::Lang::Rust},
    };
    // Only the last 8 bytes of a name are printed, which keeps the 300-byte names out of a failure
    // message.
    for (const auto& a : asked)
        EXPECT_EQ(syntax::lang_for_name(a.name), a.lang)
            << a.name.substr(a.name.size() > 8 ? a.name.size() - 8 : 0);
}

// `run` and `index` are the expected length of the fence and the position just after it. For two
// spaces, a tab and `~~~` the run starts at 3, so the index is 6 with a run of 3. Lines that open
// no fence expect zeros.
TEST(Fences, Open) {
    struct Case {
        std::string_view line;
        bool fence;
        bool tilde;
        int32_t run;
        int32_t index;
    } cases[] = {
        {"```python", true, false, 3, 3},  {"  \t~~~ yaml", true, true, 3, 6},
        {"````", true, false, 4, 4},       {"~~~~~~", true, true, 6, 6},
        {"``", false, false, 0, 0},        {"```py`", false, false, 0, 0},
        {"``` a ` b", false, false, 0, 0}, {"~~~ a`b", true, true, 3, 3},
        {"x```", false, false, 0, 0},      {"", false, false, 0, 0},
        {"   ", false, false, 0, 0},       {"-~~~", false, false, 0, 0},
    };
    for (const Case& c : cases) {
        auto r = syntax::md_fence_open(c.line, int32_t(c.line.size()));
        EXPECT_EQ(r.is_fence, c.fence) << c.line;
        EXPECT_EQ(r.tilde, c.tilde) << c.line;
        EXPECT_EQ(r.run_length, c.run) << c.line;
        EXPECT_EQ(r.index, c.index) << c.line;
    }
    // Only bytes before `end` count: a backtick past it does not spoil the fence.
    std::string_view line = "```c\n`";
    EXPECT_TRUE(syntax::md_fence_open(line, 4).is_fence);
    EXPECT_FALSE(syntax::md_fence_open(line, int32_t(line.size())).is_fence);
    // With `end` at 2 only two backticks are visible, one short of a fence.
    EXPECT_FALSE(syntax::md_fence_open(line, 2).is_fence);
}

// Covers the spellings of an info string: braces, a leading dot, capitals, and text after a space,
// comma or colon. `zig`, `md`, `html` and `s` are known extensions without a fence code, so they
// give None just as the unknown `sh` does. The 18-byte `pythonpythonpython` is cut to 16 bytes and
// matches nothing.
TEST(Fences, LanguageCodes) {
    struct Case {
        std::string_view line;
        Fence_Lang code;
    } cases[] = {
        {"```python", Fence_Lang::Python},
        {"``` {.rust}", Fence_Lang::Rust},
        {"```.rust", Fence_Lang::Rust},
        {"```{python}", Fence_Lang::Python},
        {"```json", Fence_Lang::Js},
        {"```jsonc", Fence_Lang::Js},
        {"```javascript", Fence_Lang::Js},
        {"```typescript", Fence_Lang::Ts},
        {"```zig", Fence_Lang::None},
        {"```C++", Fence_Lang::Cpp},
        {"```Python title", Fence_Lang::Python},
        {"```rust,ignore", Fence_Lang::Rust},
        {"```c:main.c", Fence_Lang::C},
        {"```h", Fence_Lang::C},
        {"```hpp", Fence_Lang::Cpp},
        {"```odin", Fence_Lang::Odin},
        {"```dart", Fence_Lang::Dart},
        {"```swift", Fence_Lang::Swift},
        {"```lua", Fence_Lang::Lua},
        {"```yml", Fence_Lang::Yaml},
        {"```yaml", Fence_Lang::Yaml},
        {"```pyi", Fence_Lang::Python},
        {"```ads", Fence_Lang::Ada},
        {"```css", Fence_Lang::Css},
        {"```mjs", Fence_Lang::Js},
        {"```tsx", Fence_Lang::Ts},
        {"```kts", Fence_Lang::Kotlin},
        {"```kotlin", Fence_Lang::Kotlin},
        {"```md", Fence_Lang::None},
        {"```html", Fence_Lang::None},
        {"```s", Fence_Lang::None},
        {"```sh", Fence_Lang::None},
        {"```", Fence_Lang::None},
        {"```   ", Fence_Lang::None},
        {"```{}", Fence_Lang::None},
        {"```\x01py", Fence_Lang::None},
        {"```pythonpythonpython", Fence_Lang::None},
    };
    for (const Case& c : cases) {
        // The index just after the run is where the info string starts: 3 for "```python". A line
        // that is not a fence ends the test, as the index would then mean nothing.
        auto open = syntax::md_fence_open(c.line, int32_t(c.line.size()));
        ASSERT_TRUE(open.is_fence) << c.line;
        EXPECT_EQ(syntax::fence_lang_code(c.line, open.index, int32_t(c.line.size())), c.code)
            << c.line;
    }
}

// Walks all sixteen values that fit in four bits. The last expected entry is for code 15,
// Long_Fence, which stands for no language.
TEST(Fences, CodesMapBackToLanguages) {
    const Lang expected[] = {Lang::None,   Lang::C,     Lang::Cpp,    Lang::Odin,
                             Lang::Dart,   Lang::Swift, Lang::Lua,    Lang::Yaml,
                             Lang::Python, Lang::Rust,  Lang::Ada,    Lang::Css,
                             Lang::Js,     Lang::Ts,    Lang::Kotlin, Lang::None};
    for (int code = 0; code < 16; code++) {
        Lang lang = syntax::lang_for_fence_code(Fence_Lang(code));
        EXPECT_EQ(lang, expected[code]) << code;
        // Codes 0 and 15 are left out of the round trip: both map to None, and None maps back to 0
        // only.
        if (code >= 1 && code <= 14) {
            EXPECT_EQ(syntax::fence_code_for_lang(lang), Fence_Lang(code));
        }
    }
    // Together with the fourteen languages above, this covers every value of Lang. A language
    // given a fence code has to leave this list.
    for (Lang none : {Lang::None, Lang::Md, Lang::Results, Lang::Debug, Lang::Html, Lang::Gas,
                      Lang::Asm, Lang::Chat, Lang::Zig})
        EXPECT_EQ(syntax::fence_code_for_lang(none), Fence_Lang::None);
}
