/*
 * Builds the JSON-RPC requests as strings and hands them to the client's sender. A request first
 * checks the state, then takes an id together with its kind, then writes its params and sends.
 * Plain position requests share one helper, while references adds a member of its own to the same
 * position params. Paths and queries pass through the JSON string writer, so quotes in them cannot
 * break the message.
 */
#include "core/lsp/requests.h"

#include <string>

#include "core/app_memory/app_memory.h"
#include "core/uri/uri.h"

namespace lsp {

void (*push_tag_hook)(std::string_view path, int64_t line, int64_t column) = nullptr;

namespace {

std::pmr::memory_resource* pool() {
    return app_memory::pool_resource();
}

// Call it only after the Ready check: an id taken without a send would wait in `pending` for a
// reply that cannot come.
int64_t take_id(Client* c, Request_Kind kind) {
    int64_t id = c->next_id++;
    c->pending[id] = kind;
    _note_request(c->request_kinds, id, kind);
    return id;
}

// A null client counts as not ready, so the request functions accept one and return 0.
bool ready(const Client* c) {
    return c && c->state == State::Ready;
}

void append_uri(std::string& out, std::string_view path) {
    std::pmr::string u = uri::to_uri(path, pool());
    _write_json_string(out, u);
}

// Leaves the params object open so that the caller can add members: the last brace written here
// closes `position`, not the whole. Each caller has to append the final one.
void append_position(std::string& out, std::string_view path, int64_t line, int64_t character) {
    out += "{\"textDocument\":{\"uri\":";
    append_uri(out, path);
    out += "},\"position\":{\"line\":";
    out += std::to_string(line);
    out += ",\"character\":";
    out += std::to_string(character);
    out += "}";
}

int64_t position_request(Client* c, Request_Kind kind, std::string_view method,
                         std::string_view path, int64_t line, int64_t character) {
    if (!ready(c)) return 0;
    int64_t id = take_id(c, kind);
    _send_position_request(c, id, method, path, line, character);
    return id;
}

std::string document_params(std::string_view path) {
    std::string params = "{\"textDocument\":{\"uri\":";
    append_uri(params, path);
    params += "}}";
    return params;
}

} // namespace

// Neither checks the state nor records the id; the caller must have done both, as position_request
// does.
void _send_position_request(Client* c, int64_t id, std::string_view method, std::string_view path,
                            int64_t line, int64_t character) {
    std::string params;
    append_position(params, path, line, character);
    params += "}";
    _send_request(c, id, method, params);
}

int64_t request_definition(Client* c, std::string_view path, int64_t line, int64_t character) {
    return position_request(c, Request_Kind::Definition, "textDocument/definition", path, line,
                            character);
}

int64_t request_hover(Client* c, std::string_view path, int64_t line, int64_t character) {
    return position_request(c, Request_Kind::Hover, "textDocument/hover", path, line, character);
}

int64_t request_completion(Client* c, std::string_view path, int64_t line, int64_t character) {
    return position_request(c, Request_Kind::Completion, "textDocument/completion", path, line,
                            character);
}

int64_t request_signature_help(Client* c, std::string_view path, int64_t line, int64_t character) {
    return position_request(c, Request_Kind::Signature_Help, "textDocument/signatureHelp", path,
                            line, character);
}

int64_t request_references(Client* c, std::string_view path, int64_t line, int64_t character) {
    if (!ready(c)) return 0;
    int64_t id = take_id(c, Request_Kind::References);
    std::string params;
    append_position(params, path, line, character);
    // Continues the object that append_position left open. The two closing braces end `context`
    // and then the params.
    params += ",\"context\":{\"includeDeclaration\":true}}";
    _send_request(c, id, "textDocument/references", params);
    return id;
}

int64_t request_document_symbols(Client* c, std::string_view path) {
    if (!ready(c)) return 0;
    int64_t id = take_id(c, Request_Kind::Document_Symbols);
    _send_request(c, id, "textDocument/documentSymbol", document_params(path));
    return id;
}

int64_t request_workspace_symbols(Client* c, std::string_view query) {
    if (!ready(c)) return 0;
    int64_t id = take_id(c, Request_Kind::Workspace_Symbols);
    std::string params = "{\"query\":";
    _write_json_string(params, query);
    params += "}";
    _send_request(c, id, "workspace/symbol", params);
    return id;
}

int64_t request_semantic_tokens(Client* c, std::string_view path) {
    // The token types are needed to read the reply, which names a type only by its index in that
    // list.
    if (!ready(c) || !c->semantic_full || c->token_types.empty()) return 0;
    int64_t id = take_id(c, Request_Kind::Semantic_Tokens);
    // Stored before sending and under the same id, since a token reply does not say which document
    // it belongs to.
    c->token_request_uris[id] = uri::to_uri(path, pool());
    _send_request(c, id, "textDocument/semanticTokens/full", document_params(path));
    return id;
}

} // namespace lsp
