#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

// The process log ~/.editor.log: one line per record, rotated at 1 MiB keeping three older files.
namespace elog {

enum class Level : int32_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Fatal = 5 };

constexpr size_t line_capacity = 1280;
constexpr int64_t rotate_at = 1048576;

struct Parsed_Level {
    Level level = Level::Info;
    bool ok = false;
};

// Opens the log once: level from EDITOR_LOG, file at the home folder's ".editor.log", made the
// process's standard error. Without a home folder or when the file cannot be opened, no log.
void init();
void write(Level level, std::string_view category, std::string_view message);
// Builds one line into `buffer` (line_capacity bytes, zero-filled by the caller) and returns its
// length.
size_t format_line(char* buffer, Level level, std::string_view category, std::string_view message);
size_t format_line_at(char* buffer, platform::clock::Wall_Time when, Level level,
                      std::string_view category, std::string_view message);
Parsed_Level parse_level(std::string_view text);
std::string default_path();
// The path of the open log; empty when none was opened.
std::string path();

void set_min_level(Level level);
Level min_level();
bool is_open();

} // namespace elog
