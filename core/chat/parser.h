#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parser.hpp>
#include <boost/json/value.hpp>

// The agent's standard output turned into chat events: one JSON object per line for a
// stream-JSON agent, plain text otherwise. Bytes in (parser_feed), events out (pop_event); it
// touches no process, transcript or window.
namespace chat {

enum class Parser_Kind : int32_t { Claude_Stream_Json = 0, Plain_Text = 1 };

enum class Block_Kind : uint8_t { None = 0, Text = 1, Thinking = 2, Tool = 3 };

enum class Event_Kind : int64_t {
    None = 0,
    Text = 1,
    Thinking_Start = 2,
    Thinking = 3,
    Thinking_Stop = 4,
    Tool_Use = 5,
    Init = 6,
    Permission_Mode = 7,
    Result = 8,
    Control_Response = 9,
    Permission_Request = 10,
    Reply_End = 11,
    Message_Start = 12,
};

struct Event {
    Event_Kind kind = Event_Kind::None;
    std::string text;
    std::string text2;
    std::string text3;
    bool ok = false;
    double cost = 0;
    int64_t tokens = 0;
    int64_t window = 0;
};

constexpr size_t block_slots = 32;
constexpr size_t model_capacity = 96;
constexpr size_t last_text_line_capacity = 240;

struct Parser {
    Parser();
    Parser_Kind kind = Parser_Kind::Claude_Stream_Json;
    // The first block of the arena that holds the parsed JSON of one line (the arena is made
    // afresh over it for each line, so its growth never carries over to the next line).
    std::array<unsigned char, 65536> json_block;
    // Reused line after line, so that its nesting stack is allocated once.
    boost::json::parser json_parser;
    // Bytes not yet split into lines: the unconsumed ones start at line_start; scanned_to is
    // where the search for the next newline resumes.
    std::string line_buffer;
    size_t line_start = 0;
    size_t scanned_to = 0;
    std::array<Block_Kind, block_slots> blocks{};
    std::string tool_name;
    std::string tool_input;
    std::deque<Event> events;
    bool finished = false;
    bool has_events = false;
    int64_t context_tokens = 0;
    std::string model;          // at most 96 bytes
    std::string last_text_line; // at most 240 bytes
};

Parser* parser_init(Parser_Kind kind);
void parser_destroy(Parser* p);
// One chunk of the agent's standard output; nil or empty chunks are ignored.
void parser_feed(Parser* p, std::string_view bytes);
// The oldest queued event, or nothing when the queue is empty.
std::optional<Event> pop_event(Parser* p);

void _emit(Parser* p, Event event);
void _handle_line(Parser* p, std::string_view line);
void _handle_stream_event(Parser* p, const boost::json::value& event);

} // namespace chat
