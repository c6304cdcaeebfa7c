#pragma once
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/lsp/client.h"
#include "core/lsp/registry.h"

// Reference and symbol replies as the text of the shared results pane: a header, a rule and one
// "path:line:column:" line per location, in 1-based byte columns. UI thread only.
namespace lsp {

// A file that is not open, read at most once per results text. Its lines are found by walking
// forward from the last one asked for, so that a list in line order walks the file once and no
// index of all its lines is built.
struct File_Lines {
    std::pmr::string bytes;
    bool readable = false;
    bool cut = false; // only the start of the file was read: its last, partial line is not had
    int64_t line = 0; // the line that starts at `at`
    size_t at = 0;
};
using Line_Cache = std::unordered_map<std::string, File_Lines>;

void _drain_locations(Client* client, Server_Entry& entry, const Event_Locations& event);
// The byte column of a server column on the line of the file (open buffer first, then the file
// on disk); the column as sent when the line cannot be had.
int64_t _location_line_bytes(const Client* client, std::string_view path, int64_t line,
                             int64_t column, Line_Cache& cache);
// The whole results text; empty for an empty list.
std::string _locations_text(const Client* client, const Server_Entry& entry,
                            const Event_Locations& event);

} // namespace lsp
