#pragma once
// What the user answered about the commands a project file names: a command read from a project
// file runs only once the user has seen it. The answers are kept in the user's data folder by the
// project file's path and a hash of its content, so that an unchanged file never asks again and
// any change to it asks again. A file the editor itself wrote keeps what the user had seen of its
// commands.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/run_cfg/run_cfg.h"

namespace project {

// The file the answers are kept in; empty when there is no data folder.
std::string _answers_path();
// A stored answers file above this size is not read.
constexpr int64_t max_answers_bytes = int64_t{4} << 20;
// Answers kept at most, the newest; each project file keeps at most a few per command.
constexpr size_t max_answers = 1024;
constexpr size_t max_answers_per_command = 8;

// The SHA-256 of the text, in lower-case hex.
std::string _content_hash(std::string_view text);

// After a project file was read and its commands set: each is seen when the user let it run from
// this content (or the editor wrote this content), refused when the user refused it, and asked
// for otherwise.
void _commands_read(std::string_view path, std::string_view text);
// After the editor wrote the project file: the commands the user has seen or refused stay so for
// the new content; one still to be asked about is asked about after the next read too.
void _commands_written(std::string_view path, std::string_view text);
// The user's answer at the prompt for these commands of the project file last read or written:
// they run from now on (yes) or never from this content (no), and the answer is kept.
void answer_commands(std::span<const run_cfg::Command> kinds, bool yes);

} // namespace project
