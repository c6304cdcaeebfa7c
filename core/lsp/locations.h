#pragma once
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/app_memory/app_memory.h"
#include "core/lsp/client.h"
#include "core/lsp/registry.h"
#include "platform/fs.h"

// Reference and symbol replies as the text of the shared results pane: a header, a rule and one
// "path:line:column:" line per location, in 1-based byte columns. UI thread only.
namespace lsp {

// A file that is not open, opened at most once per results text and read only as far as the
// lines asked for. Its lines are found by walking forward from the last one asked for, so that a
// list in line order reads and walks the file once and no index of all its lines is built.
struct File_Lines {
    platform::fs::Named_Lines lines{app_memory::pool_resource()};
    bool readable = false;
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
