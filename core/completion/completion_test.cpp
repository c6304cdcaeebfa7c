/*
 * Checks completion from its parts up to the Tab key: the command table and its matching, name
 * ordering, tilde expansion, path splitting, directory listing, and then whole presses on an
 * editor's command line. The Tab tests pass one `held` state to successive presses; it is non-null
 * while a cycle runs, so a new line needs it destroyed first. Relative paths are resolved against
 * the working directory, which is why tests that type them enter a temporary folder. The listing
 * cache outlives a single test, so the fixture lists another directory before a test begins.
 */
#include "core/completion/completion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/editor/editor_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::Scoped_Env;
using testsupport::Temp_Dir;
using testsupport::write_text;

// Copies into plain strings so that results compare directly with the expected vectors, whatever
// memory resource they came from.
std::vector<std::string> strings(const std::pmr::vector<std::pmr::string>& v) {
    return {v.begin(), v.end()};
}

// Creates one level only, so a parent must be made before its children. A failed ASSERT returns
// from this helper alone; the calling test carries on.
void make_dir(const std::string& path) {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
}

using testsupport::In_Dir;

TEST(CommandNames, HoldEveryFormOnceInTheirOrder) {
    const auto& n = completion::command_names;
    std::set<std::string_view> seen(n.begin(), n.end());
    // A form listed twice would collapse in the set and leave it smaller than the count.
    EXPECT_EQ(seen.size(), completion::command_name_count);
    EXPECT_EQ(seen.count(""), 0u);
    // Marks spread over the table pin its order: inserting or removing a form shifts the later
    // ones and fails here. The closing blank in "w " belongs to the form.
    struct {
        size_t at;
        std::string_view form;
    } marks[] = {{0, "help"},    {4, "w "},      {19, "e "},      {43, "Find "},
                 {137, "set! "}, {183, "theme"}, {189, "lsp on"}, {292, "chat-plan"}};
    for (const auto& m : marks) EXPECT_EQ(n[m.at], m.form) << m.at;
}

// Letters fold to lower case, which decides where "_" (0x5F) goes: it sorts before "a" (0x61), and
// "Z", folded to 0x7A, sorts after it. "A" and "a" are equal, so neither is less than the other,
// as a sort's strict ordering needs.
TEST(CaseInsensitiveOrder, FoldsAsciiLettersAndPutsPrefixesFirst) {
    struct {
        std::string_view a, b;
        bool less;
    } cases[] = {
        {"main.c", "Makefile", true},
        {"Makefile", "main.c", false},
        {"ab", "abc", true},
        {"abc", "ab", false},
        {"a", "B", true},
        {"B", "a", false},
        {"A", "a", false},
        {"a", "A", false},
        {"B_", "b~", true},
        {"_", "a", true},
        {"Z", "_", false},
        {"", "a", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(completion::case_insensitive_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

// Matching respects case although the ordering ignores it: "Fi" finds only "Find ", and "fi" does
// not find it. A bare "set!" stops at "set! " and lists its options only once more is typed.
TEST(MatchCommand, OffersTableFormsAndBangOptionsSorted) {
    struct {
        std::string_view typed;
        std::vector<std::string> want;
    } cases[] = {
        {"tabn", {"tabn", "tabnew", "tabnext"}},
        {"q", {"q", "q!"}},
        {"set! nu", {"set! nu", "set! number"}},
        // Toggle forms carry a "!" of their own and have no bang form.
        {"set! lis", {"set! list"}},
        {"set! loglevel", {"set! loglevel", "set! loglevel "}},
        {"set!", {"set! "}},
        {"Fi", {"Find "}},
        {"fi", {"files", "files ", "files!", "find ", "finish"}},
        {"vs", {"vsp", "vsp ", "vsplit", "vsplit "}},
        {"zz", {}},
        {"set! zz", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(strings(completion::_match_command(c.typed, app_memory::pool_resource())), c.want)
            << c.typed;
}

TEST(ExpandTilde, UsesTheHomeFolderOnlyForALeadingTildeWord) {
    // USERPROFILE wins over HOME, as the last check shows, so it has to be out of the way while
    // HOME is tested.
    Scoped_Env profile("USERPROFILE", nullptr);
    {
        Scoped_Env home("HOME", "/h");
        struct {
            std::string_view in, out;
        } cases[] = {{"~", "/h"},  {"~/", "/h/"}, {"~/x/y", "/h/x/y"},
                     {"~x", "~x"}, {"a~", "a~"},  {"", ""}};
        for (const auto& c : cases) EXPECT_EQ(completion::_expand_tilde(c.in), c.out) << c.in;
    }
    {
        // An empty HOME counts as no home folder, and the text comes back unexpanded instead of
        // turning into "/x".
        Scoped_Env home("HOME", "");
        EXPECT_EQ(completion::_expand_tilde("~/x"), "~/x");
    }
    Scoped_Env home("HOME", "/h");
    Scoped_Env windows_home("USERPROFILE", "/p");
    EXPECT_EQ(completion::_expand_tilde("~/x"), "/p/x");
}

TEST(SplitForListing, NamesTheDirectoryThePrefixAndThePartialName) {
    Temp_Dir dir;
    In_Dir in(dir.path);
    EXPECT_TRUE(in.ok);
    char buf[4096];
    // The path is read back from the system because getcwd resolves symbolic links, so it can
    // differ from dir.path.
    std::string cwd = ::getcwd(buf, sizeof buf);
    struct {
        std::string_view typed, expanded;
        // `dir` is the folder to list and `prefix` is what stays in front of a candidate on the
        // command line. For "~/do" the listing uses "/h/" but the line keeps "~/". A bare name
        // lists the working directory without a closing slash; a typed folder part keeps its
        // slash.
        std::string dir, prefix, partial;
    } cases[] = {
        {"ma", "ma", cwd, "", "ma"},
        {"", "", cwd, "", ""},
        {"src/ma", "src/ma", cwd + "/src/", "src/", "ma"},
        {"/etc/pa", "/etc/pa", "/etc/", "/etc/", "pa"},
        {"C:/x/y", "C:/x/y", "C:/x/", "C:/x/", "y"},
        {"~/do", "/h/do", "/h/", "~/", "do"},
        // A bare "~" keeps its expansion in front, "/" and all.
        {"~", "/h/u", "/h/", "/h/", "u"},
    };
    for (const auto& c : cases) {
        completion::Listing_Split s = completion::_split_for_listing(c.typed, c.expanded);
        EXPECT_TRUE(s.ok) << c.typed;
        EXPECT_EQ(s.dir, c.dir) << c.typed;
        EXPECT_EQ(s.typed_prefix, c.prefix) << c.typed;
        EXPECT_EQ(s.partial, c.partial) << c.typed;
    }
}

// A project folder as the working directory and an editor in Command mode.
struct Tab_Fixture : ::testing::Test {
    Temp_Dir dir;
    Temp_Dir home_dir;
    Scoped_Env profile{"USERPROFILE", nullptr};
    // Reads home_dir.path while members are being initialised, so home_dir must stay declared
    // above it.
    Scoped_Env home{"HOME", home_dir.path.c_str()};
    editor_test::Editor_Ptr e;
    // Set and cleared by the completion calls: null means that no cycle is running. The fixture
    // owns whatever is left and destroys it in TearDown.
    completion::State* held = nullptr;

    void SetUp() override {
        // Parents come before their children, since make_dir creates a single level.
        for (const char* d : {"src", "src/maps", "src/util", "build", "build/x", "build/y"})
            make_dir(dir / d);
        for (const char* f :
             {"main.c", "Makefile", "src/main.c", "src/format.c", "src/.main.swp", "build/log.txt"})
            write_text(dir / f, "");
        make_dir(home_dir / "docs");
        write_text(home_dir / "notes.txt", "");
        write_text(home_dir / ".hidden", "");
        // Another directory first, so that nothing cached from an earlier test is served.
        completion::_list_dir_cached("/");
    }
    void TearDown() override { completion::destroy(held); }

    // Puts the cursor at the end, as after real typing. `held` is not touched, so a caller that
    // wants a fresh cycle must destroy it first.
    void type(std::string_view line) {
        e->mode = editor::Mode::Command;
        e->cmdline.set(line, 255);
        e->cmdline_cursor = e->cmdline.len;
    }
    std::string tab() {
        completion::complete_in_cmdline(held, e);
        return std::string(e->cmdline.view());
    }
};

TEST_F(Tab_Fixture, EachTabWritesTheNextCandidateAndCycles) {
    In_Dir in(dir.path);
    EXPECT_TRUE(in.ok);
    std::string h = home_dir.path;
    // A bare "~" completes the home folder's own name inside its parent. With a home of "/tmp/ab",
    // parent is "/tmp/" and leaf is "ab", so the first Tab gives "e /tmp/ab/".
    std::string parent = h.substr(0, h.rfind('/') + 1);
    std::string leaf = h.substr(h.rfind('/') + 1);
    struct {
        std::string line;
        std::vector<std::string> after_tabs;
    } cases[] = {
        {"tabn", {"tabn", "tabnew", "tabnext", "tabn"}},
        {"q", {"q", "q!", "q"}},
        {"set! nu", {"set! nu", "set! number", "set! nu"}},
        {"e src/ma", {"e src/main.c", "e src/maps/", "e src/main.c"}},
        {"e src/.", {"e src/.main.swp", "e src/.main.swp"}},
        {"e ", {"e build/", "e main.c", "e Makefile", "e src/", "e build/"}},
        {"e M", {"e Makefile", "e Makefile"}},
        {"w src/f", {"w src/format.c", "w src/format.c"}},
        {"vsplit src/u", {"vsplit src/util/", "vsplit src/util/x"}},
        {"cd src/", {"cd src/maps/", "cd src/util/", "cd src/maps/"}},
        {"e ~/", {"e ~/docs/", "e ~/notes.txt", "e ~/docs/"}},
        {"e ~/.", {"e ~/.hidden", "e ~/.hidden"}},
        {"e ~", {"e " + parent + leaf + "/", "e " + parent + leaf + "/docs/"}},
        // No candidates: the line stays as typed.
        {"set shader-effect x", {"set shader-effect x"}},
        {"e nothing", {"e nothing"}},
        {"e /no/such/dir/x", {"e /no/such/dir/x"}},
        {"zz", {"zz"}},
        {"", {""}},
    };
    for (const auto& c : cases) {
        // Ends the previous case's cycle, so that the first Tab matches the new line instead of
        // stepping through old candidates. On the first pass `held` is still null.
        completion::destroy(held);
        type(c.line);
        for (size_t i = 0; i < c.after_tabs.size(); ++i) {
            // The last step of "vsplit src/u" lists the lone directory it drilled into.
            if (c.line == "vsplit src/u" && i == 1) write_text(dir / "src/util/x", "");
            EXPECT_EQ(tab(), c.after_tabs[i]) << c.line << " after Tab " << i + 1;
        }
        EXPECT_EQ(e->mode, editor::Mode::Command) << c.line;
    }
}

TEST_F(Tab_Fixture, ALoneDirectoryEndsTheCycleAndTheNextTabListsInsideIt) {
    In_Dir in(dir.path);
    EXPECT_TRUE(in.ok);
    type("cd b");
    EXPECT_EQ(tab(), "cd build/");
    // "build/" was the only match, so no cycle is kept. The next Tab therefore starts from "cd
    // build/" and lists inside it; log.txt is left out because cd takes directories.
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(tab(), "cd build/x/");
    EXPECT_NE(held, nullptr);
    EXPECT_EQ(tab(), "cd build/y/");
    EXPECT_EQ(tab(), "cd build/x/");
}

TEST_F(Tab_Fixture, OnlyCommandModeCompletes) {
    type("tabn");
    e->mode = editor::Mode::Normal;
    EXPECT_EQ(tab(), "tabn");
    // The first candidate for "tabn" is "tabn" itself, so an unchanged line proves nothing here.
    // The null state is what shows that no completion started.
    EXPECT_EQ(held, nullptr);
    e->mode = editor::Mode::Search;
    EXPECT_EQ(tab(), "tabn");
    EXPECT_EQ(held, nullptr);
}

TEST_F(Tab_Fixture, PathCandidatesStopAtTheCap) {
    Temp_Dir many;
    // The number of files must not fall below candidate_cap, or the size checks fail for want of
    // entries.
    for (int i = 0; i < 1005; ++i) write_text(many / ("f" + std::to_string(i)), "");
    std::pmr::vector<std::pmr::string> got =
        completion::_match_files(many.path + "/", false, app_memory::pool_resource());
    EXPECT_EQ(got.size(), completion::candidate_cap);
    // The comparison is strict, so two equal neighbours fail as well as two in the wrong order.
    for (size_t i = 1; i < got.size(); ++i)
        EXPECT_TRUE(completion::case_insensitive_less(got[i - 1], got[i])) << got[i];
    // The listing step is capped by itself, not just the finished candidates.
    EXPECT_EQ(completion::files_in_dir(many.path, "", false, app_memory::pool_resource()).size(),
              completion::candidate_cap);
}

TEST_F(Tab_Fixture, TheListingCacheServesTheLastDirectoryUntilAnotherIsListed) {
    // Collecting the names in a set keeps the checks independent of the order in which the
    // directory is read.
    auto names = [](std::span<const sysfs::Dir_Entry> v) {
        std::set<std::string> out;
        for (const auto& d : v) out.insert(std::string(d.name));
        return out;
    };
    std::string src = dir / "src";
    // The closing slash is the form a split path has ("/etc/pa" gives "/etc/"), so direct listings
    // and _match_files ask for the same directory.
    src += "/";
    EXPECT_EQ(names(completion::_list_dir_cached(src)),
              (std::set<std::string>{"main.c", "format.c", ".main.swp", "maps", "util"}));
    write_text(dir / "src/new.c", "");
    // new.c is already on disk, so its absence shows that the answer came from the cache.
    EXPECT_EQ(names(completion::_list_dir_cached(src)).count("new.c"), 0u);
    // A directory that cannot be read keeps the cache as it was.
    EXPECT_TRUE(completion::_list_dir_cached(dir / "missing").empty());
    EXPECT_EQ(names(completion::_list_dir_cached(src)).count("new.c"), 0u);
    EXPECT_TRUE(completion::_list_dir_cached("").empty());
    // Still the old listing: neither the missing directory nor the empty path replaced it, and
    // _match_files reads through the same cache.
    EXPECT_EQ(strings(completion::_match_files(src + "n", false, app_memory::pool_resource())),
              std::vector<std::string>{});
    // Listing another directory displaces src, so the next request for src reads the disk again
    // and finds new.c.
    completion::_list_dir_cached(dir.path);
    EXPECT_EQ(names(completion::_list_dir_cached(src)).count("new.c"), 1u);
    EXPECT_EQ(strings(completion::_match_files(src + "n", false, app_memory::pool_resource())),
              std::vector<std::string>{src + "new.c"});
}

TEST_F(Tab_Fixture, FilesInDirKeepsHiddenOnlyForADotAndDirectoriesWhenAsked) {
    // The added slash makes a wrong is_dir flag fail the comparison, not just a wrong name.
    auto labels = [](const std::pmr::vector<sysfs::Dir_Entry>& v) {
        std::set<std::string> out;
        for (const auto& d : v) out.insert(std::string(d.name) + (d.is_dir ? "/" : ""));
        return out;
    };
    std::pmr::memory_resource* pool = app_memory::pool_resource();
    std::string src = dir / "src";
    struct {
        std::string_view partial;
        bool dirs_only;
        std::set<std::string> want;
    } cases[] = {
        {"", false, {"main.c", "format.c", "maps/", "util/"}},
        // The partial name only filters later; here it just lets hidden entries in.
        {"ma", false, {"main.c", "format.c", "maps/", "util/"}},
        {".", false, {"main.c", "format.c", ".main.swp", "maps/", "util/"}},
        {"", true, {"maps/", "util/"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(labels(completion::files_in_dir(src, c.partial, c.dirs_only, pool)), c.want)
            << c.partial << " " << c.dirs_only;
}

} // namespace
