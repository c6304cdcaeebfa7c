/*
 * Finds out whether a newer release exists and tells the user about it. maybe_check decides
 * whether a check is due, first adopting what the state file already says, then stamps the file
 * and starts a detached thread. That thread runs curl and posts the answer back, where _deliver
 * merges it into the state file, updates the held release and decides whether to show a popup. The
 * generation number ties an answer to the latest fetch. The hooks must be set before the first
 * check, as a fetch copies them when it starts.
 */
#include "core/update/update.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <charconv>
#include <ctime>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/diag.h"
#include "platform/fs.h"

namespace update {

std::string running_version = EDITOR_VERSION;
std::string site_url = EDITOR_RELEASE_SITE;
std::string available_version;
std::string available_url;
bool check_forced = false;
int64_t next_check_at = 0;
int64_t fetch_started_at = 0;
bool fetch_forced = false;
uint64_t fetch_generation = 0;

bool (*post_to_ui_hook)(void (*proc)(void*), void* arg) = nullptr;
void (*repaint_hook)() = nullptr;
bool (*open_url_hook)(std::string_view url) = nullptr;
void (*popup_hook)(std::string_view text, int64_t duration_ms) = nullptr;
bool (*updatecheck_hook)() = nullptr;
Run_Output (*run_hook)(std::span<const std::string> argv) = nullptr;
int64_t (*now_hook)() = nullptr;

namespace {

// Three separate clocks: how often this process looks at the state file, how old the shared check
// must be before a new fetch, and how long an unanswered fetch blocks another one.
constexpr int64_t step_seconds = 600;
constexpr int64_t check_seconds = 3600;
constexpr int64_t fetch_wait_seconds = 60;
constexpr int64_t popup_ms = 10000;

int64_t now() {
    return now_hook ? now_hook() : static_cast<int64_t>(std::time(nullptr));
}

bool updatecheck_on() {
    return !updatecheck_hook || updatecheck_hook();
}

void popup(std::string_view text) {
    if (popup_hook) popup_hook(text, popup_ms);
}

void repaint() {
    if (repaint_hook) repaint_hook();
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view ws = " \t\r\n\f\v";
    size_t a = s.find_first_not_of(ws);
    if (a == std::string_view::npos) return {};
    return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

// A missing key or a value of another type reads as empty, so odd input never throws here.
std::string string_member(const boost::json::object& o, std::string_view key) {
    const boost::json::value* v = o.if_contains(key);
    if (!v || !v->is_string()) return {};
    return std::string(v->get_string());
}

// Output of curl: the latest.json object, or nothing when it is not one.
bool parse_latest(std::string_view text, Latest& out) {
    if (text.empty()) return false;
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(text, ec);
    if (ec || !v.is_object()) return false;
    out.version = string_member(v.get_object(), "version");
    out.url = string_member(v.get_object(), "url");
    // `out` may already be filled when this returns false; use it only on true.
    return parse_version(out.version).ok && _url_ok(out.url);
}

// Compares the parts as numbers, so 1.10.0 is greater than 1.9.0.
int compare(const Version& a, const Version& b) {
    for (int i = 0; i < 3; ++i)
        if (a.parts[i] != b.parts[i]) return a.parts[i] < b.parts[i] ? -1 : 1;
    return 0;
}

std::vector<std::string> curl_arguments() {
    // With -f an HTTP error status makes curl fail instead of printing the error page. The 10
    // second cap ends a stalled transfer well before fetch_wait_seconds is over.
    return {"curl", "-fsS", "--max-time", "10", _latest_url()};
}

// Works only on its arguments, which start_fetch copies on the calling thread, so the new thread
// does not read the global hooks or site_url. A failed run still posts, with empty text, so that
// _deliver can end the fetch.
void fetch_with(uint64_t generation, std::vector<std::string> argv,
                Run_Output (*run)(std::span<const std::string>),
                bool (*post)(void (*)(void*), void*)) {
    auto result = std::make_unique<Fetch_Result>();
    result->generation = generation;
    if (run) {
        Run_Output r = run(argv);
        if (r.ok) result->text = std::move(r.output);
    }
    if (!post) return;
    // Ownership is given up before posting because _deliver may free the result before post even
    // returns. Only a post that returns false leaves it to be deleted here.
    Fetch_Result* raw = result.release();
    if (!post([](void* p) { _deliver(static_cast<Fetch_Result*>(p)); }, raw)) delete raw;
}

bool start_fetch(uint64_t generation) {
    try {
        std::thread(fetch_with, generation, curl_arguments(), run_hook, post_to_ui_hook).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

bool write_state(const std::string& path, const State& st) {
    std::pmr::string text = format_state(st, std::pmr::get_default_resource());
    return !text.empty() && platform::fs::replace_own_file(path, text, platform::diag::thread_id());
}

} // namespace

Version parse_version(std::string_view text) {
    Version v;
    if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
    size_t cut = text.find_first_of("-+");
    if (cut != std::string_view::npos) text = text.substr(0, cut);
    for (int i = 0; i < 3; ++i) {
        size_t dot = text.find('.');
        std::string_view part = i < 2 ? text.substr(0, dot) : text;
        if (i < 2 && dot == std::string_view::npos) return {};
        if (part.empty() || part.size() > 9) return {};
        for (char c : part)
            if (c < '0' || c > '9') return {};
        std::from_chars(part.data(), part.data() + part.size(), v.parts[i]);
        if (i < 2) text.remove_prefix(dot + 1);
    }
    v.ok = true;
    return v;
}

bool _url_ok(std::string_view url) {
    return url.size() >= 8 && url.starts_with("https://") &&
           url.find_first_of(std::string_view(" \t\r\n\"", 5)) == std::string_view::npos;
}

// Suffixes are cut before comparing: 1.2.3-rc1 and 1.2.3 are equal, and neither is newer than the
// other.
bool is_newer(const Latest& latest, std::string_view running) {
    Version a = parse_version(latest.version), b = parse_version(running);
    return a.ok && b.ok && compare(a, b) > 0 && _url_ok(latest.url);
}

State load_state(const std::string& path) {
    State st;
    std::pmr::string text;
    if (platform::fs::read_named_file(path, 1 << 16, text) != platform::fs::Read_Error::None)
        return st;
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(text, ec);
    if (!ec && v.is_object()) {
        const boost::json::object& o = v.get_object();
        if (const boost::json::value* c = o.if_contains("checked")) {
            if (c->is_int64())
                st.checked = c->get_int64();
            else if (c->is_uint64() && c->get_uint64() <= INT64_MAX)
                st.checked = static_cast<int64_t>(c->get_uint64());
        }
        st.version = string_member(o, "version");
        st.url = string_member(o, "url");
        st.notified = string_member(o, "notified");
        return st;
    }
    // A bare integer is valid JSON but not an object, so it ends up here too. The whole trimmed
    // text must be the number; with anything after the digits `checked` stays 0.
    std::string_view n = trim(text);
    int64_t checked = 0;
    auto [end, err] = std::from_chars(n.data(), n.data() + n.size(), checked);
    if (!n.empty() && err == std::errc() && end == n.data() + n.size()) st.checked = checked;
    return st;
}

std::pmr::string format_state(const State& state, std::pmr::memory_resource* allocator) {
    boost::json::object o;
    o["checked"] = state.checked;
    o["version"] = state.version;
    o["url"] = state.url;
    o["notified"] = state.notified;
    std::string text = boost::json::serialize(o);
    return std::pmr::string(text, allocator);
}

std::string _state_path() {
    std::string home = platform::fs::home_dir();
    return home.empty() ? std::string() : home + "/.editor.update";
}

std::string _latest_url() {
    return site_url.empty() ? std::string() : site_url + "/latest.json";
}

std::string _site_host() {
    std::string_view s = site_url;
    size_t scheme = s.find("://");
    if (scheme != std::string_view::npos) s.remove_prefix(scheme + 3);
    return std::string(s.substr(0, s.find_first_of("/:?#")));
}

std::string _download_page() {
    return site_url;
}

bool _checks_enabled() {
    return post_to_ui_hook && !site_url.empty();
}

// A pair that is not newer clears the held one, so an offer disappears once the running version
// has caught up with it.
bool _adopt(std::string_view version, std::string_view url) {
    Latest l{std::string(version), std::string(url)};
    std::string v, u;
    if (is_newer(l, running_version)) {
        v = l.version;
        u = l.url;
    }
    bool changed = v != available_version || u != available_url;
    available_version = std::move(v);
    available_url = std::move(u);
    return changed;
}

void maybe_check() {
    if (!_checks_enabled()) return;
    if (!parse_version(running_version).ok) {
        check_forced = false;
        return;
    }
    const int64_t t = now();
    // A start time later than t means the clock went back, and then the fetch no longer blocks. A
    // forced request made during a fetch joins it, and its answer is reported.
    if (fetch_started_at >= 1 && t >= fetch_started_at &&
        t - fetch_started_at < fetch_wait_seconds) {
        if (check_forced) fetch_forced = true;
        check_forced = false;
        return;
    }
    const bool forced = check_forced;
    check_forced = false;
    if (!updatecheck_on() && !forced) return;
    // A next step more than one step ahead means the clock was set back.
    if (!forced && t < next_check_at && next_check_at - t <= step_seconds) return;
    // Set before anything below can fail, so failures also wait a full step.
    next_check_at = t + step_seconds;
    const std::string path = _state_path();
    if (path.empty()) {
        if (forced) popup("E: no home directory to keep the update check in");
        return;
    }
    State st = load_state(path);
    // Runs even when no fetch is due: a release found by another editor process is picked up here.
    if (_adopt(st.version, st.url)) repaint();
    if (!forced && st.checked >= 1 && t >= st.checked && t - st.checked < check_seconds) return;
    // Written before the fetch, so that a failed one is not repeated within the hour by this or
    // any other editor process.
    st.checked = t;
    (void)write_state(path, st);
    // A fetch that outlived its wait now carries an old number, so its late answer cannot end or
    // report the new one.
    ++fetch_generation;
    if (!start_fetch(fetch_generation)) {
        if (forced) popup("E: could not start the update check");
        return;
    }
    fetch_started_at = t;
    fetch_forced = forced;
}

void _fetch(uint64_t generation) {
    fetch_with(generation, curl_arguments(), run_hook, post_to_ui_hook);
}

void _deliver(Fetch_Result* result) {
    std::unique_ptr<Fetch_Result> owned(result);
    if (!owned) return;
    bool forced = false;
    // The answer of an older fetch is kept but never reported as the forced one.
    if (owned->generation == fetch_generation) {
        fetch_started_at = 0;
        forced = fetch_forced;
        fetch_forced = false;
    }
    Latest latest;
    const bool ok = parse_latest(owned->text, latest);
    const std::string path = _state_path();
    State st;
    // Loaded afresh because another process may have written the file during the fetch; its
    // `notified` value must survive.
    if (!path.empty()) st = load_state(path);
    st.checked = now();
    // After a failed fetch the version and URL from the file are kept, and _adopt below still uses
    // them.
    if (ok) {
        st.version = latest.version;
        st.url = latest.url;
    }
    const bool newer = ok && is_newer(latest, running_version);
    bool announce = forced;
    // With 1.4.0 already in `notified`, an unforced answer of 1.4.0 stays silent while 1.5.0 is
    // announced. Saving the version before the popup keeps later checks by other processes quiet
    // too.
    if (newer && !forced) announce = updatecheck_on() && latest.version != st.notified;
    if (newer && announce) st.notified = latest.version;
    if (!path.empty()) (void)write_state(path, st);
    const bool changed = _adopt(st.version, st.url);
    if (!announce) {
        if (changed) repaint();
        return;
    }
    std::string text;
    // Only a forced check can get here without a newer version, so background failures never show
    // an error.
    if (!ok)
        text = "E: could not get update information from " + _site_host();
    else if (newer)
        text = "editor " + latest.version + " is available. :download opens the download page";
    else
        text = "editor " + running_version + " is the newest version";
    popup(text);
    repaint();
}

} // namespace update
