/*
 * Cuts a line into arguments in one pass, keeping the token under construction and whether a
 * backslash came just before. Runs of blanks give no empty arguments.
 */
#include "core/cmdline/tokenize.h"

namespace cmdline {

Tokens tokenize(std::string_view text, std::pmr::memory_resource* memory) {
    Tokens tokens(memory);
    std::pmr::string token(memory);
    bool escaped = false;
    for (char c : text) {
        if (escaped) {
            token.push_back(c);
            escaped = false;
        } else if (c == ' ' || c == '\t') {
            if (!token.empty()) {
                tokens.push_back(std::move(token));
                // A moved-from string has an unspecified value, so a new one is started.
                token = std::pmr::string(memory);
            }
        } else if (c == '\\') {
            escaped = true;
        } else {
            token.push_back(c);
        }
    }
    if (!token.empty()) tokens.push_back(std::move(token));
    return tokens;
}

} // namespace cmdline
