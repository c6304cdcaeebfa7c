/*
 * Indexes where each line of a text starts and offers the text as a Buffer_Text, whose rope
 * pointer is the Flat_Text itself and whose get_line looks lines up in that index. The characters
 * and the Flat_Text both have to outlive the Buffer_Text.
 */
#pragma once
#include <algorithm>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "core/gitdiff/gitdiff.h"

namespace gitdiff {

// A Buffer_Text over one contiguous text, for tests and benchmarks that have no rope.
struct Flat_Text {
    explicit Flat_Text(std::string_view text) : text(text) {
        line_starts.push_back(0);
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n') line_starts.push_back(i + 1);
    }
    Flat_Text(const Flat_Text&) = delete;
    Flat_Text& operator=(const Flat_Text&) = delete;

    Buffer_Text buffer() const {
        Buffer_Text b;
        b.rope = this;
        b.length = static_cast<int64_t>(text.size());
        b.newline_count = static_cast<int64_t>(line_starts.size()) - 1;
        b.last_is_line_feed = !text.empty() && text.back() == '\n';
        b.get_line = &get_line;
        return b;
    }

    std::string_view text;
    std::vector<size_t> line_starts;

  private:
    static std::pmr::string get_line(const void* rope, int64_t line,
                                     std::pmr::memory_resource* allocator) {
        const Flat_Text& self = *static_cast<const Flat_Text*>(rope);
        // A line number out of range gives an empty string.
        if (line < 0 || static_cast<size_t>(line) >= self.line_starts.size())
            return std::pmr::string(allocator);
        size_t start = self.line_starts[static_cast<size_t>(line)];
        // The byte before the next start is the line feed, which is left out; the last line runs
        // to the end of the text.
        size_t end = static_cast<size_t>(line) + 1 < self.line_starts.size()
                         ? self.line_starts[static_cast<size_t>(line) + 1] - 1
                         : self.text.size();
        return std::pmr::string(self.text.substr(start, end - start), allocator);
    }
};

} // namespace gitdiff
