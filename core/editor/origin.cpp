/*
 * Works out on whose behalf the running code acts, and from that whether it may answer for the
 * user, own an edit or write settings. Scopes change thread-local counts and `floor` on entry and
 * put them back on exit, so they must nest strictly. running_origin() combines both anew at each
 * call. Two flags outlive the scopes and remember, until the next outermost input, that a peer's
 * origin ran or changed text.
 */
#include "core/editor/origin.h"

#include <cstdio>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/buffer/journal.h"
#include "core/editor/exec_command.h"
#include "core/editor/status.h"
#include "core/elog/elog.h"

namespace editor {

namespace {

// Count sizes the array in depth() and must stay last.
enum class Depth { Key_Press, Agent_Call, Untrusted, User_Command, Startup, Count };
int64_t& depth(Depth which) {
    thread_local int64_t depths[size_t(Depth::Count)] = {};
    return depths[size_t(which)];
}

// The least trusted origin of what the running chain passed through (a binding, a line).
thread_local Origin floor = Origin::User;
// Something of a peer's ran during the current input of the user's; and it changed a text.
thread_local bool peer_in_input = false;
thread_local bool peer_edited_in_input = false;

// The start-up files as first read, by path; and whether a peer has connected since start.
struct Startup_Files {
    std::unordered_map<std::string, size_t> first_seen;
    bool peer_connected = false;
};
Startup_Files& startup_files() {
    static Startup_Files files;
    return files;
}

// Content already recorded for the path passes even after a peer has connected. New or changed
// content is recorded and passes only before that; a refused file is not recorded, so it is
// refused again next time.
bool startup_file_trusted(std::string_view path, std::string_view content) {
    Startup_Files& files = startup_files();
    size_t hash = std::hash<std::string_view>{}(content);
    auto at = files.first_seen.find(std::string(path));
    if (at != files.first_seen.end() && at->second == hash) return true;
    if (files.peer_connected) return false;
    files.first_seen[std::string(path)] = hash;
    return true;
}

} // namespace

int64_t& key_press_depth() {
    return depth(Depth::Key_Press);
}
int64_t& agent_call_depth() {
    return depth(Depth::Agent_Call);
}
int64_t& untrusted_depth() {
    return depth(Depth::Untrusted);
}
int64_t& user_command_depth() {
    return depth(Depth::User_Command);
}

Origin running_origin() {
    Origin o = floor;
    if (agent_call_depth() > 0) o = Origin::Peer;
    if (depth(Depth::Startup) > 0) o = combine(o, Origin::Startup);
    if (untrusted_depth() > 0) o = combine(o, Origin::Unattended);
    // Without a key, User drops to Unattended. Startup is already past User and stays.
    if (o == Origin::User && key_press_depth() <= 0) o = Origin::Unattended;
    return o;
}

Origin maker_origin() {
    return running_origin() == Origin::Peer ? Origin::Peer : Origin::User;
}

Origin_Scope::Origin_Scope(Origin o) : saved(floor), edits_before(buffer::edit_seq_now()) {
    floor = combine(floor, o);
    if (o == Origin::Peer) peer_in_input = true;
}
// The check needs `floor` as it was inside the scope, so it comes before the restore.
Origin_Scope::~Origin_Scope() {
    if (floor == Origin::Peer && buffer::edit_seq_now() != edits_before)
        peer_edited_in_input = true;
    floor = saved;
}

User_Input_Scope::User_Input_Scope() {
    // Nested inputs keep the flags, or an inner one would wipe out what a peer did earlier in the
    // same input.
    if (++key_press_depth() == 1) peer_in_input = peer_edited_in_input = false;
}
User_Input_Scope::~User_Input_Scope() {
    --key_press_depth();
}

Startup_Scope::Startup_Scope(std::string_view path, std::string_view content)
    : saved_floor(floor), trusted(startup_file_trusted(path, content)) {
    // Clearing the agent-call count matters as much as resetting `floor`: left above 0, it would
    // make running_origin() say Peer for the user's own file. A raised untrusted count still
    // applies and gives Unattended.
    ++depth(Depth::Startup);
    if (trusted) {
        saved_agent_calls = std::exchange(agent_call_depth(), 0);
        floor = Origin::User;
    } else {
        floor = Origin::Peer;
        peer_in_input = true;
    }
}
Startup_Scope::~Startup_Scope() {
    --depth(Depth::Startup);
    if (trusted) agent_call_depth() = saved_agent_calls;
    floor = saved_floor;
}

void note_peer_connected() {
    startup_files().peer_connected = true;
}

void startup_file_rewritten(std::string_view path, std::string_view before,
                            std::string_view after) {
    Startup_Files& files = startup_files();
    auto at = files.first_seen.find(std::string(path));
    // Without this match, a rewrite would turn a file that isn't the user's into one that is.
    if (at == files.first_seen.end() || at->second != std::hash<std::string_view>{}(before)) return;
    at->second = std::hash<std::string_view>{}(after);
}

void _forget_startup_files() {
    startup_files() = Startup_Files{};
}

bool user_answers() {
    return key_press_depth() > 0 && running_origin() == Origin::User && !peer_in_input;
}

// Looser than user_answers(): a peer's binding that ran without changing text doesn't count
// against it.
bool user_edits() {
    return key_press_depth() > 0 && running_origin() == Origin::User && !peer_edited_in_input;
}

bool settings_writable() {
    return user_answers() || (applying_config && running_origin() != Origin::Peer);
}

void refuse_unattended(Editor* e, std::string_view what) {
    const bool keyed = key_press_depth() > 0;
    char line[512];
    // A string_view need not end in a null byte, hence the explicit length. Text too long for the
    // buffer is cut off.
    std::snprintf(line, sizeof line, "refused %.*s: %s", static_cast<int>(what.size()), what.data(),
                  keyed ? "the key runs a binding, line or script the user did not type"
                        : "no key press or click behind it");
    elog::write(elog::Level::Warn, "core/editor", line);
    if (!e) return;
    if (!keyed) {
        editor_set_status(e, "E: only a key press or click in the editor can do that");
        return;
    }
    std::snprintf(line, sizeof line, "E: %.*s must be typed at the terminal",
                  static_cast<int>(what.size()), what.data());
    editor_set_status(e, line);
}

} // namespace editor
