#pragma once
#include <cstddef>
#include <string_view>

#include <boost/json/error.hpp>

#include "core/jsonrpc/framer.h"
#include "core/lsp/arena.h"
#include "core/lsp/client.h"

namespace boost::json {
class stream_parser;
}

// A server's output read into whole messages: framed, parsed into a per-message arena as the
// bytes come (a body is never held whole) and decoded into its event, a notification always and
// an answer when the client's request kinds say what it answers. Pure bytes in, messages out: the
// stdout reader of a server runs it on its own thread and posts what it yields; a client fed
// bytes on the UI thread runs the same steps there.
namespace lsp {

enum class Inbound_Kind : uint8_t {
    Response, // `message`: decoded by the client, which knows what it asked for
    Answer,   // an answer decoded by the kind of its request into `event` (`message` kept)
    Event,    // a notification decoded into `event`; its contents are in the arena
    Failure,  // a frame or its JSON could not be read: `error` says why
};

// Lives in its own arena, which the client takes over (or gives back) when it applies it.
struct Inbound_Message {
    Inbound_Kind kind = Inbound_Kind::Failure;
    Message_Arena* arena = nullptr;
    const boost::json::object* message = nullptr;
    Event event;
    int64_t id = 0;
    Request_Kind request = Request_Kind::None;
    std::string_view error;
    Inbound_Message* next = nullptr; // a batch posted together, in order
};

struct Arena_Source {
    Message_Arena* (*take)(void* context) = nullptr;
    void (*give_back)(void* context, Message_Arena* arena) = nullptr;
    void* context = nullptr;
};
// Arenas made fresh from the pool and destroyed when given back: any thread.
Arena_Source fresh_arenas();

struct Inbound {
    jsonrpc::Framer framer; // header bytes and what came after them in the same chunk
    Arena_Source arenas;
    // The client's requests, when answers are decoded here too; nullptr leaves them to it.
    Request_Kinds* request_kinds = nullptr;
    // The message being read: its body bytes still to come, its arena and its parser.
    bool in_body = false;
    size_t body_left = 0;
    Message_Arena* arena = nullptr;
    boost::json::stream_parser* parser = nullptr;
    bool parse_failed = false;
    boost::json::error_code parse_error;
    // A frame that could not be read leaves the stream out of step for good.
    bool broken = false;

    explicit Inbound(Arena_Source source);
    ~Inbound();
    Inbound(const Inbound&) = delete;
    Inbound& operator=(const Inbound&) = delete;
};

using Inbound_Sink = void (*)(void* context, Inbound_Message* message);
// Takes bytes the server wrote; every message they complete goes to `sink` in order (a
// notification that decodes to nothing is dropped here).
void inbound_feed(Inbound& inbound, std::string_view bytes, Inbound_Sink sink, void* context);
// Messages gathered in order (a sink for inbound_feed with the batch as its context).
struct Inbound_Batch {
    Inbound_Message* first = nullptr;
    Inbound_Message* last = nullptr;
};
void inbound_collect(void* batch, Inbound_Message* message);
// Frees messages nobody applied (a batch, through `next`), arenas and all.
void inbound_free(Inbound_Message* messages);
void destroy_arena(Message_Arena* arena);

} // namespace lsp
