/*
 * Drives the release check through its hooks, with a clock the tests move and a queue that stands
 * for the UI thread. A check may start a fetch on another thread; the fetch posts its result to
 * `posted`, and a test delivers that call on its own thread. `step` joins the two halves, while
 * the tests about overlapping fetches call them apart. The state file in a temporary home is what
 * one simulated process leaves to the next.
 */
#include "core/update/update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/temp_dir.h"

namespace {

using update::Latest;
using update::State;

// The UI thread's queue of posted calls, as the host keeps it.
struct Posted {
    std::mutex lock;
    std::condition_variable cv;
    std::deque<std::pair<void (*)(void*), void*>> calls;
};
Posted posted;

bool post(void (*proc)(void*), void* arg) {
    std::lock_guard<std::mutex> g(posted.lock);
    posted.calls.emplace_back(proc, arg);
    posted.cv.notify_all();
    return true;
}

// Runs the next posted call on this (the UI) thread, waiting for the fetch to post it.
void deliver_next() {
    std::unique_lock<std::mutex> g(posted.lock);
    // Blocks without a time limit, so call this only when a fetch is known to have started; `step`
    // makes sure by comparing generations.
    posted.cv.wait(g, [] { return !posted.calls.empty(); });
    auto [proc, arg] = posted.calls.front();
    posted.calls.pop_front();
    // The lock goes before the call runs: a call that posts again would otherwise wait on a mutex
    // its own thread holds.
    g.unlock();
    proc(arg);
}

// The result of one fetch, whichever of several threads posted first.
void deliver_generation(uint64_t generation) {
    std::unique_lock<std::mutex> g(posted.lock);
    auto it = posted.calls.end();
    // The predicate leaves `it` on the matching entry. The lock stays held from that moment to the
    // erase, because a push to the deque would invalidate the iterator; each wake scans again from
    // the front for the same reason.
    posted.cv.wait(g, [&] {
        for (it = posted.calls.begin(); it != posted.calls.end(); ++it)
            if (static_cast<update::Fetch_Result*>(it->second)->generation == generation)
                return true;
        return false;
    });
    auto [proc, arg] = *it;
    posted.calls.erase(it);
    g.unlock();
    proc(arg);
}

int64_t clock_now = 0;
std::vector<std::string> popups;
int repaints = 0;
bool setting_on = true;

// The fetch's runner when no real curl is wanted: counts the runs and answers `canned`.
std::atomic<int> runs{0};
std::string canned;
std::mutex canned_lock;
update::Run_Output canned_run(std::span<const std::string> argv) {
    ++runs;
    std::lock_guard<std::mutex> g(canned_lock);
    // The word FAIL is a marker, not an answer: it gives a default Run_Output, which the checks
    // treat as a failed run.
    if (argv.empty() || canned == "FAIL") return {};
    return {canned, true};
}

// The 15 s limit is longer than the 10 s curl gets in its own arguments, so curl normally gives up
// first.
update::Run_Output real_run(std::span<const std::string> argv) {
    platform::process::Run_Options o;
    o.timeout_ms = 15000;
    o.output_cap = 4096;
    platform::process::Run_Result r = platform::process::run(argv, o);
    return {r.output, r.ok};
}

void set_canned(std::string text) {
    std::lock_guard<std::mutex> g(canned_lock);
    canned = std::move(text);
}

// One patch above the 0.0.47 that SetUp installs. The extra `notes` member shows that unknown keys
// do not spoil an answer.
const std::string newer_json =
    R"({"version":"0.0.48","url":"https://example.org/dl/0.0.48","notes":1})";

struct Release_Check : ::testing::Test {
    testsupport::Temp_Dir home;
    // Declared after `home` because it takes its path: members are built in this order and
    // destroyed in reverse.
    testsupport::Scoped_Env profile{"USERPROFILE", home.path.c_str()};

    void SetUp() override {
        update::running_version = "0.0.47";
        update::site_url = "https://example.org/editor";
        update::post_to_ui_hook = post;
        update::popup_hook = [](std::string_view t, int64_t ms) {
            EXPECT_EQ(ms, 10000);
            popups.emplace_back(t);
        };
        update::repaint_hook = [] { ++repaints; };
        update::updatecheck_hook = [] { return setting_on; };
        update::run_hook = canned_run;
        update::now_hook = [] { return clock_now; };
        clock_now = 1'700'000'000;
        setting_on = true;
        set_canned(newer_json);
        new_process();
    }
    void TearDown() override {
        update::post_to_ui_hook = nullptr;
        update::popup_hook = nullptr;
        update::repaint_hook = nullptr;
        update::updatecheck_hook = nullptr;
        update::run_hook = nullptr;
        update::now_hook = nullptr;
        new_process();
    }
    // What another editor process (or a restart) starts with; only the state file is shared.
    void new_process() {
        // `fetch_generation` is not reset, so tests compare it with an earlier reading. No fetch
        // may be in flight here, or its late post would wait in the queue for the next delivery.
        update::available_version.clear();
        update::available_url.clear();
        update::check_forced = false;
        update::next_check_at = 0;
        update::fetch_started_at = 0;
        update::fetch_forced = false;
        popups.clear();
        repaints = 0;
        runs = 0;
    }
    // One check step; when it started a fetch, its result is delivered.
    bool step() {
        // A changed generation is the sign that maybe_check started a fetch. Without this test a
        // step with no fetch would hang in deliver_next.
        uint64_t before = update::fetch_generation;
        update::maybe_check();
        if (update::fetch_generation == before) return false;
        deliver_next();
        return true;
    }
    State state() { return update::load_state(home / ".editor.update"); }
};

// A version is three dot-separated numbers of one to nine digits, with at most one lower-case `v`
// before them. A suffix opened by `-` or `+` is dropped, so "v1.2.3-rc1" reads as 1.2.3.
TEST(ReleaseVersion, Rules) {
    struct Case {
        const char* text;
        bool ok;
        int64_t a = 0, b = 0, c = 0;
    } cases[] = {
        {"0.0.47", true, 0, 0, 47},
        {"v1.2.3-rc1", true, 1, 2, 3},
        {"1.2.3+build.7", true, 1, 2, 3},
        {"123456789.0.1", true, 123456789, 0, 1},
        {"1.2", false},
        {"1.2.3.4", false},
        {"1..3", false},
        {"1.2.x", false},
        {"1234567890.0.0", false},
        {"V1.2.3", false},
        {"vv1.2.3", false},
        {"", false},
        {"dev", false},
        {"1.2.", false},
        {" 1.2.3", false},
        {"1.-2.3", false},
    };
    for (const Case& c : cases) {
        update::Version v = update::parse_version(c.text);
        EXPECT_EQ(v.ok, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v.parts[0], c.a) << c.text;
            EXPECT_EQ(v.parts[1], c.b) << c.text;
            EXPECT_EQ(v.parts[2], c.c) << c.text;
        }
    }
}

TEST(ReleaseVersion, NewerNeedsAGreaterVersionAndASafeHttpsUrl) {
    struct Case {
        const char* version;
        const char* url;
        bool newer;
    } cases[] = {
        {"0.0.48", "https://e.org/d", true},
        {"0.1.0", "https://e.org/d", true},
        {"1.0.0", "https://e.org/d", true},
        {"0.0.47", "https://e.org/d", false}, // equal is not newer
        {"0.0.46", "https://e.org/d", false},
        {"0.0.9", "https://e.org/d", false}, // numbers, not text
        {"0.0.48", "http://e.org/d", false},
        {"0.0.48", "https:/", false},
        {"0.0.48", "https://", true}, // 8 bytes is enough
        {"0.0.48", "https://e.org/a b", false},
        {"0.0.48", "https://e.org/a\tb", false},
        {"0.0.48", "https://e.org/a\nb", false},
        {"0.0.48", "https://e.org/a\rb", false},
        {"0.0.48", "https://e.org/a\"b", false},
        {"0.0.x", "https://e.org/d", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(update::is_newer(Latest{c.version, c.url}, "0.0.47"), c.newer)
            << c.version << " " << c.url;
    EXPECT_FALSE(update::is_newer(Latest{"0.0.48", "https://e.org/d"}, "dev"));
}

// The file is a JSON object or a bare number, which gives only the time of the last check. Space
// around the number is allowed; a second number or trailing letters void it. A member of the wrong
// type counts as absent.
TEST_F(Release_Check, StateFileForms) {
    const std::string path = home / ".editor.update";
    struct Case {
        std::string text;
        int64_t checked;
        std::string version, url, notified;
    } cases[] = {
        {R"({"checked":17,"version":"0.0.48","url":"https://x/y","notified":"0.0.48"})", 17,
         "0.0.48", "https://x/y", "0.0.48"},
        {"1700000123\n", 1700000123, "", "", ""},
        {"  42  ", 42, "", "", ""},
        {"42 43", 0, "", "", ""},
        {"12abc", 0, "", "", ""},
        {"not json", 0, "", "", ""},
        {"", 0, "", "", ""},
        {R"({"checked":"17","version":3})", 0, "", "", ""},
    };
    for (const Case& c : cases) {
        testsupport::write_text(path, c.text);
        State s = update::load_state(path);
        EXPECT_EQ(s.checked, c.checked) << c.text;
        EXPECT_EQ(s.version, c.version) << c.text;
        EXPECT_EQ(s.url, c.url) << c.text;
        EXPECT_EQ(s.notified, c.notified) << c.text;
    }
    ::remove(path.c_str());
    EXPECT_EQ(update::load_state(path).checked, 0);

    State s{1700000000, "0.0.48", "https://e.org/a\"q", "0.0.48"};
    EXPECT_EQ(
        update::format_state(s, std::pmr::get_default_resource()),
        R"({"checked":1700000000,"version":"0.0.48","url":"https://e.org/a\"q","notified":"0.0.48"})");
    testsupport::write_text(path,
                            std::string(update::format_state(s, std::pmr::get_default_resource())));
    State back = update::load_state(path);
    EXPECT_EQ(back.url, s.url);
    EXPECT_EQ(back.checked, s.checked);
}

// A process looks again only after 600 s, and then fetches only if the shared last check is an
// hour old. Counted from the first fetch the clock reads 10, 610, 3010 and 3610 s, so only the
// last is past 3600. Going back a day puts the stored time in the future, which counts as due.
TEST_F(Release_Check, ScheduleStepsAndTheSharedHour) {
    EXPECT_TRUE(step()) << "the first step fetches";
    EXPECT_EQ(state().checked, clock_now);
    struct Step {
        int64_t advance;
        bool fetches;
        const char* why;
    } steps[] = {
        {10, false, "within the 600 s step"},
        {600, false, "a step, but the hour is not over"},
        {600 * 4, false, "still within the hour of the last check"},
        {600, true, "the hour has passed"},
        {-86400, true, "the clock was set back a day: at once, not in a day"},
        {1, false, "and then the step waits again"},
    };
    for (const Step& s : steps) {
        clock_now += s.advance;
        EXPECT_EQ(step(), s.fetches) << s.why;
    }
}

TEST_F(Release_Check, AnotherProcessShowsTheReleaseAtOnceAndNeitherFetchesNorAnnouncesAgain) {
    EXPECT_TRUE(step());
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0], "editor 0.0.48 is available. :download opens the download page");
    EXPECT_EQ(update::available_version, "0.0.48");
    EXPECT_EQ(state().notified, "0.0.48");

    // Memory is gone but the stored check is only five seconds old, so the step takes the release
    // from the file and starts no fetch.
    new_process();
    clock_now += 5;
    EXPECT_FALSE(step()) << "the shared check is less than an hour old";
    EXPECT_EQ(update::available_version, "0.0.48") << "held from the state file";
    EXPECT_EQ(update::available_url, "https://example.org/dl/0.0.48");
    EXPECT_GE(repaints, 1);

    new_process();
    clock_now += 3600;
    // The stored check is now 3605 s old, so this fetches. The file already names 0.0.48 in
    // `notified`, which keeps the popup away.
    EXPECT_TRUE(step());
    EXPECT_TRUE(popups.empty()) << "announced once per release";
}

// A forced check passes over the schedule and the setting and reports its outcome, even when
// nothing is newer. A failed run, broken JSON, and an address that is absent or not https share
// one error, which names the host of `site_url`.
TEST_F(Release_Check, ForcedChecksAlwaysFetchAndReport) {
    struct Case {
        std::string answer;
        bool setting;
        std::string popup;
        std::string held;
    } cases[] = {
        {newer_json, true, "editor 0.0.48 is available. :download opens the download page",
         "0.0.48"},
        {newer_json, false, "editor 0.0.48 is available. :download opens the download page",
         "0.0.48"},
        {R"({"version":"0.0.47","url":"https://example.org/dl"})", true,
         "editor 0.0.47 is the newest version", ""},
        {R"({"version":"0.0.48","url":"ftp://example.org/dl"})", true,
         "E: could not get update information from example.org", ""},
        {"FAIL", true, "E: could not get update information from example.org", ""},
        {"{not json", true, "E: could not get update information from example.org", ""},
        {R"({"version":"0.0.48"})", true, "E: could not get update information from example.org",
         ""},
    };
    for (const Case& c : cases) {
        ::remove((home / ".editor.update").c_str());
        new_process();
        setting_on = c.setting;
        set_canned(c.answer);
        clock_now += 10; // well within any step and hour
        update::check_forced = true;
        EXPECT_TRUE(step()) << c.answer;
        ASSERT_EQ(popups.size(), 1u) << c.answer;
        EXPECT_EQ(popups[0], c.popup);
        EXPECT_EQ(update::available_version, c.held) << c.answer;
        EXPECT_FALSE(update::check_forced);
    }
}

// The state file is the editor's own: a link in its place is replaced, and the file it named is
// left as it was.
TEST_F(Release_Check, AStateFileThatIsALinkIsReplacedNeverWrittenThrough) {
    const std::string victim = home / "victim";
    testsupport::write_text(victim, "precious\n");
    ASSERT_EQ(::symlink(victim.c_str(), (home / ".editor.update").c_str()), 0);
    update::check_forced = true;
    EXPECT_TRUE(step());
    EXPECT_EQ(testsupport::read_text(victim), "precious\n");
    // lstat looks at the link itself; stat would follow it to `victim` and report a regular file
    // even if the link were still there.
    struct stat st {};
    ASSERT_EQ(::lstat((home / ".editor.update").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(state().version, "0.0.48");
}

TEST_F(Release_Check, AutomaticChecksStaySilentAndFollowTheSetting) {
    set_canned("FAIL");
    EXPECT_TRUE(step());
    EXPECT_TRUE(popups.empty()) << "a failed automatic check says nothing";

    ::remove((home / ".editor.update").c_str());
    new_process();
    setting_on = false;
    set_canned(newer_json);
    EXPECT_FALSE(step()) << "no automatic fetch with updatecheck off";
    EXPECT_EQ(runs, 0);
}

TEST_F(Release_Check, AFetchInFlightTakesTheForceAndAStaleOneIsNeverForced) {
    update::maybe_check(); // an automatic fetch, not yet delivered
    uint64_t first = update::fetch_generation;
    clock_now += 30;
    update::check_forced = true;
    // The first fetch is 30 s old, so the request is handed to it: `fetch_forced` goes up,
    // `check_forced` comes down, and the user still gets a report.
    update::maybe_check();
    EXPECT_EQ(update::fetch_generation, first) << "no second fetch within 60 s";
    EXPECT_TRUE(update::fetch_forced);
    EXPECT_FALSE(update::check_forced);
    deliver_next();
    EXPECT_EQ(popups.size(), 1u) << "the running fetch reports as forced";
    EXPECT_EQ(update::fetch_started_at, 0);

    // Two fetches in flight: the older answer arrives after the newer one started.
    popups.clear();
    set_canned("FAIL");
    // Each jump of 61 s passes the 60 s for which a running fetch blocks another, so the second
    // request starts a new fetch while the first is still undelivered.
    clock_now += 61;
    update::check_forced = true;
    update::maybe_check();
    clock_now += 61;
    update::check_forced = true;
    update::maybe_check();
    ASSERT_EQ(update::fetch_generation, first + 2);
    // Only the result of the current generation may report or clear the in-flight marks. The stale
    // one leaves them up for the fetch that still owes an answer.
    deliver_generation(first + 1); // stale
    EXPECT_TRUE(popups.empty());
    EXPECT_TRUE(update::fetch_forced);
    EXPECT_NE(update::fetch_started_at, 0);
    deliver_generation(first + 2);
    EXPECT_EQ(popups.size(), 1u);
}

TEST_F(Release_Check, NoChecksWithoutSiteVersionHomeOrPost) {
    update::site_url.clear();
    EXPECT_FALSE(step());
    update::site_url = "https://example.org/editor";
    update::running_version = "dev";
    update::check_forced = true;
    EXPECT_FALSE(step());
    EXPECT_FALSE(update::check_forced) << "a local build drops the request";
    update::running_version = "0.0.47";
    {
        testsupport::Scoped_Env no_profile{"USERPROFILE", nullptr};
        testsupport::Scoped_Env no_home{"HOME", nullptr};
        update::check_forced = true;
        EXPECT_FALSE(step());
        // Popups were not cleared since SetUp, so a count of one also proves that the missing site
        // and the local build said nothing.
        ASSERT_EQ(popups.size(), 1u);
        EXPECT_EQ(popups[0], "E: no home directory to keep the update check in");
    }
    EXPECT_EQ(runs, 0);
}

// The fetch runs the curl found on PATH with exactly these arguments; two editor processes share
// the state file and the release is announced once.
TEST_F(Release_Check, FakeCurlOnPathAcrossTwoProcesses) {
    testsupport::Temp_Dir bin;
    const std::string log = bin / "args";
    testsupport::write_text(bin / "latest.json", newer_json);
    // The script writes each argument in brackets, ends the line, then prints latest.json. The
    // brackets show where arguments begin and end, so a joined or split argument would change the
    // log.
    testsupport::write_text(bin / "curl",
                            "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> " + log +
                                "; done\necho >> " + log + "\ncat " + (bin / "latest.json") + "\n");
    ::chmod((bin / "curl").c_str(), 0755);
    std::string path_value = bin.path + ":/usr/bin:/bin";
    testsupport::Scoped_Env path_env{"PATH", path_value.c_str()};
    update::run_hook = real_run;

    update::check_forced = true; // :checkupdate in the first process
    EXPECT_TRUE(step());
    new_process();
    clock_now += 3601;
    EXPECT_TRUE(step()); // the second process's hourly check
    EXPECT_EQ(update::available_version, "0.0.48");
    EXPECT_TRUE(popups.empty());

    EXPECT_EQ(testsupport::read_text(log),
              "[-fsS][--max-time][10][https://example.org/editor/latest.json]\n"
              "[-fsS][--max-time][10][https://example.org/editor/latest.json]\n");

    // More than 4096 bytes of output is a failed fetch.
    std::string big = R"({"version":"0.0.49","url":"https://example.org/dl","pad":")" +
                      std::string(5000, 'x') + "\"}";
    testsupport::write_text(bin / "latest.json", big);
    // Forced because the last check is 10 s old and an automatic failure would be silent. The
    // answer names 0.0.49, yet 0.0.48 stays held: a failed fetch does not drop what was known.
    update::check_forced = true;
    clock_now += 10;
    EXPECT_TRUE(step());
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0], "E: could not get update information from example.org");
    EXPECT_EQ(update::available_version, "0.0.48");
}

} // namespace
