// The answers file holds one answer a line: "y" or "n", the command's name, the hash of the
// project file's content and the project file's path, separated by one blank.
#include "core/project/command_answers.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/elog/elog.h"
#include "platform/diag.h"
#include "platform/fs.h"

namespace project {

namespace {

// One parsed line. The hash ties the answer to exact file content, so editing the project file
// leaves its older answers unmatched.
struct Answer {
    bool yes = false;
    std::string command; // run_cfg::command_name
    std::string hash;
    std::string path;
};

// The project file whose commands are set now, as last read or written.
struct Current {
    std::string path;
    std::string hash;
};
Current& current() {
    // Never deleted, so it stays usable while other statics are being destroyed at exit.
    static Current* c = new Current();
    return *c;
}

constexpr size_t max_path_bytes = 4096;

// A path that a line holds whole and that reads back as it was written.
bool storable(std::string_view path) {
    // A newline in the path would split the line, so control bytes are refused. Blanks are allowed
    // because the path comes last.
    return !path.empty() && path.size() <= max_path_bytes &&
           std::none_of(path.begin(), path.end(), [](char c) {
               // Where plain char is signed, a UTF-8 byte such as 0xC3 would be negative and count
               // as below 0x20.
               unsigned char b = static_cast<unsigned char>(c);
               return b < 0x20 || b == 0x7F;
           });
}

// Answers come back in file order, oldest first. A missing file gives an empty list silently;
// other failures are logged and give an empty list too.
std::vector<Answer> read_answers(const std::string& file) {
    std::vector<Answer> out;
    std::pmr::string text(app_memory::pool_resource());
    platform::fs::Own_Read r = platform::fs::read_own_file(file, max_answers_bytes, text);
    if (r != platform::fs::Own_Read::Ok) {
        if (r != platform::fs::Own_Read::Missing)
            elog::write(elog::Level::Warn, "core/project",
                        "ignoring " + file +
                            ": not a regular file of this user's, too large or unreadable");
        return out;
    }
    for (std::string_view rest = text; !rest.empty();) {
        size_t eol = rest.find('\n');
        std::string_view line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        size_t a = line.find(' ');
        // A blank that is not found carries npos onwards, so testing c alone covers all three. In
        // "y cmd ab12 /my dir/p" the blanks found are at 1, 5 and 10, and the path keeps its own
        // blank.
        size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
        size_t c = b == std::string_view::npos ? b : line.find(' ', b + 1);
        // A malformed line is skipped, not fatal; it disappears when the file is next written.
        if (c == std::string_view::npos) continue;
        std::string_view answer = line.substr(0, a);
        if (answer != "y" && answer != "n") continue;
        Answer entry{answer == "y", std::string(line.substr(a + 1, b - a - 1)),
                     std::string(line.substr(b + 1, c - b - 1)), std::string(line.substr(c + 1))};
        if (!storable(entry.path)) continue;
        out.push_back(std::move(entry));
    }
    // The newest answers stand at the end, so the surplus is cut from the front.
    if (out.size() > max_answers) out.erase(out.begin(), out.end() - max_answers);
    return out;
}

// Written as a file of the editor's own, never through a link standing at the path.
bool write_answers(const std::string& file, const std::vector<Answer>& answers) {
    std::string text;
    for (const Answer& a : answers) {
        text += a.yes ? "y " : "n ";
        text += a.command + ' ' + a.hash + ' ' + a.path + '\n';
    }
    // For "/h/data/editor/project_commands", dir is "/h/data/editor" and parent "/h/data". The two
    // are made by different calls because the last folder has to be private.
    size_t slash = file.rfind('/');
    std::string dir = file.substr(0, slash);
    std::string parent = dir.substr(0, dir.rfind('/'));
    if (!platform::fs::make_dirs(parent) || !platform::fs::make_private_dir(dir)) return false;
    return platform::fs::replace_own_file(file, text, platform::diag::thread_id());
}

// Searches from the end, so the newest of several matching lines wins. The result points into the
// vector and is stale once that changes.
const Answer* find(const std::vector<Answer>& answers, std::string_view command,
                   std::string_view hash, std::string_view path) {
    for (auto it = answers.rbegin(); it != answers.rend(); ++it)
        if (it->command == command && it->hash == hash && it->path == path) return &*it;
    return nullptr;
}

// Keeps `entry` as the newest answer for its command, path and hash.
void put(std::vector<Answer>& answers, Answer entry) {
    auto same_command = [&](const Answer& a) {
        return a.command == entry.command && a.path == entry.path;
    };
    // The old answer for this exact content goes first, so replacing it does not push out an
    // answer for other content.
    std::erase_if(answers,
                  [&](const Answer& a) { return same_command(a) && a.hash == entry.hash; });
    size_t kept = static_cast<size_t>(std::count_if(answers.begin(), answers.end(), same_command));
    // Removes the oldest answers of this command and path until one place is free: with the limit
    // reached, one goes and the new entry brings the count back to the limit.
    for (auto it = answers.begin(); kept >= max_answers_per_command && it != answers.end();)
        if (same_command(*it)) {
            it = answers.erase(it);
            --kept;
        } else {
            ++it;
        }
    // entry is moved from here, so same_command, which refers to it, must not be used afterwards.
    answers.push_back(std::move(entry));
    // Dropping one is enough, since read_answers has already capped the list and this call adds a
    // single entry.
    if (answers.size() > max_answers) answers.erase(answers.begin());
}

constexpr run_cfg::Command all_commands[] = {run_cfg::Command::Run, run_cfg::Command::Dbg,
                                             run_cfg::Command::Build};

// Keeps the answers for these commands of the current file; nothing when it cannot be named.
void keep(std::span<const run_cfg::Command> kinds, bool (*answer)(run_cfg::Seen, bool& yes)) {
    const Current& c = current();
    std::string file = _answers_path();
    if (file.empty() || !storable(c.path) || c.hash.empty()) return;
    std::vector<Answer> answers = read_answers(file);
    bool changed = false;
    for (run_cfg::Command kind : kinds) {
        bool yes = false;
        // A command that is not set has nothing to answer for, and the callback may decline to
        // give an answer.
        if (run_cfg::command(kind).empty() || !answer(run_cfg::seen(kind), yes)) continue;
        std::string_view name = run_cfg::command_name(kind);
        const Answer* known = find(answers, name, c.hash, c.path);
        // An unchanged answer keeps its place in the age order and causes no write.
        if (known && known->yes == yes) continue;
        put(answers, {yes, std::string(name), c.hash, c.path});
        changed = true;
    }
    if (changed && !write_answers(file, answers))
        elog::write(elog::Level::Warn, "core/project", "cannot write " + file);
}

// SHA-256 as FIPS 180-4 gives it.
struct Sha256 {
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

    // n must lie between 1 and 31, because a shift by 32 is undefined.
    static uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

    // Reads exactly 64 bytes from p and folds them into h, so blocks must be passed in message
    // order.
    void block(const uint8_t* p) {
        static constexpr uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
            0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
            0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
            0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
            0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
            0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
            0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
            0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
            0xc67178f2};
        uint32_t w[64];
        // Bytes are joined big-endian by hand, so the result does not depend on the machine's byte
        // order. The casts come before the shifts to keep a high byte out of the sign bit of an
        // int.
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 |
                   uint32_t(p[4 * i + 2]) << 8 | uint32_t(p[4 * i + 3]);
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t v[8];
        std::copy(std::begin(h), std::end(h), v);
        for (int i = 0; i < 64; ++i) {
            uint32_t s1 = rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25);
            uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
            uint32_t t1 = v[7] + s1 + ch + k[i] + w[i];
            uint32_t s0 = rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22);
            uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            // Moves each working word up one place, from the back because the ranges overlap. The
            // old v[7] is already in t1, and v[4] now holds the former v[3], to which t1 is added.
            std::copy_backward(v, v + 7, v + 8);
            v[4] += t1;
            v[0] = t1 + s0 + maj;
        }
        for (int i = 0; i < 8; ++i) h[i] += v[i];
    }
};

} // namespace

std::string _answers_path() {
    // Trailing slashes go first, so a base of "/" ends up empty and gives no path; callers then
    // work without a file.
    std::string base = platform::fs::local_app_data();
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.empty()) return {};
    return base + "/editor/project_commands";
}

// Returns 64 lowercase hex digits. Empty text is valid and hashes as a single block of padding.
std::string _content_hash(std::string_view text) {
    Sha256 sha;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    size_t whole = text.size() / 64 * 64;
    for (size_t at = 0; at < whole; at += 64) sha.block(bytes + at);
    uint8_t last[128] = {};
    size_t tail = text.size() - whole;
    std::copy(bytes + whole, bytes + text.size(), last);
    last[tail] = 0x80;
    // The tail needs nine more bytes, one for the 0x80 marker and eight for the length. A tail of
    // 55 makes exactly 64 and fits one block; 56 makes 65 and takes two.
    size_t end = tail + 9 <= 64 ? 64 : 128;
    uint64_t bits = uint64_t(text.size()) * 8;
    // The length in bits goes into the final eight bytes, most significant first.
    for (size_t i = 0; i < 8; ++i) last[end - 1 - i] = uint8_t(bits >> (8 * i));
    for (size_t at = 0; at < end; at += 64) sha.block(last + at);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (uint32_t word : sha.h)
        for (int shift = 28; shift >= 0; shift -= 4) out += hex[(word >> shift) & 0xF];
    return out;
}

// The commands must already be set in run_cfg when this is called, since empty ones are skipped.
void _commands_read(std::string_view path, std::string_view text) {
    current() = {std::string(path), _content_hash(text)};
    const Current& c = current();
    std::string file = _answers_path();
    std::vector<Answer> answers;
    // Without a usable file or path the list stays empty, so each command that is set goes back to
    // Ask.
    if (!file.empty() && storable(c.path)) answers = read_answers(file);
    for (run_cfg::Command kind : all_commands) {
        if (run_cfg::command(kind).empty()) continue;
        const Answer* known = find(answers, run_cfg::command_name(kind), c.hash, c.path);
        run_cfg::set_seen(kind, !known       ? run_cfg::Seen::Ask
                                : known->yes ? run_cfg::Seen::Yes
                                             : run_cfg::Seen::Refused);
    }
}

// Saving changes the content hash, so answers already given are recorded again under the new one;
// otherwise the next read would ask once more. Commands still at Ask are left out.
void _commands_written(std::string_view path, std::string_view text) {
    current() = {std::string(path), _content_hash(text)};
    keep(all_commands, [](run_cfg::Seen seen, bool& yes) {
        yes = seen == run_cfg::Seen::Yes;
        return seen != run_cfg::Seen::Ask;
    });
}

void answer_commands(std::span<const run_cfg::Command> kinds, bool yes) {
    // The state is set before keep runs, because keep reads the answers back from run_cfg. They
    // hold in memory even when nothing can be stored.
    for (run_cfg::Command kind : kinds)
        run_cfg::set_seen(kind, yes ? run_cfg::Seen::Yes : run_cfg::Seen::Refused);
    keep(kinds, [](run_cfg::Seen seen, bool& answer) {
        answer = seen == run_cfg::Seen::Yes;
        return true;
    });
}

} // namespace project
