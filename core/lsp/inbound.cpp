#include "core/lsp/inbound.h"

#include <boost/json.hpp>

#include <algorithm>
#include <new>
#include <string>

#include "core/app_memory/app_memory.h"

namespace lsp {

namespace {

namespace json = boost::json;

Message_Arena* make_arena(void*) {
    void* block =
        app_memory::pool_resource()->allocate(sizeof(Message_Arena), alignof(Message_Arena));
    return new (block) Message_Arena();
}

void drop_arena(void*, Message_Arena* arena) {
    destroy_arena(arena);
}

std::string_view arena_copy(Message_Arena* arena, std::string_view text) {
    char* out = arena->make_array<char>(text.size());
    if (!out) return {};
    std::copy(text.begin(), text.end(), out);
    return {out, text.size()};
}

Inbound_Message* new_message(Message_Arena* arena, Inbound_Kind kind) {
    auto* m =
        new (arena->allocate(sizeof(Inbound_Message), alignof(Inbound_Message))) Inbound_Message();
    m->kind = kind;
    m->arena = arena;
    return m;
}

void emit_failure(Inbound& in, std::string_view reason, Inbound_Sink sink, void* context) {
    Message_Arena* arena = in.arenas.take(in.arenas.context);
    Inbound_Message* m = new_message(arena, Inbound_Kind::Failure);
    m->error = arena_copy(arena, reason);
    sink(context, m);
}

void start_body(Inbound& in, size_t length) {
    json::parse_options options;
    options.max_depth = 1024; // symbol trees nest deeper than the parser's default
    in.arena = in.arenas.take(in.arenas.context);
    // The tree lives in the arena and is never destroyed: events keep slices of it, and the
    // arena's reset frees it whole. The parser's own working stack is taken from the arena too:
    // a large reply would otherwise grow it on the heap message after message.
    void* at = in.arena->allocate(sizeof(json::stream_parser), alignof(json::stream_parser));
    in.parser = new (at) json::stream_parser(json::storage_ptr(in.arena), options);
    in.parser->reset(json::storage_ptr(in.arena));
    in.parse_failed = false;
    in.body_left = length;
    in.in_body = true;
}

void end_parser(Inbound& in) {
    if (in.parser) in.parser->~stream_parser();
    in.parser = nullptr;
    in.in_body = false;
}

void finish_body(Inbound& in, Inbound_Sink sink, void* context) {
    json::error_code ec;
    if (in.parse_failed)
        ec = in.parse_error;
    else
        in.parser->finish(ec);
    Message_Arena* arena = in.arena;
    in.arena = nullptr;
    if (ec) {
        end_parser(in);
        std::string reason = "json parse error: " + ec.message();
        Inbound_Message* m = new_message(arena, Inbound_Kind::Failure);
        m->error = arena_copy(arena, reason);
        sink(context, m);
        return;
    }
    auto* root = new (arena->allocate(sizeof(json::value), alignof(json::value)))
        json::value(in.parser->release());
    end_parser(in);
    if (!root->is_object()) {
        Inbound_Message* m = new_message(arena, Inbound_Kind::Failure);
        m->error = "message is not a JSON object";
        sink(context, m);
        return;
    }
    const json::object& message = root->get_object();
    if (_is_response(message)) {
        int64_t id = _answer_id(message);
        Request_Kind kind = _take_request(in.request_kinds, id);
        Inbound_Message* m = new_message(arena, kind == Request_Kind::None ? Inbound_Kind::Response
                                                                           : Inbound_Kind::Answer);
        m->message = &message;
        m->id = id;
        m->request = kind;
        if (kind != Request_Kind::None) m->event = _decode_answer(kind, id, message, arena);
        sink(context, m);
        return;
    }
    Event ev = _decode_notification(message, arena);
    if (ev.index() == 0) {
        in.arenas.give_back(in.arenas.context, arena);
        return;
    }
    Inbound_Message* m = new_message(arena, Inbound_Kind::Event);
    m->event = ev;
    sink(context, m);
}

// Body bytes to the parser; once it failed, the rest of the body is only counted off, so that
// the next frame is found where it starts.
void take_body(Inbound& in, std::string_view bytes) {
    if (in.parse_failed || bytes.empty()) return;
    json::error_code ec;
    in.parser->write(bytes.data(), bytes.size(), ec);
    if (ec) {
        in.parse_failed = true;
        in.parse_error = ec;
    }
}

} // namespace

Arena_Source fresh_arenas() {
    return {make_arena, drop_arena, nullptr};
}

void destroy_arena(Message_Arena* arena) {
    if (!arena) return;
    arena->~Message_Arena();
    app_memory::pool_resource()->deallocate(arena, sizeof(Message_Arena), alignof(Message_Arena));
}

Inbound::Inbound(Arena_Source source) : framer(app_memory::pool_resource()), arenas(source) {
    jsonrpc::framer_init(framer);
}

Inbound::~Inbound() {
    end_parser(*this);
    if (arena) arenas.give_back(arenas.context, arena);
    jsonrpc::framer_destroy(framer);
}

void inbound_feed(Inbound& in, std::string_view bytes, Inbound_Sink sink, void* context) {
    while (!in.broken && !bytes.empty()) {
        if (in.in_body && jsonrpc::buffered(in.framer) == 0) {
            // The common case of a long body: straight from the caller's bytes to the parser.
            size_t n = std::min(in.body_left, bytes.size());
            take_body(in, bytes.substr(0, n));
            bytes.remove_prefix(n);
            in.body_left -= n;
            if (in.body_left == 0) finish_body(in, sink, context);
            continue;
        }
        // Headers and short messages go through the framer a header block's worth at a time, so
        // that what it holds stays small however much the caller hands over at once.
        size_t take = std::min(bytes.size(), jsonrpc::max_header_size);
        jsonrpc::feed(in.framer, bytes.substr(0, take));
        bytes.remove_prefix(take);
        for (;;) {
            if (in.in_body) {
                std::string_view have = jsonrpc::unread_bytes(in.framer);
                size_t n = std::min(in.body_left, have.size());
                take_body(in, have.substr(0, n));
                jsonrpc::consume(in.framer, n);
                in.body_left -= n;
                if (in.body_left != 0) break;
                finish_body(in, sink, context);
                continue;
            }
            jsonrpc::Header h = jsonrpc::_parse_header(in.framer);
            if (h.status == jsonrpc::Parse_Status::Need_More) break;
            if (h.status == jsonrpc::Parse_Status::Error) {
                in.broken = true;
                emit_failure(in, in.framer.err, sink, context);
                break;
            }
            jsonrpc::consume(in.framer, h.size);
            start_body(in, h.body_length);
        }
    }
}

void inbound_collect(void* batch, Inbound_Message* m) {
    auto* b = static_cast<Inbound_Batch*>(batch);
    (b->last ? b->last->next : b->first) = m;
    b->last = m;
}

void inbound_free(Inbound_Message* m) {
    while (m) {
        Inbound_Message* next = m->next;
        destroy_arena(m->arena);
        m = next;
    }
}

} // namespace lsp
