/*
 * Cuts a byte stream into messages framed by a Content-Length header and queues outgoing messages
 * in the same form. Received bytes go in through feed, _parse_frame shows the first whole message
 * without taking it, and consume then drops its bytes. Outgoing messages go in through
 * write_message and leave in pieces through pop_outbound. Each buffer has a start offset that
 * marks how much is already taken. Views into the receive buffer must be used before the next feed
 * or consume.
 */
#include "core/jsonrpc/framer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/app_memory/app_memory.h"

namespace jsonrpc {

namespace {

constexpr std::string_view length_name = "content-length:";

// Compares only the first lower.size() bytes of `a`, which must be at least that long; `lower`
// must already be in lower case.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view lower) {
    for (size_t i = 0; i < lower.size(); i++) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

uint8_t byte_at(std::string_view s, size_t i) {
    return uint8_t(s[i]);
}

bool ascii_space(uint8_t c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

// Length in bytes of the Unicode white-space character that starts at `i`, or 0.
size_t space_at(std::string_view s, size_t i) {
    size_t left = s.size() - i;
    uint8_t c0 = byte_at(s, i);
    if (ascii_space(c0)) return 1;
    // U+0085 and U+00A0, the two-byte forms.
    if (left >= 2 && c0 == 0xC2 && (byte_at(s, i + 1) == 0x85 || byte_at(s, i + 1) == 0xA0))
        return 2;
    if (left < 3) return 0;
    uint8_t c1 = byte_at(s, i + 1), c2 = byte_at(s, i + 2);
    if (c0 == 0xE1 && c1 == 0x9A && c2 == 0x80) // U+1680
        return 3;
    if (c0 == 0xE2 && c1 == 0x80 &&
        ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF))
        return 3;                               // U+2000..U+200A, U+2028, U+2029, U+202F
    if (c0 == 0xE2 && c1 == 0x81 && c2 == 0x9F) // U+205F
        return 3;
    if (c0 == 0xE3 && c1 == 0x80 && c2 == 0x80) // U+3000
        return 3;
    return 0;
}

// Length of the white-space character that ends `s`, or 0.
size_t space_before_end(std::string_view s) {
    // Going backwards, the start of the last character is unknown, so each length is tried and
    // must match exactly. For the ending E3 80 80, lengths 1 and 2 start on a continuation byte
    // and fail, and length 3 matches.
    for (size_t len = 1; len <= 3 && len <= s.size(); len++)
        if (space_at(s, s.size() - len) == len) return len;
    return 0;
}

std::string_view trim_space(std::string_view s) {
    while (!s.empty()) {
        size_t n = space_at(s, 0);
        if (!n) break;
        s.remove_prefix(n);
    }
    while (!s.empty()) {
        size_t n = space_before_end(s);
        if (!n) break;
        s.remove_suffix(n);
    }
    return s;
}

enum class Length_Read { Valid, Invalid, Too_Large };

// The limit is checked after each digit, so a long run of digits stops early instead of
// overflowing. `out` is written only for a valid number.
Length_Read read_length(std::string_view text, size_t& out) {
    size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return Length_Read::Invalid;
        value = value * 10 + size_t(c - '0');
        if (value > max_frame_size) return Length_Read::Too_Large;
    }
    out = value;
    return Length_Read::Valid;
}

std::string_view unread(const Framer& f) {
    return {f.recv.data() + f.recv_start, f.recv.size() - f.recv_start};
}

// Drops the already taken prefix once it is at least half the buffer, so appends stay amortised
// linear without moving the unread remainder on every take.
void reclaim(std::pmr::vector<char>& buf, size_t& start) {
    if (start == 0) return;
    // Everything is taken, so nothing has to move; clear keeps the capacity for the next bytes.
    if (start == buf.size()) {
        buf.clear();
        start = 0;
    } else if (start >= buf.size() / 2) {
        // With 60 of 100 bytes taken, the other 40 move to the front; with 40 taken, nothing moves
        // yet.
        buf.erase(buf.begin(), buf.begin() + std::ptrdiff_t(start));
        start = 0;
    }
}

void append(std::pmr::vector<char>& buf, std::string_view bytes) {
    buf.insert(buf.end(), bytes.begin(), bytes.end());
}

} // namespace

// A null resource selects the application's pool.
Framer::Framer(std::pmr::memory_resource* memory)
    : recv(memory ? memory : app_memory::pool_resource()),
      send(memory ? memory : app_memory::pool_resource()),
      err(memory ? memory : app_memory::pool_resource()) {}

void framer_init(Framer& f) {
    f.recv.clear();
    f.send.clear();
    f.recv.reserve(initial_capacity);
    f.send.reserve(initial_capacity);
    f.recv_start = 0;
    f.send_start = 0;
    f.err.clear();
}

// Swapping with an empty temporary releases the storage, which clear would keep. The temporary
// uses the same allocator because swapping containers with unequal allocators is undefined.
void framer_destroy(Framer& f) {
    std::pmr::vector<char>(f.recv.get_allocator()).swap(f.recv);
    std::pmr::vector<char>(f.send.get_allocator()).swap(f.send);
    std::pmr::string(f.err.get_allocator()).swap(f.err);
    f.recv_start = 0;
    f.send_start = 0;
}

void feed(Framer& f, std::string_view bytes) {
    if (bytes.empty()) return;
    // Space is reclaimed here and not in consume, so the remaining bytes move only when more are
    // about to be added.
    reclaim(f.recv, f.recv_start);
    append(f.recv, bytes);
}

Header _parse_header(Framer& f) {
    Header need_more;
    std::string_view in = unread(f);
    if (in.size() < 4) return need_more;
    // The search stops at the header limit, so a large body already received is not scanned and a
    // terminator beyond the limit does not count.
    std::string_view window = in.substr(0, max_header_size);
    size_t end = window.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        // Below the limit the terminator may still arrive; at the limit, waiting longer cannot
        // help.
        if (in.size() >= max_header_size) {
            _set_err(f, "header block exceeds maximum size");
            return {Parse_Status::Error, 0, 0};
        }
        return need_more;
    }
    bool found = false;
    size_t length = 0;
    // The last line of the block ends at `end`; its CR LF is the first half of the terminator.
    std::string_view header = in.substr(0, end + 2);
    while (!header.empty()) {
        size_t eol = header.find("\r\n");
        std::string_view line = header.substr(0, eol);
        header.remove_prefix(eol == std::string_view::npos ? header.size() : eol + 2);
        // The length check comes first because the comparison reads that many bytes without
        // looking at the end of the line.
        if (line.size() < length_name.size() || !equal_ignoring_ascii_case(line, length_name))
            continue;
        size_t value = 0;
        switch (read_length(trim_space(line.substr(length_name.size())), value)) {
        case Length_Read::Too_Large:
            _set_err(f, "Content-Length exceeds maximum frame size");
            return {Parse_Status::Error, 0, 0};
        // An unreadable value is passed over, and another line may still supply the length; if
        // none does, the header counts as missing.
        case Length_Read::Invalid: break;
        case Length_Read::Valid:
            found = true;
            length = value;
            break;
        }
    }
    if (!found) {
        _set_err(f, "missing Content-Length header");
        return {Parse_Status::Error, 0, 0};
    }
    // For "Content-Length: 5" and its terminator, `end` is 17, so the header takes 21 bytes and
    // the body 5.
    return {Parse_Status::Complete, end + 4, length};
}

Frame _parse_frame(Framer& f) {
    Header h = _parse_header(f);
    if (h.status != Parse_Status::Complete) return {h.status, {}, 0};
    std::string_view in = unread(f);
    // The terminator was found inside `in`, so the subtraction cannot wrap.
    if (in.size() - h.size < h.body_length) return {};
    // The last value is the whole frame, 21 + 5 = 26 in the example above, and is what consume
    // needs to drop it.
    return {Parse_Status::Complete, in.substr(h.size, h.body_length), h.size + h.body_length};
}

std::string_view unread_bytes(const Framer& f) {
    return unread(f);
}

void consume(Framer& f, size_t n) {
    // A count beyond the unread bytes is ignored as a whole, not cut down to fit.
    if (n < 1 || n > buffered(f)) return;
    f.recv_start += n;
    if (f.recv_start == f.recv.size()) {
        f.recv.clear();
        f.recv_start = 0;
    }
}

size_t buffered(const Framer& f) {
    return f.recv.size() - f.recv_start;
}

void write_message(Framer& f, std::string_view body) {
    // Enough for the longest case: 16 characters of name, 20 digits, 4 of line ends and the
    // closing zero make 41.
    char header[48];
    int n = std::snprintf(header, sizeof header, "Content-Length: %zu\r\n\r\n", body.size());
    reclaim(f.send, f.send_start);
    append(f.send, {header, size_t(n)});
    append(f.send, body);
}

// Copies as much as fits and leaves the rest for the next call, so a message may leave in several
// pieces. Returns 0 when nothing is queued or `out` is empty.
size_t pop_outbound(Framer& f, std::span<char> out) {
    size_t n = std::min(out.size(), pending_outbound(f));
    if (n == 0) return 0;
    std::memcpy(out.data(), f.send.data() + f.send_start, n);
    f.send_start += n;
    if (f.send_start == f.send.size()) {
        f.send.clear();
        f.send_start = 0;
    }
    return n;
}

size_t pending_outbound(const Framer& f) {
    return f.send.size() - f.send_start;
}

// Replaces the previous text. A later successful parse does not clear it, so the parse status
// decides whether it applies.
void _set_err(Framer& f, std::string_view text) {
    f.err.assign(text.data(), text.size());
}

} // namespace jsonrpc
