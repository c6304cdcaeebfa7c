#pragma once
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

// Content-Length framing of JSON-RPC messages in both directions. Pure bytes: no I/O, no JSON.
// One thread at a time: embedded by value in each protocol client and in the readers that frame
// a peer's output before it reaches the UI thread.
namespace jsonrpc {

constexpr size_t max_frame_size = 268435456;
// A header block that has not ended by this many bytes is refused instead of buffered forever.
constexpr size_t max_header_size = 65536;
constexpr size_t initial_capacity = 4096;

enum class Parse_Status : int32_t { Complete = 0, Need_More = 1, Error = 2 };

struct Frame {
    Parse_Status status = Parse_Status::Need_More;
    // Points into the framer; valid until the next `consume` or `feed`.
    std::string_view body;
    size_t consumed = 0;
};

// Unread input is recv[recv_start, end) and unsent output send[send_start, end): the read
// indexes make taking bytes from the front O(1); the dead prefix is reclaimed when appending.
struct Framer {
    std::pmr::vector<char> recv;
    size_t recv_start = 0;
    std::pmr::vector<char> send;
    size_t send_start = 0;
    std::pmr::string err;

    explicit Framer(std::pmr::memory_resource* memory = nullptr);
};

void framer_init(Framer& framer);
void framer_destroy(Framer& framer);

void feed(Framer& framer, std::string_view bytes);
// A header block at the start of the unread input: its size and the body length it announces.
struct Header {
    Parse_Status status = Parse_Status::Need_More;
    size_t size = 0;
    size_t body_length = 0;
};
// Looks for a complete header block only; the body may still be on its way.
Header _parse_header(Framer& framer);
// Looks for one complete frame at the start of the unread input.
Frame _parse_frame(Framer& framer);
// The unread input; valid until the next `consume` or `feed`.
std::string_view unread_bytes(const Framer& framer);
// Removes the first `n` unread bytes; nothing when n is 0 or more than is buffered.
void consume(Framer& framer, size_t n);
size_t buffered(const Framer& framer);

void write_message(Framer& framer, std::string_view body);
// Moves up to out.size() bytes from the front of the outgoing queue into `out`; 0 when empty.
size_t pop_outbound(Framer& framer, std::span<char> out);
size_t pending_outbound(const Framer& framer);

void _set_err(Framer& framer, std::string_view text);

} // namespace jsonrpc
