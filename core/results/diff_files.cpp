#include <cstdio>

#include "core/results/results.h"

namespace results {

std::pmr::string build_diff_files(std::string_view name_status, std::string_view root,
                                  std::string_view base, std::pmr::memory_resource* allocator) {
    std::pmr::string rows(allocator);
    int64_t count = 0;
    while (!name_status.empty()) {
        size_t nl = name_status.find('\n');
        std::string_view line = name_status.substr(0, nl);
        name_status.remove_prefix(nl == std::string_view::npos ? name_status.size() : nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        // A rename or copy names the old path and then the new one: the new one is the file.
        size_t tab = line.rfind('\t');
        if (tab == std::string_view::npos || tab + 1 == line.size()) continue;
        rows.append(root).append("/").append(line.substr(tab + 1)).append(":1:  ");
        rows.push_back(line.front());
        rows.push_back('\n');
        ++count;
    }
    std::pmr::string out(allocator);
    if (count == 0) return out;
    char header[1100];
    std::snprintf(header, sizeof header, "Diff vs %.*s  (%lld file%s)\n", int(base.size()),
                  base.data(), static_cast<long long>(count), count == 1 ? "" : "s");
    out.append(header).append(rule_line()).append(rows);
    return out;
}

} // namespace results
