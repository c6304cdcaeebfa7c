// libFuzzer entry point: a tags index from a repository, also taken as the file its patterns are
// searched in. A lookup never fails hard; the symbol of a well-formed first line is always found,
// and what is found has a path and no negative line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/app_memory/app_memory.h"
#include "core/sysfs/sysfs.h"
#include "core/tags/tags.h"
#include "tests/support/fuzz_scratch.h"

namespace {

std::string folder;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    app_memory::initialize(256);
    folder = testsupport::fuzz_scratch_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!sysfs::write_file_atomic(folder + "/tags", text) ||
        !sysfs::write_file_atomic(folder + "/t.c", text))
        std::abort();
    std::string_view first = text.substr(0, text.find('\n'));
    if (first.ends_with('\r')) first.remove_suffix(1);
    const size_t tab = first.find('\t');
    const std::string_view symbol = first.substr(0, tab);
    tags::Found f = tags::find_for_file(folder + "/x.c", symbol.empty() ? "s" : symbol,
                                        app_memory::pool_resource());
    const bool well_formed = tab != std::string_view::npos && tab > 0 && first[0] != '!';
    if (well_formed && !f.ok) std::abort();
    if (f.ok && (f.path.empty() || f.line < 0)) std::abort();
    return 0;
}
