#include "platform/dl.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::dl {

namespace {

std::string errno_name(int error) {
    const char* name = error ? strerrorname_np(error) : nullptr;
    return name ? name : "unknown";
}

// The loader's message without the path it starts with.
std::string loader_reason(const std::string& path) {
    const char* text = dlerror();
    if (!text || !*text) return "unknown";
    std::string_view reason = text;
    if (reason.starts_with(path) && reason.substr(path.size()).starts_with(": "))
        reason.remove_prefix(path.size() + 2);
    return reason.empty() ? "unknown" : std::string(reason);
}

} // namespace

Opened open(const std::string& path) {
    Opened out;
    // The loader keeps errno to itself; the file is looked at first so that the common failures
    // get their system names. The loader opens it with a blocking open of its own, so only a
    // regular file reaches it: a FIFO would hold the caller until a writer came, a device would
    // be read for ever.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
        out.error = errno_name(errno);
        return out;
    }
    if (S_ISDIR(named.st_mode)) {
        out.error = errno_name(EISDIR);
        return out;
    }
    if (!S_ISREG(named.st_mode)) {
        out.error = "not a regular file";
        return out;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        out.error = errno_name(errno);
        return out;
    }
    struct stat st {};
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) {
        out.error = "not a regular file";
        return out;
    }
    const std::string target = path.find('/') == std::string::npos ? "./" + path : path;
    dlerror();
    out.handle = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!out.handle) out.error = loader_reason(target);
    return out;
}

void* open_system(const char* soname) {
    return soname && *soname ? dlopen(soname, RTLD_NOW | RTLD_LOCAL) : nullptr;
}

void* symbol(void* handle, const char* name) {
    return handle && name ? dlsym(handle, name) : nullptr;
}

void close(void* handle) {
    if (handle) dlclose(handle);
}

} // namespace platform::dl
