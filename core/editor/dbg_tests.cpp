// Finding Odin tests, the test picker and the request that starts one under the debugger.
// (Not dbg_test.cpp: the package takes every *_test.cpp for a test.)
#include "core/editor/dbg_test.h"

#include <unistd.h>

#include <cstdio>

#include "core/app_memory/app_memory.h"
#include "core/buffer/cursor.h"
#include "core/editor/cmdline_pickers.h"
#include "core/editor/dbg_test_internal.h"
#include "core/editor/editor.h"
#include "core/editor/status.h"
#include "core/editor/trim.h"
#include "core/files/files.h"
#include "core/sysfs/sysfs.h"
#include "platform/fs.h"

namespace editor {

// Written by `_stash_last_dbg_test` when a start request is accepted and read by `add_tests` to
// preselect that test's row.
Last_Dbg_Test last_dbg_test;

namespace {

using K = Odin_Token_Kind;
constexpr std::string_view unsaved_message = "E: unsaved changes \xE2\x80\x94 :w first";
constexpr std::string_view no_package_message = "E: cannot find `package <name>` in this buffer";

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The kind is compared along with the text, so a token of another kind that happens to read the
// same never counts as a brace or bracket.
bool is_punct(const Odin_Token& t, std::string_view text) {
    return t.kind == K::Punct && t.text == text;
}
bool is_word(const Odin_Token& t, std::string_view text) {
    return t.kind == K::Ident && t.text == text;
}
bool is_semicolon(const Odin_Token& t) {
    return t.kind == K::Semicolon || t.kind == K::Implicit_Semicolon;
}

using Tokens = std::span<const Odin_Token>;

// Index of the '}' matching the '{' at `k`, or the last token when it is never closed.
size_t skip_to_close_brace(Tokens t, size_t k) {
    // `k` must be on the opening brace, which takes the depth to 1; inner pairs then cancel out,
    // and the brace that brings it back to 0 is the match.
    int64_t depth = 0;
    for (; k < t.size(); ++k) {
        if (is_punct(t[k], "{")) {
            ++depth;
        } else if (is_punct(t[k], "}")) {
            if (--depth == 0) return k;
        }
    }
    // The last index, not the size, lets a caller add one to the result and land exactly on the
    // end of the tokens.
    return t.size() - 1;
}

// Where a procedure declaration that continues at `k` (just after `proc`) ends: the index of the
// first token after it. Its last token is the one before.
size_t skip_proc_decl(Tokens t, size_t k) {
    // Depth counts round and square brackets only, since a brace group is jumped over whole.
    int64_t depth = 0;
    // Set when a type keyword has been seen outside brackets, so that the next brace group is
    // taken as part of the type and not as the body. In `proc() -> struct {a: int} {...}` the
    // first group clears the flag and the second ends the declaration.
    bool type_braces = false;
    while (k < t.size()) {
        const Odin_Token& tok = t[k];
        if (is_punct(tok, "(") || is_punct(tok, "[")) {
            ++depth;
        } else if (is_punct(tok, ")") || is_punct(tok, "]")) {
            // A closing bracket with nothing open belongs to whatever surrounds the procedure,
            // such as an argument list. It is left for the caller, as is a stray `}` below.
            if (depth == 0) return k;
            --depth;
        } else if (is_punct(tok, "}")) {
            if (depth == 0) return k;
        } else if (is_punct(tok, "{")) {
            size_t close = skip_to_close_brace(t, k);
            if (depth == 0 && !type_braces) return close + 1;
            type_braces = false;
            // Only a group that isn't the body gets here; the step at the end of the loop then
            // moves past its closing brace.
            k = close;
        } else if (depth == 0) {
            // Either of these ends a declaration that has no body, and it is counted as the
            // declaration's last token.
            if (is_punct(tok, "---") || tok.kind == K::Semicolon) return k + 1;
            if (tok.kind == K::Implicit_Semicolon) {
                // A body on the next line.
                if (k + 1 < t.size() && is_punct(t[k + 1], "{")) {
                    // Moves onto the brace without ending the declaration, so the next round
                    // judges it like one on the same line.
                    ++k;
                    continue;
                }
                return k + 1;
            }
            if (is_word(tok, "struct") || is_word(tok, "union") || is_word(tok, "enum") ||
                is_word(tok, "bit_field"))
                type_braces = true;
        }
        ++k;
    }
    return t.size();
}

// An attribute list from its '(' at `k`: sets `test` when `test` is one of its own entries (not
// a value). Returns the index after its ')'.
size_t skip_attribute_list(Tokens t, size_t k, bool& test) {
    // Entries of the list itself are at depth 1; anything deeper is part of some entry's value.
    int64_t depth = 0;
    // True only until the first token of an entry has been read. In `@(link_name=test)` the word
    // `test` comes after `=`, so it is a value and does not mark a test, while `@(private, test)`
    // does.
    bool entry_start = true;
    for (; k < t.size(); ++k) {
        const Odin_Token& tok = t[k];
        if (is_punct(tok, "(")) {
            if (++depth == 1) {
                entry_start = true;
                continue;
            }
        } else if (is_punct(tok, ")")) {
            if (--depth == 0) return k + 1;
        } else if (depth == 1 && is_punct(tok, ",")) {
            entry_start = true;
            continue;
        } else if (depth == 1 && tok.kind == K::Implicit_Semicolon) {
            // A line break inside the list neither starts nor ends an entry, so `entry_start`
            // keeps its value.
            continue;
        } else if (depth == 1 && entry_start && is_word(tok, "test") && k + 1 < t.size()) {
            // The word has to be the whole key: a following `=`, comma, closing bracket or
            // semicolon confirms it. `test` is only ever set, never cleared, so a mark from an
            // earlier attribute survives.
            const Odin_Token& next = t[k + 1];
            if (is_punct(next, "=") || is_punct(next, ")") || is_punct(next, ",") ||
                is_semicolon(next))
                test = true;
        }
        entry_start = false;
    }
    return t.size();
}

void close_cmdline_picker() {
    // The float is shared between several kinds of popup, so one of another kind is left open.
    if (float_::state.open && float_::state.kind == float_::Kind::CmdlinePicker) float_::close();
}

std::string working_dir_slashed() {
    char buf[4096];
    // On failure, such as a path too long for the buffer, the result is empty and `add_tests`
    // keeps absolute paths.
    if (!getcwd(buf, sizeof buf)) return {};
    std::string dir(buf);
    for (char& c : dir)
        if (c == '\\') c = '/';
    return dir;
}

std::string_view base_name(std::string_view path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

// Walks the tokens once, taking any attributes and then a `name :: proc` as one declaration.
// Procedure bodies are skipped whole, so procedures declared inside them are not listed. The names
// are slices of `source`, which must outlive the result.
std::pmr::vector<Odin_Decl> _odin_decls(std::string_view source, std::pmr::memory_resource* alloc) {
    std::pmr::memory_resource* mem = alloc ? alloc : std::pmr::get_default_resource();
    std::pmr::vector<Odin_Token> all = odin_tokenize(source, mem);
    std::pmr::vector<Odin_Token> kept(mem);
    kept.reserve(all.size());
    // Without comments, nothing stands between an attribute and its name, and `prev_line` is the
    // line of real code, which lets comments above a declaration count as belonging to it.
    for (const Odin_Token& tok : all)
        if (tok.kind != K::Comment) kept.push_back(tok);
    Tokens t(kept);
    std::pmr::vector<Odin_Decl> decls(mem);
    size_t i = 0;
    while (i < t.size()) {
        // Remembered from before the attributes: the token in front of it gives `prev_line`, and
        // comparing with it later shows whether the round moved at all.
        size_t start = i;
        bool test = false, has_attribute = false;
        int32_t first_line = 0;
        // Several attributes may be stacked; the line of the first one stands for the declaration.
        while (i < t.size() && is_punct(t[i], "@")) {
            if (!has_attribute) first_line = t[i].line;
            has_attribute = true;
            if (i + 1 < t.size() && t[i + 1].kind == K::Ident) {
                if (t[i + 1].text == "test") test = true;
                i += 2;
            } else if (i + 1 < t.size() && is_punct(t[i + 1], "(")) {
                i = skip_attribute_list(t, i + 1, test);
            } else {
                ++i;
                break;
            }
            while (i < t.size() && t[i].kind == K::Implicit_Semicolon) ++i;
        }
        if (i + 2 < t.size() && t[i].kind == K::Ident && is_punct(t[i + 1], "::")) {
            // Steps over directives between `::` and `proc`, two tokens each, such as
            // `#force_inline`.
            size_t j = i + 2;
            while (j + 1 < t.size() && is_punct(t[j], "#") && t[j + 1].kind == K::Ident) j += 2;
            if (j < t.size() && is_word(t[j], "proc")) {
                size_t end = skip_proc_decl(t, j + 1);
                Odin_Decl d;
                d.name = t[i].text;
                d.is_test = test;
                d.prev_line = start > 0 ? t[start - 1].line : 0;
                d.first_line = has_attribute ? first_line : t[i].line;
                // `end` is always past the `proc` token, so the one before it exists even when the
                // source breaks off there.
                d.last_line = t[end - 1].line;
                decls.push_back(d);
                i = end;
                continue;
            }
        }
        // A procedure without a `::` name, for instance one passed as a value, is also skipped
        // whole, so that its body is not searched for declarations.
        if (i < t.size() && is_word(t[i], "proc")) {
            i = skip_proc_decl(t, i + 1);
            continue;
        }
        // If attributes were read but no procedure followed, the current token gets a fresh round
        // with the test mark cleared, so the mark can't pass to a later declaration.
        if (i == start) ++i;
    }
    return decls;
}

std::optional<std::string_view> _odin_package_name(std::string_view source) {
    // Holds only the token list. The returned name is a slice of `source` and stays good after the
    // arena is gone.
    std::pmr::monotonic_buffer_resource arena(app_memory::pool_resource());
    std::pmr::vector<Odin_Token> tokens = odin_tokenize(source, &arena);
    size_t i = 0;
    auto skip = [&] {
        while (i < tokens.size() && (tokens[i].kind == K::Comment || is_semicolon(tokens[i]))) ++i;
    };
    skip();
    if (i >= tokens.size() || !is_word(tokens[i], "package")) return std::nullopt;
    ++i;
    while (i < tokens.size() && tokens[i].kind == K::Comment) ++i;
    if (i >= tokens.size() || tokens[i].kind != K::Ident) return std::nullopt;
    return tokens[i].text;
}

std::optional<std::pmr::string> _buffer_package_name(const buffer::Rope_Node* rope,
                                                     std::pmr::memory_resource* alloc) {
    std::pmr::string text = _rope_text(rope);
    std::optional<std::string_view> name = _odin_package_name(text);
    if (!name) return std::nullopt;
    // Copied because the name points into `text`, which ends with this call.
    return std::pmr::string(*name, alloc ? alloc : std::pmr::get_default_resource());
}

std::pmr::vector<Dbg_Test> _odin_tests_in_src(std::string_view, std::string_view source,
                                              std::pmr::memory_resource* alloc) {
    std::pmr::memory_resource* mem = alloc ? alloc : std::pmr::get_default_resource();
    // The declarations are temporary; the names are copied into `mem` before the arena goes.
    std::pmr::monotonic_buffer_resource arena(app_memory::pool_resource());
    std::pmr::vector<Dbg_Test> tests(mem);
    for (const Odin_Decl& d : _odin_decls(source, &arena))
        if (d.is_test) tests.push_back({std::pmr::string(d.name, mem), d.first_line});
    return tests;
}

std::optional<std::pmr::string> _find_test_at_cursor(Editor* e, std::pmr::memory_resource* alloc) {
    std::pmr::string text = _rope_text(e->rope);
    std::pmr::monotonic_buffer_resource arena(app_memory::pool_resource());
    // Cursor lines count from 0 and token lines from 1.
    int64_t line = (e->cursor ? e->cursor->line : 0) + 1;
    for (const Odin_Decl& d : _odin_decls(text, &arena)) {
        if (d.prev_line >= line) break;
        if (d.last_line < line) continue;
        // The cursor belongs to this declaration, and it is not a test; searching on would start a
        // test the cursor is not in.
        if (!d.is_test) break;
        return std::pmr::string(d.name, alloc ? alloc : std::pmr::get_default_resource());
    }
    return std::nullopt;
}

std::optional<std::string_view> _dbg_test_source_path(Editor* e) {
    std::string_view path = editor_path(e);
    if (path.empty() || path.front() == '[') {
        editor_set_status(e, "E: :dbg-test needs a saved source file");
        return std::nullopt;
    }
    if (!ends_with(path, ".odin")) {
        editor_set_status(e, "E: :dbg-test only works in Odin (.odin) buffers");
        return std::nullopt;
    }
    // Checked last, so a buffer of the wrong kind gets the message about its kind and not advice
    // to save it.
    if (e->modified) {
        editor_set_status(e, unsaved_message);
        return std::nullopt;
    }
    return path;
}

void _stash_last_dbg_test(std::string_view abs_path, std::string_view test_name) {
    last_dbg_test.path.assign(abs_path);
    last_dbg_test.name.assign(test_name);
}

Action _dbg_test_start(Editor* e, std::string_view source, std::string_view test_name,
                       std::pmr::memory_resource*) {
    if (!ends_with(source, ".odin")) {
        editor_set_status(e, "E: :dbg-test only works on Odin (.odin) files");
        return Action::None;
    }
    // Made absolute before its length is checked, since a short relative path can become a long
    // one.
    std::string abs = _abs_path(source);
    // Both limits are checked before anything is stored, so a refused request leaves the last test
    // and the action's texts as they were. A name of 255 bytes still passes.
    if (test_name.size() >= 256) {
        editor_set_status(e, "E: test id too long");
        return Action::None;
    }
    if (abs.size() >= 4096) {
        editor_set_status(e, "E: path too long");
        return Action::None;
    }
    _stash_last_dbg_test(abs, test_name);
    // The action itself carries no data: the path and the name travel in these two fields and must
    // be set before it is returned.
    e->action_text.set(abs);
    e->action_word.set(test_name);
    return Action::DbgTestStart;
}

void add_tests(std::pmr::vector<float_::Item>& items, std::string_view package,
               const std::pmr::vector<Dbg_Test>& tests, std::string_view abs_source,
               std::string_view display_path, bool this_file, std::pmr::memory_resource* alloc) {
    std::pmr::memory_resource* mem = alloc ? alloc : std::pmr::get_default_resource();
    std::string cwd = working_dir_slashed();
    std::string_view payload_path = abs_source;
    // The slash after the prefix is required: with `/a/b` as the working directory, `/a/b/x.odin`
    // becomes `x.odin` but `/a/bc/x.odin` stays whole. The size check keeps the index in range and
    // leaves at least one character.
    if (!cwd.empty() && abs_source.size() > cwd.size() + 1 &&
        abs_source.substr(0, cwd.size()) == cwd && abs_source[cwd.size()] == '/')
        payload_path = abs_source.substr(cwd.size() + 1);
    for (const Dbg_Test& t : tests) {
        // Each string is given the memory resource by hand, since one made without it would use
        // the default resource.
        float_::Item item{std::pmr::string(mem), std::pmr::string(mem), std::pmr::string(mem),
                          std::pmr::string(mem), std::pmr::string(mem), std::pmr::string(mem)};
        item.label.append(package).append(".").append(t.name);
        char line[32];
        std::snprintf(line, sizeof line, ":%d", static_cast<int>(t.line));
        item.detail.append(display_path).append(line);
        item.payload.append("dbg-test ").append(item.label).append(" ").append(payload_path);
        item.match_text.append(item.label).append(" ").append(display_path);
        // The leading digit puts this file's tests ahead of the others when rows are ordered by
        // this text.
        item.sort_text.append(this_file ? "0" : "1").append(item.label);
        // Compared with the absolute path, as that is what was stashed, not with the shortened one
        // in the payload.
        item.preselect =
            last_dbg_test.path == abs_source && last_dbg_test.name == std::string_view(item.label);
        items.push_back(std::move(item));
    }
}

Dbg_Test_List _parse_dbg_test_list(std::string_view command) {
    constexpr std::string_view head = "dbg-test list";
    constexpr std::string_view blanks = " \t";
    if (command.size() <= 12 || command.substr(0, head.size()) != head) return {};
    // A blank must follow the head, so `dbg-test listing` is not a list request.
    if (command.size() > head.size() && blanks.find(command[head.size()]) == std::string_view::npos)
        return {};
    std::string_view rest = _trim(command.substr(head.size()), blanks);
    // Only the whole word selects the project: `all foo` gives mode 2 with the filter `foo`, while
    // `allow` gives mode 1 with the filter `allow`. The filter is a slice of `command`.
    if (rest == "all" || rest.substr(0, 4) == "all ") return {2, _trim(rest.substr(3), blanks)};
    return {1, rest};
}

void _add_project_tests(std::pmr::vector<float_::Item>& items, std::string_view root,
                        std::span<const std::pmr::string> paths, std::string_view editor_abs,
                        std::pmr::memory_resource* alloc) {
    // Each file's text and tests live only for its turn: `alloc` may be an arena that never
    // gives memory back.
    std::pmr::memory_resource* temp = app_memory::pool_resource();
    for (const std::pmr::string& rel : paths) {
        if (!ends_with(rel, ".odin")) continue;
        std::string abs(root);
        abs += '/';
        abs += rel;
        std::pmr::string text(temp);
        // A file that can't be read or is over the size limit is passed over without a message, so
        // one bad file does not stop the list.
        if (platform::fs::read_named_file(abs, sysfs::max_open_file_bytes, text) !=
            platform::fs::Read_Error::None)
            continue;
        // A plain search drops files before the tokenizer has to run. A hit may still be in a
        // comment or a string, which the empty check below sorts out.
        if (text.find("@(test") == std::string::npos && text.find("@test") == std::string::npos)
            continue;
        std::optional<std::string_view> package = _odin_package_name(text);
        if (!package) continue;
        std::pmr::vector<Dbg_Test> tests = _odin_tests_in_src(abs, text, temp);
        if (tests.empty()) continue;
        // `package` is a slice of `text`, so the rows must be built from it within this turn.
        add_tests(items, *package, tests, abs, rel, abs == editor_abs, alloc);
    }
}

bool _dbg_tests_picker_show(Editor* e, int mode, std::string_view filter,
                            std::span<const float_::Item> items, std::string_view root,
                            bool finished) {
    if (!items.empty()) {
        // If the float does not open, the mode is left unset and the filter untouched.
        if (!float_::open(float_::Kind::CmdlinePicker, e, 0, 0, 0, items, 12, 0,
                          float_::Anchor::CommandLine, float_::FilterKind::Fuzzy))
            return false;
        if (!filter.empty()) float_::set_filter(filter);
        // Recorded only once the picker is open; `_dbg_tests_picker_open` compares it to decide
        // whether a new filter is enough.
        e->dbg_test_picker_mode = static_cast<uint8_t>(mode);
        if (mode == 2 && !finished)
            editor_set_status(e, "dbg-test: the project is not fully listed yet \xE2\x80\x94 "
                                 "some tests may be missing");
        return true;
    }
    // A picker left from an earlier request would show rows that no longer fit this one.
    close_cmdline_picker();
    std::string msg;
    if (mode == 1) {
        msg = "E: no @(test) procedures in this file";
    } else if (finished) {
        msg = "E: no @(test) procedures under ";
        msg += root;
    } else {
        msg = "dbg-test: still indexing ";
        msg += root;
        msg += " \xE2\x80\x94 try again in a moment";
    }
    editor_set_status(e, msg);
    return false;
}

bool _dbg_tests_picker_open(Editor* e, int mode, std::string_view filter,
                            std::pmr::memory_resource* alloc) {
    // While the picker for the same mode is open, a changed filter is applied to the rows it
    // already has, without reading the sources again.
    if (float_::state.open && float_::state.kind == float_::Kind::CmdlinePicker &&
        e->dbg_test_picker_mode == mode) {
        float_::set_filter(filter);
        return true;
    }
    // Cleared before gathering, so a failure on the way leaves no mode that a later call could
    // take for an open picker's.
    e->dbg_test_picker_mode = 0;
    std::string_view path = editor_path(e);
    if (path.size() > 4096) path = path.substr(0, 4096);
    // Holds the rows, the root and the names together until this call returns.
    std::pmr::monotonic_buffer_resource arena(1 << 20, alloc ? alloc : app_memory::pool_resource());
    std::string abs = _abs_path(path);
    std::pmr::vector<float_::Item> items(&arena);
    std::pmr::string root(&arena);
    // Stays true for mode 1, where the one buffer is all there is to search.
    bool finished = true;
    if (mode == 1) {
        if ((!path.empty() && path.front() == '[') || !ends_with(path, ".odin")) {
            close_cmdline_picker();
            editor_set_status(e, "E: :dbg-test list needs an Odin (.odin) buffer");
            return false;
        }
        std::optional<std::pmr::string> package = _buffer_package_name(e->rope, &arena);
        if (!package) {
            close_cmdline_picker();
            editor_set_status(e, no_package_message);
            return false;
        }
        // Taken from the buffer, so unsaved tests are listed too; the project mode reads its files
        // from disk instead.
        std::pmr::string text = _rope_text(e->rope);
        add_tests(items, *package, _odin_tests_in_src(abs, text, &arena), abs, base_name(path),
                  true, &arena);
    } else {
        root = grep::find_project_root(path, &arena);
        if (root.empty()) {
            close_cmdline_picker();
            editor_set_status(e, "E: no project root");
            return false;
        }
        files::Project_Files list = files::ensure_sync(root);
        // The listing may still be under way; the flag goes along so that missing rows can be
        // explained to the user.
        finished = list.finished;
        _add_project_tests(items, root, list.paths, abs, &arena);
    }
    return _dbg_tests_picker_show(e, mode, filter, items, root, finished);
}

} // namespace editor
