#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/syntax/lang.h"

// File associations: the editor offered in the desktop's "Open with" list for the source-file
// types it knows, through a desktop entry in the user's data folder, with its own icon.
namespace windows {

struct Assoc_Result {
    std::string message; // at most 255 bytes
    bool ok = false;
};

// Writes the icon and the desktop entry; the message says how many extensions and types.
Assoc_Result register_assoc();
// Removes the editor's desktop entry and icon, nothing else; always ok.
Assoc_Result unregister_assoc();

struct Assoc_Type {
    syntax::Lang language;
    std::string_view progid;
    std::string_view friendly_name;
};
// The type of a language, none for one the editor does not associate.
std::optional<Assoc_Type> assoc_progid(syntax::Lang language);

// The icon file under the data folder; empty when the folder is unknown or too long.
std::string assoc_icon_path(const std::string& data_home);
// The desktop entry's text for the program and icon paths; none when a path cannot be written
// into one (a control character).
std::optional<std::string> assoc_desktop_entry(std::string_view program_path,
                                               std::string_view icon_path);

} // namespace windows
