/*
 * Turns NUL-separated name-status output into a text list: a header, the rule line, then one row
 * per changed file. The fields are consumed in order from the front of the input, so each status
 * must take exactly its own names. Rows are built before the header because the header states
 * their count.
 */
#include <cstdio>

#include "core/results/results.h"

namespace results {

std::pmr::string build_diff_files(std::string_view name_status, std::string_view root,
                                  std::string_view base, std::pmr::memory_resource* allocator) {
    std::pmr::string rows(allocator);
    int64_t count = 0, unlisted = 0;
    // "<status>\0<path>\0", a rename or copy "<status>\0<old>\0<new>\0": the new one is the file.
    auto next = [&name_status]() {
        size_t end = name_status.find('\0');
        std::string_view field = name_status.substr(0, end);
        // Without a closing NUL the rest is the field and the input becomes empty; a further call
        // then yields an empty field, so input cut short ends the loop.
        name_status.remove_prefix(end == std::string_view::npos ? name_status.size() : end + 1);
        return field;
    };
    while (!name_status.empty()) {
        std::string_view status = next();
        if (status.empty()) continue;
        std::string_view path = next();
        if (status.front() == 'R' || status.front() == 'C') path = next();
        if (path.empty()) continue;
        // A name with a line break cannot be a row of its own: it is counted and said instead.
        if (path.find_first_of("\n\r") != std::string_view::npos) {
            ++unlisted;
            continue;
        }
        rows.append(root).append("/").append(path).append(":1:  ");
        // Only the letter is shown: "R087" gives "R".
        rows.push_back(status.front());
        rows.push_back('\n');
        ++count;
    }
    std::pmr::string out(allocator);
    if (count == 0 && unlisted == 0) return out;
    char header[1200];
    int n = std::snprintf(header, sizeof header, "Diff vs %.*s  (%lld file%s", int(base.size()),
                          base.data(), static_cast<long long>(count), count == 1 ? "" : "s");
    // snprintf returns the length it wanted, so n may pass the buffer; header + n is used only
    // while it lies inside.
    if (unlisted > 0 && n > 0 && size_t(n) < sizeof header)
        n += std::snprintf(header + n, sizeof header - size_t(n),
                           "; %lld more not listed: %s name%s a line break",
                           static_cast<long long>(unlisted), unlisted == 1 ? "its" : "their",
                           unlisted == 1 ? " holds" : "s hold");
    if (n > 0 && size_t(n) < sizeof header)
        std::snprintf(header + n, sizeof header - size_t(n), ")\n");
    out.append(header).append(rule_line()).append(rows);
    return out;
}

} // namespace results
