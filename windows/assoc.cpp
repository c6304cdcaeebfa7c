/*
 * Adds the editor to the desktop's application list and takes it out again, by writing or removing
 * an icon and a desktop entry under the user's data folder. The type table decides which rows of
 * syntax::file_types are claimed, and the extension and MIME lists are derived from those rows.
 * Registration checks the program path, writes the icon and then the entry, and stops at the first
 * failure with a message. The entry carries a marker line that both directions read back, so that
 * a file of the same name without that line is neither replaced nor removed.
 */
#include "windows/assoc.h"

#include <array>
#include <vector>

#include "core/syntax/file_type_table.h"
#include "platform/assoc.h"
#include "platform/fs.h"
#include "windows/base/app.h"
#include "windows/icon.h"

namespace windows {

namespace {

using syntax::Lang;

// A language without a row here has none of its extensions claimed. The row order is the order of
// the X-Editor-Types line, and the array's size is the type count in the success message, so the
// declared 18 must match the rows.
constexpr std::array<Assoc_Type, 18> types = {{
    {Lang::C, "Editor.C", "C Source File"},
    {Lang::Cpp, "Editor.Cpp", "C++ Source File"},
    {Lang::Odin, "Editor.Odin", "Odin Source File"},
    {Lang::Dart, "Editor.Dart", "Dart Source File"},
    {Lang::Swift, "Editor.Swift", "Swift Source File"},
    {Lang::Kotlin, "Editor.Kotlin", "Kotlin Source File"},
    {Lang::Md, "Editor.Md", "Markdown Document"},
    {Lang::Lua, "Editor.Lua", "Lua Source File"},
    {Lang::Yaml, "Editor.Yaml", "YAML Document"},
    {Lang::Python, "Editor.Python", "Python Source File"},
    {Lang::Rust, "Editor.Rust", "Rust Source File"},
    {Lang::Ada, "Editor.Ada", "Ada Source File"},
    {Lang::Gas, "Editor.Gas", "GNU Assembly Source File"},
    {Lang::Asm, "Editor.Asm", "Assembly Source File"},
    {Lang::Html, "Editor.Html", "HTML Document"},
    {Lang::Css, "Editor.Css", "CSS Stylesheet"},
    {Lang::Js, "Editor.Js", "JavaScript Source File"},
    {Lang::Ts, "Editor.Ts", "TypeScript Source File"},
}};

constexpr size_t program_path_cap = 260; // a path of this length or more is refused
constexpr size_t command_path_cap = 268; // the path as the command line writes it
constexpr size_t data_home_cap = 241;    // room left for the icon's folder and name
constexpr size_t icon_path_cap = 265;
constexpr std::string_view entry_name = "editor.desktop";
// The line that marks a desktop entry as the editor's own, with the extensions it claims.
constexpr std::string_view extensions_key = "X-Editor-Extensions=";

// Every message goes through here, which keeps the 255-byte limit promised by Assoc_Result. The
// count is in bytes, not characters.
Assoc_Result result(std::string_view text, bool ok) {
    return {std::string(text.substr(0, 255)), ok};
}

// A desktop entry is read line by line, so a line break inside a path would start a new key. The
// cast keeps UTF-8 bytes of 0x80 and above from comparing as negative and being refused.
bool has_control_char(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

// A value of a desktop entry: backslashes doubled.
std::string entry_value(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// The program as the first word of an Exec line: quoted, with the characters that are special
// inside quotes escaped and '%' doubled.
std::string exec_program(std::string_view path) {
    std::string out = "\"";
    for (char c : path) {
        // This is the first of two escaping layers: '$' becomes \$ here, and entry_value then
        // doubles the backslash to give \\$ in the file. Reading the entry undoes the layers in
        // reverse, so entry_value must be applied last.
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        // A single '%' would start a field code such as %f.
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

// The views point into syntax::file_types and own nothing.
struct Claimed {
    std::vector<std::string_view> extensions;
    std::vector<std::string_view> mime_types;
};

// Keeps the table's order. The two lists do not run in parallel: several extensions can share one
// MIME type, which is listed once at its first appearance, and a row without a MIME type still
// claims its extension.
Claimed claimed_extensions() {
    Claimed c;
    for (const syntax::File_Type& row : syntax::file_types) {
        if (!assoc_progid(row.lang) || row.ext.empty() || row.ext.size() > 8) continue;
        c.extensions.push_back(row.ext);
        bool seen = false;
        for (std::string_view m : c.mime_types) seen = seen || m == row.mime;
        if (!seen && !row.mime.empty()) c.mime_types.push_back(row.mime);
    }
    return c;
}

// The editor's own entry: the count of extensions it claims; none for a file that is missing
// or not the editor's.
std::optional<size_t> own_entry_extensions(const std::string& path) {
    // A file above 1 MiB or one that cannot be read counts as not the editor's.
    std::pmr::string text;
    if (platform::fs::read_named_file(path, 1 << 20, text) != platform::fs::Read_Error::None)
        return std::nullopt;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // The last line may lack a line break; it then ends with the text, and the step past it
        // ends the loop.
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        if (line.substr(0, extensions_key.size()) == extensions_key) {
            std::string_view list = line.substr(extensions_key.size());
            size_t n = 0;
            // Counts the semicolons that close a non-empty item: "c;h;" gives 2 and ";;c;" gives
            // 1. An empty list gives 0, which still marks the entry as the editor's own, unlike
            // nullopt.
            for (size_t i = 0; i < list.size(); ++i)
                if (list[i] == ';' && i > 0 && list[i - 1] != ';') ++n;
            return n;
        }
        at = end + 1;
    }
    return std::nullopt;
}

} // namespace

std::optional<Assoc_Type> assoc_progid(syntax::Lang language) {
    for (const Assoc_Type& t : types)
        if (t.language == language) return t;
    return std::nullopt;
}

// The fixed suffix is 18 bytes, so the longest folder accepted, 241 bytes, gives a path of 259.
std::string assoc_icon_path(const std::string& data_home) {
    if (data_home.empty() || data_home.size() > data_home_cap) return {};
    return data_home + "/Editor/editor.ico";
}

// Only builds text and touches no file. Each list item is closed by a semicolon, the last one too,
// because own_entry_extensions counts by them.
std::optional<std::string> assoc_desktop_entry(std::string_view program_path,
                                               std::string_view icon_path) {
    if (has_control_char(program_path) || has_control_char(icon_path)) return std::nullopt;
    Claimed c = claimed_extensions();
    std::string out = "[Desktop Entry]\n"
                      "Type=Application\n"
                      "Name=Editor\n"
                      "Comment=Modal source-code editor\n";
    out += "Icon=" + entry_value(icon_path) + "\n";
    // The editor runs in a terminal; the desktop opens one for it.
    out += "Exec=" + entry_value(exec_program(program_path)) + " -t %f\n";
    out += "Terminal=true\n";
    out += "MimeType=";
    for (std::string_view m : c.mime_types) (out += m) += ';';
    out += "\nX-Editor-Types=";
    for (const Assoc_Type& t : types) (out += t.progid) += ';';
    out += '\n';
    out += extensions_key;
    for (std::string_view e : c.extensions) (out += e) += ';';
    out += '\n';
    return out;
}

Assoc_Result register_assoc() {
    const std::string& program = program_path;
    if (program.empty() || program.size() >= program_path_cap || has_control_char(program))
        return result("E: assoc: cannot resolve editor.exe path", false);
    std::string data_home = platform::fs::local_app_data();
    std::string icon = assoc_icon_path(data_home);
    // The test for an empty icon path comes first, so an unknown data folder never leads to
    // creating "/Editor" at the root.
    if (icon.empty() || !platform::assoc::make_dirs(data_home + "/Editor"))
        return result("E: assoc: cannot resolve %LOCALAPPDATA%", false);
    if (!icon_write_ico(icon)) return result("E: assoc: cannot write editor.ico", false);
    // Measures the escaped path without its two quotes. Each escaped character adds a byte: a
    // 259-byte path with nine of them makes 268 and passes, with ten it makes 269 and is refused.
    if (exec_program(program).size() - 2 > command_path_cap)
        return result("E: assoc: command line too long", false);
    if (icon.size() > icon_path_cap || has_control_char(icon))
        return result("E: assoc: icon path too long", false);

    // The text and the ownership of an existing entry are settled before the folder or the entry
    // is written; the condition below stops at the first obstacle.
    std::optional<std::string> entry = assoc_desktop_entry(program, icon);
    std::string dir = platform::assoc::applications_dir(data_home);
    std::string path = dir + "/" + std::string(entry_name);
    // Another program's entry of the same name is not replaced.
    bool foreign = platform::fs::exists(path) && !own_entry_extensions(path);
    if (!entry || foreign || !platform::assoc::make_dirs(dir) ||
        !platform::assoc::write_file(path, *entry))
        return result("E: assoc: cannot write editor.desktop", false);
    platform::assoc::notify_changed(dir);
    // Derived from the same table as the entry just written, so the number matches its extension
    // line.
    size_t count = claimed_extensions().extensions.size();
    return result("assoc: registered " + std::to_string(count) + " extensions (" +
                      std::to_string(types.size()) +
                      " types) \xE2\x80\x94 pick Editor via right-click > Open with",
                  true);
}

Assoc_Result unregister_assoc() {
    std::string data_home = platform::fs::local_app_data();
    size_t count = 0;
    std::string dir = platform::assoc::applications_dir(data_home);
    if (!dir.empty()) {
        std::string path = dir + "/" + std::string(entry_name);
        // The count must be read before the file goes. It comes from the entry itself, not from
        // the current table, and stays 0 when the entry is missing, foreign or cannot be removed.
        if (std::optional<size_t> n = own_entry_extensions(path))
            if (platform::assoc::remove_file(path)) count = *n;
    }
    std::string icon = assoc_icon_path(data_home);
    // The result is ignored: a missing icon is no failure, so unregistering can be repeated.
    if (!icon.empty()) platform::assoc::remove_file(icon);
    platform::assoc::notify_changed(dir);
    return result("assoc: unregistered " + std::to_string(count) + " extensions", true);
}

} // namespace windows
