#pragma once
// Things a peer, a repository or a stored file can name where a small regular file is expected:
// each reader of such names must refuse them at once, neither waiting on them nor reading them
// whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace testsupport {

struct Hostile_File {
    std::string label;
    std::string path;
};

// Made in `dir` under names starting with `prefix`: a FIFO without a writer (also under a name
// holding control bytes), a character device, a link to it, a link to a FIFO, a folder, and a
// sparse regular file of `oversize` bytes. Empty when one of them could not be made.
inline std::vector<Hostile_File> make_hostile_files(const Temp_Dir& dir, int64_t oversize,
                                                    const std::string& prefix = "") {
    const std::string fifo = dir / (prefix + "fifo");
    const std::string odd_fifo = dir / (prefix + "fifo\n\x1b[2J\x01name");
    const std::string device_link = dir / (prefix + "zero");
    const std::string fifo_link = dir / (prefix + "to_fifo");
    const std::string folder = dir / (prefix + "folder");
    const std::string big = dir / (prefix + "big");
    if (::mkfifo(fifo.c_str(), 0600) != 0 || ::mkfifo(odd_fifo.c_str(), 0600) != 0 ||
        ::symlink("/dev/zero", device_link.c_str()) != 0 ||
        ::symlink(fifo.c_str(), fifo_link.c_str()) != 0 || ::mkdir(folder.c_str(), 0700) != 0)
        return {};
    int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    bool sized = ::ftruncate(fd, oversize) == 0;
    ::close(fd);
    if (!sized) return {};
    return {{"FIFO", fifo},
            {"FIFO named with control bytes", odd_fifo},
            {"device", "/dev/zero"},
            {"link to a device", device_link},
            {"link to a FIFO", fifo_link},
            {"folder", folder},
            {"oversized", big}};
}

// The resident memory of this process in bytes (0 when unknown).
inline int64_t resident_bytes() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    long long pages = 0, resident = 0;
    int got = std::fscanf(f, "%lld %lld", &pages, &resident);
    std::fclose(f);
    return got == 2 ? resident * ::sysconf(_SC_PAGESIZE) : 0;
}

// Watches FIFOs for a reader: whenever something holds one open for reading (or waits in its
// open), a writer end is opened and closed at once, which notes it and lets that reader go on to
// an end of file. A reader that would wait on a FIFO for ever so fails its test instead of
// hanging it. A reader that reads a device whole stops the test before it takes the machine's
// memory: more than 2 GiB resident beyond what the process held at the start aborts it.
struct Fifo_Watch {
    std::atomic<bool> stop{false};
    std::atomic<bool> opened{false};
    std::thread thread;
    explicit Fifo_Watch(const std::vector<Hostile_File>& files) {
        std::vector<std::string> fifos;
        for (const Hostile_File& f : files) {
            struct stat st {};
            if (::stat(f.path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) fifos.push_back(f.path);
        }
        const int64_t limit = resident_bytes() + (int64_t{2} << 30);
        thread = std::thread([this, fifos, limit] {
            while (!stop) {
                for (const std::string& f : fifos) {
                    int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (fd < 0) continue;
                    opened = true;
                    ::close(fd);
                }
                if (resident_bytes() > limit) {
                    std::fputs("a device or an oversized file is being read whole\n", stderr);
                    std::abort();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~Fifo_Watch() {
        stop = true;
        thread.join();
    }
    Fifo_Watch(const Fifo_Watch&) = delete;
    Fifo_Watch& operator=(const Fifo_Watch&) = delete;
};

// The files of make_hostile_files in a folder of their own, with `more` (FIFOs a test made
// elsewhere) after them, all watched by a Fifo_Watch. `files` is empty when they could not be made.
struct Hostile_Set {
    Temp_Dir dir;
    std::vector<Hostile_File> files;
    Fifo_Watch watch;
    explicit Hostile_Set(int64_t oversize, const std::vector<Hostile_File>& more = {})
        : files(made_with(dir, oversize, more)), watch(files) {}

  private:
    static std::vector<Hostile_File> made_with(const Temp_Dir& dir, int64_t oversize,
                                               const std::vector<Hostile_File>& more) {
        std::vector<Hostile_File> made = make_hostile_files(dir, oversize);
        if (!made.empty()) made.insert(made.end(), more.begin(), more.end());
        return made;
    }
};

} // namespace testsupport
