#pragma once
// A debug adapter's output framed and parsed where it is read, off the UI thread: the UI thread
// then only carries each parsed message out (feed_decoded), however large the message was.
#include <string>
#include <string_view>

#include "core/jsonrpc/framer.h"

namespace debug {

struct Arena;
struct Client;

// One message of the adapter's, parsed.
struct Decoded {
    Arena* arena = nullptr;      // the message as arena->root; nullptr when it could not be read
    std::string error;           // why it could not be read; empty when it could
    bool framing_failed = false; // the stream cannot be framed from here on
};

// The reading side's state: one per adapter process, used by one thread at a time.
struct Inbound {
    jsonrpc::Framer framer;
    bool broken = false; // a frame could not be read: nothing after it is

    Inbound();
};

using Decoded_Sink = void (*)(void* context, Decoded* message);
// Takes bytes the adapter wrote; every message they complete goes to `sink` in order, and a
// frame that cannot be read once as a message with framing_failed (nothing follows it). Any
// thread.
void inbound_feed(Inbound& inbound, std::string_view bytes, Decoded_Sink sink, void* context);
// Frees a message nobody carried out. Any thread.
void decoded_free(Decoded* message);
// Carries one message out as `feed` carries out the messages it frames (UI thread); takes it.
void feed_decoded(Client* client, Decoded* message);

} // namespace debug
