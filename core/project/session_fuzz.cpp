// libFuzzer entry point: a session file from anywhere (a repository, another editor, a hand edit),
// loaded into a pane tree and written back. Loading never fails hard, the tree keeps a tab, and
// the file written again holds no line with a control byte, whatever the file read held.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/app_memory/app_memory.h"
#include "core/panetree/panetree.h"
#include "core/project/project.h"
#include "core/sysfs/sysfs.h"
#include "platform/fs.h"
#include "tests/support/fuzz_scratch.h"

namespace {

std::string folder;

bool holds_control_byte(std::string_view text) {
    for (char c : text) {
        unsigned char b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F) return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    folder = testsupport::fuzz_scratch_dir();
    // Nothing of the user's home is read or written.
    setenv("USERPROFILE", folder.c_str(), 1);
    setenv("LOCALAPPDATA", folder.c_str(), 1);
    app_memory::initialize(256);
    panetree::create();
    if (!panetree::state) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string file = folder + "/" + std::string(project::file_name);
    if (!sysfs::write_file_atomic(file, text)) std::abort();
    project::Result r = project::load(folder);
    if (r.ok) {
        if (!panetree::state || panetree::state->tab_count < 1) std::abort();
        if (!project::save()) std::abort();
        std::pmr::string saved;
        if (!platform::fs::read_file(file, saved) || holds_control_byte(saved)) std::abort();
    }
    project::_free_state();
    return 0;
}
