/*
 * Cuts an adapter's byte stream into frames and parses each into an arena of its own, handing the
 * results to a sink in order. A body that cannot be parsed becomes an error message and reading
 * goes on, whereas a framing error ends the stream for good. Whoever receives a message owns it.
 */
#include "core/debug/inbound.h"

#include <boost/json/parse.hpp>
#include <fmt/format.h>
#include <new>

#include "core/app_memory/app_memory.h"
#include "core/debug/client.h"

namespace debug {

namespace {

// A null message means even its small record could not be allocated; it is skipped.
void emit(Decoded_Sink sink, void* context, Decoded* d) {
    if (d) sink(context, d);
}

Decoded* failure(std::string_view error, bool framing) {
    Decoded* d = new (std::nothrow) Decoded;
    if (!d) return nullptr;
    d->error = error;
    d->framing_failed = framing;
    return d;
}

Decoded* parse(std::string_view body) {
    Arena* a = new (std::nothrow) Arena();
    if (!a) return failure("json parse error: out of memory", false);
    boost::system::error_code ec;
    // The parsed tree lives in the arena's memory, so the two must be kept and freed together.
    a->root = boost::json::parse(body, ec, boost::json::storage_ptr(&a->resource));
    std::string error;
    if (ec)
        error = fmt::format("json parse error: {}", ec.message());
    else if (!a->root.is_object())
        error = "message is not a JSON object";
    if (!error.empty()) {
        delete a;
        return failure(error, false);
    }
    Decoded* d = new (std::nothrow) Decoded;
    if (!d) {
        delete a;
        return nullptr;
    }
    d->arena = a;
    return d;
}

} // namespace

Inbound::Inbound() : framer(app_memory::pool_resource()) {}

void inbound_feed(Inbound& in, std::string_view bytes, Decoded_Sink sink, void* context) {
    if (in.broken || bytes.empty()) return;
    jsonrpc::feed(in.framer, bytes);
    for (;;) {
        jsonrpc::Frame f = jsonrpc::_parse_frame(in.framer);
        if (f.status == jsonrpc::Parse_Status::Need_More) break;
        if (f.status == jsonrpc::Parse_Status::Error) {
            // The break below ends only this call; the flag turns away later ones.
            in.broken = true;
            emit(sink, context, failure(std::string_view(in.framer.err), true));
            // The unusable header is never consumed, so whatever follows would only pile up.
            std::pmr::vector<char>(in.framer.recv.get_allocator()).swap(in.framer.recv);
            in.framer.recv_start = 0;
            break;
        }
        emit(sink, context, parse(f.body));
        jsonrpc::consume(in.framer, f.consumed);
    }
}

// Takes null, and also failures, whose arena is null.
void decoded_free(Decoded* d) {
    if (!d) return;
    delete d->arena;
    delete d;
}

} // namespace debug
