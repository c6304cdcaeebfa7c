/*
 * Builds the opening text of a chat pane from captured text, cutting long captures at a line break
 * where possible and never inside a UTF-8 character.
 */
#include "core/chat/seed.h"

#include "core/buffer/utf8.h"

namespace chat {

std::string_view _seed_language(std::string_view path) {
    // Searching backwards finds the last extension, and stopping at a separator keeps a dot in a
    // directory name out: "/home/u.d/README" gives "text".
    for (size_t i = path.size(); i-- > 0;) {
        char c = path[i];
        if (c == '/' || c == '\\') break;
        if (c != '.') continue;
        if (i + 1 == path.size()) break;
        return path.substr(i + 1);
    }
    return "text";
}

size_t _seed_cut(std::string_view text, size_t cap) {
    if (text.size() <= cap) return text.size();
    size_t p = cap;
    while (p > 0 && buffer::utf8::is_continuation(static_cast<uint8_t>(text[p]))) --p;
    for (size_t i = p; i >= 1; --i)
        if (text[i] == '\n') return i;
    return p;
}

std::string format_seed_context(std::string_view text, std::string_view path) {
    if (text.empty()) return {};
    std::string out = "```";
    if (!path.empty()) {
        out += _seed_language(path);
        out += ' ';
        out += path;
    }
    out += '\n';
    size_t keep = _seed_cut(text, seed_capture_max);
    std::string_view kept = text.substr(0, keep);
    out += kept;
    // A cut leaves its line break out, so one is added here before the truncation mark or the
    // closing fence.
    if (kept.empty() || kept.back() != '\n') out += '\n';
    if (keep < text.size()) out += "... [truncated]\n";
    out += "```\n\n### User\n\n";
    return out;
}

} // namespace chat
