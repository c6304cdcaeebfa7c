#pragma once
#include <cstdint>
#include <string_view>

#include "core/lsp/client.h"

// The requests a ready client sends. Each takes the next id, enters its kind in `pending` and
// returns the id; 0 when the client is not Ready and nothing was sent. Paths are absolute file
// paths; lines and characters are 0-based and already in the client's position unit.
namespace lsp {

int64_t request_definition(Client* client, std::string_view path, int64_t line, int64_t character);
int64_t request_hover(Client* client, std::string_view path, int64_t line, int64_t character);
int64_t request_completion(Client* client, std::string_view path, int64_t line, int64_t character);
int64_t request_signature_help(Client* client, std::string_view path, int64_t line,
                               int64_t character);
int64_t request_references(Client* client, std::string_view path, int64_t line, int64_t character);
int64_t request_document_symbols(Client* client, std::string_view path);
int64_t request_workspace_symbols(Client* client, std::string_view query);
// Only when the server offers full-document tokens and named a legend; the request's URI is kept
// in `token_request_uris` to match the reply to its document.
int64_t request_semantic_tokens(Client* client, std::string_view path);

void _send_position_request(Client* client, int64_t id, std::string_view method,
                            std::string_view path, int64_t line, int64_t character);

// Jump origins of definition requests (path as the editor shows it, line, byte column); nothing
// is pushed while it is empty.
extern void (*push_tag_hook)(std::string_view path, int64_t line, int64_t column);

} // namespace lsp
