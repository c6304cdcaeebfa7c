// libFuzzer entry point: a swap file's bytes as a crash, a disk or another program left them.
// The parser never fails; what it accepts lies within the bytes, and a header written again from
// what it found is read back to the same path, time and text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/backup/backup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view file(reinterpret_cast<const char*>(data), size);
    backup::Parse_Result p = backup::_parse(file);
    if (!p.ok) return 0;
    if (p.body_offset > file.size()) std::abort();
    if (p.header_path.data() < file.data() ||
        p.header_path.data() + p.header_path.size() > file.data() + file.size())
        std::abort();
    const std::string_view body = file.substr(p.body_offset);
    const std::string again = backup::_build_header(p.header_path, p.mtime) + std::string(body);
    backup::Parse_Result q = backup::_parse(again);
    if (!q.ok || q.header_path != p.header_path || q.mtime != p.mtime ||
        std::string_view(again).substr(q.body_offset) != body)
        std::abort();
    return 0;
}
