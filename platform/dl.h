#pragma once
#include <string>

// Shared objects loaded into the process: opening one by path, finding its exported symbols.
namespace platform::dl {

struct Opened {
    void* handle = nullptr;
    // Why it did not load, when handle is null: the errno name of a file that cannot be opened
    // ("ENOENT", "EACCES", "EISDIR" ...), "not a regular file" for a FIFO, a device or a link to
    // one (never opened), else the loader's own reason ("invalid ELF header",
    // "undefined symbol: f" ...), "unknown" when it gives none.
    std::string error;
};

// Loads the library at `path` (taken as given: a path without "/" is not searched for) with every
// symbol bound now and kept local to it.
Opened open(const std::string& path);
// A library of the system by its versioned file name ("libfreetype.so.6"), looked for where the
// loader looks, with every symbol bound now and kept local to it; nullptr when it is not there.
// For the program's own optional libraries only, never for a name that comes from outside.
void* open_system(const char* soname);
// The address of an exported symbol, or nullptr.
void* symbol(void* handle, const char* name);
// The symbol as the function pointer `out`; false when it is not there.
template <typename F> bool bind(void* handle, const char* name, F& out) {
    out = reinterpret_cast<F>(symbol(handle, name));
    return out != nullptr;
}
// Drops one reference taken by open.
void close(void* handle);

} // namespace platform::dl
