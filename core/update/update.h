#pragma once
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>

// The release check: whether the release site names a newer version than this build, asked at
// start and then once an hour across every editor process of the user (they share the state file
// ~/.editor.update). The fetch runs curl on a short-lived thread of its own; everything else runs
// on the UI thread.
namespace update {

struct Version {
    int64_t parts[3] = {};
    bool ok = false;
};

// Content of ~/.editor.update.
struct State {
    int64_t checked = 0; // Unix seconds of the last check started or delivered; 0: never
    std::string version; // named by the last successful fetch
    std::string url;
    std::string notified; // the version already announced
};

// What latest.json carries.
struct Latest {
    std::string version;
    std::string url;
};

// "v1.2.3-rc1" → 1.2.3: one leading 'v' dropped, cut at '-' or '+', three parts of 1 to 9 digits.
Version parse_version(std::string_view text);
// Both versions parse, the latest is greater, and its URL is an https:// URL without blanks,
// tabs, line ends or double quotes.
bool is_newer(const Latest& latest, std::string_view running);
bool _url_ok(std::string_view url);

// Compact JSON, or a file holding only an integer (the `checked` of an older form); anything else
// reads as a zero state.
State load_state(const std::string& path);
// Empty on a marshalling error.
std::pmr::string format_state(const State& state, std::pmr::memory_resource* allocator);
// The home folder's ~/.editor.update; empty without a home.
std::string _state_path();

// Holds the pair when it is newer than this build, else nothing; true when the held pair changed.
bool _adopt(std::string_view version, std::string_view url);

// The check step, once per pass of the loop (UI thread).
void maybe_check();

struct Fetch_Result {
    std::string text; // curl's output; empty when the run failed
    uint64_t generation = 0;
};
// The fetch thread's body: runs curl, posts the result to the UI thread.
void _fetch(uint64_t generation);
// On the UI thread: reads the fetched answer, keeps the state, announces. Owns and frees `result`.
void _deliver(Fetch_Result* result);

// The build's version and release site.
extern std::string running_version;
extern std::string site_url;  // base URL; empty: this build never checks
std::string _latest_url();    // site + "/latest.json"
std::string _site_host();     // the host name of the site
std::string _download_page(); // the site itself

// The held newer release (empty when none).
extern std::string available_version;
extern std::string available_url;

// Check-step state.
extern bool check_forced; // set by :checkupdate, taken by the next step
extern int64_t next_check_at;
extern int64_t fetch_started_at; // 0 when no fetch is in flight
extern bool fetch_forced;
extern uint64_t fetch_generation;

// Host slots.
extern bool (*post_to_ui_hook)(void (*proc)(void*), void* arg); // false when nothing can take it
extern void (*repaint_hook)();
extern bool (*open_url_hook)(std::string_view url);
extern void (*popup_hook)(std::string_view text, int64_t duration_ms);
extern bool (*updatecheck_hook)(); // the `updatecheck` setting; empty: on

struct Run_Output {
    std::string output;
    bool ok = false;
};
// The synchronous process runner (curl with a 4096-byte output cap); empty: every fetch fails.
extern Run_Output (*run_hook)(std::span<const std::string> argv);
// Unix seconds; tests set their own clock.
extern int64_t (*now_hook)();

// Whether this build checks at all: a release site, a version that parses and a way to post.
bool _checks_enabled();

} // namespace update
