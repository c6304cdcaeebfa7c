#include "core/project/command_answers.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/project/project_test_support.h"
#include "tests/support/hostile_files.h"

namespace {

using project_test::Project_Test;
using run_cfg::Command;
using run_cfg::Seen;

struct Answers : Project_Test {
    const std::string planted = "version 2\nrun_cmd touch run.marker\ndbg_cmd ./app\n"
                                "build_cmd make all\n";

    void plant(const std::string& text) { write(".editor.prj", text); }
    void load() { ASSERT_TRUE(project::load(dir.path).ok); }
    std::array<Seen, 3> seen() const {
        return {run_cfg::seen(Command::Run), run_cfg::seen(Command::Dbg),
                run_cfg::seen(Command::Build)};
    }
    std::string answers_file() const { return project::_answers_path(); }
};

std::string hex_of(const unsigned char* d, size_t n) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += hex[d[i] >> 4];
        out += hex[d[i] & 15];
    }
    return out;
}

constexpr std::array<Seen, 3> all_ask{Seen::Ask, Seen::Ask, Seen::Ask};

} // namespace

TEST(CommandAnswers, ContentHashIsSha256AtEveryPaddingBoundary) {
    EXPECT_EQ(project::_content_hash("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::string text;
    for (size_t n = 0; n <= 300; ++n) {
        unsigned char want[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), want);
        ASSERT_EQ(project::_content_hash(text), hex_of(want, sizeof want)) << n << " bytes";
        text.push_back(static_cast<char>((n * 31 + 7) % 256));
    }
}

// The commands a planted file names wait for the user; yes lets exactly those run from that
// content on, and an unchanged file read again is not asked about again.
TEST_F(Answers, APlantedFilesCommandsAreAskedForUntilTheUserLetsThemRun) {
    plant(planted);
    load();
    EXPECT_EQ(run_cfg::run_cmd(), "touch run.marker");
    EXPECT_EQ(seen(), all_ask);
    const Command run[] = {Command::Run};
    project::answer_commands(run, true);
    EXPECT_EQ(seen(), (std::array{Seen::Yes, Seen::Ask, Seen::Ask}));
    project::_free_state();
    load();
    EXPECT_EQ(seen(), (std::array{Seen::Yes, Seen::Ask, Seen::Ask})) << "an unchanged file";
    const Command build[] = {Command::Build};
    project::answer_commands(build, false);
    project::_free_state();
    load();
    EXPECT_EQ(seen(), (std::array{Seen::Yes, Seen::Ask, Seen::Refused}));
}

// Any change of the file by another program asks again, whatever the change; the same content
// at another path is another file.
TEST_F(Answers, AnyChangeByAnotherProgramAsksAgain) {
    plant(planted);
    load();
    const Command all[] = {Command::Run, Command::Dbg, Command::Build};
    project::answer_commands(all, true);
    const std::string edits[] = {
        planted + "\n", planted + "run_cmd touch other.marker\n",
        "version 2\nrun_cmd touch run.marker\n", // the same run command, another file
    };
    for (const std::string& edit : edits) {
        plant(edit);
        load();
        EXPECT_EQ(run_cfg::seen(Command::Run), Seen::Ask) << edit;
    }
    testsupport::Temp_Dir other;
    testsupport::write_text(other / ".editor.prj", planted);
    ::chmod((other / ".editor.prj").c_str(), 0600);
    ASSERT_TRUE(project::load(other.path).ok);
    EXPECT_EQ(seen(), all_ask) << "the same text in another folder";
}

// The editor's own write keeps what the user saw: commands set in the editor run without a
// question after the next read; a planted command the editor wrote back is still asked about,
// and one refused stays refused.
TEST_F(Answers, TheEditorsOwnWriteKeepsWhatTheUserSawAndNothingMore) {
    project::set_loaded(dir.path);
    run_cfg::run_cmd_set("make run");
    run_cfg::build_cmd_set("make");
    ASSERT_TRUE(project::save());
    project::_free_state();
    load();
    EXPECT_EQ(run_cfg::run_cmd(), "make run");
    EXPECT_EQ(seen(), (std::array{Seen::Yes, Seen::Yes, Seen::Yes}));

    plant(planted);
    load();
    const Command build[] = {Command::Build};
    project::answer_commands(build, false);
    run_cfg::dbg_cmd_set("./mine");
    ASSERT_TRUE(project::save());
    project::_free_state();
    load();
    EXPECT_EQ(run_cfg::run_cmd(), "touch run.marker");
    EXPECT_EQ(seen(), (std::array{Seen::Ask, Seen::Yes, Seen::Refused}));
}

// The answers file is the editor's own: a link standing at its path is replaced, never written
// through, and what cannot be read as a small regular file of this user's counts as no answers.
TEST_F(Answers, TheAnswersFileIsNeverWrittenThroughALinkNorReadUnlessRegular) {
    testsupport::Temp_Dir data;
    testsupport::Scoped_Env local{"LOCALAPPDATA", data.path.c_str()};
    ASSERT_EQ(answers_file(), data / "editor/project_commands");
    ASSERT_EQ(::mkdir((data / "editor").c_str(), 0700), 0);
    const std::string target = data / "target";
    testsupport::write_text(target, "kept\n");
    ASSERT_EQ(::symlink(target.c_str(), answers_file().c_str()), 0);
    plant(planted);
    load();
    const Command run[] = {Command::Run};
    project::answer_commands(run, true);
    EXPECT_EQ(testsupport::read_text(target), "kept\n");
    struct stat st {};
    ASSERT_EQ(::lstat(answers_file().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    project::_free_state();
    load();
    EXPECT_EQ(run_cfg::seen(Command::Run), Seen::Yes);

    std::vector<testsupport::Hostile_File> hostile =
        testsupport::make_hostile_files(data, project::max_answers_bytes + 1, "h_");
    ASSERT_FALSE(hostile.empty());
    for (const testsupport::Hostile_File& h : hostile) {
        ASSERT_EQ(::unlink(answers_file().c_str()), 0) << h.label;
        ASSERT_EQ(::symlink(h.path.c_str(), answers_file().c_str()), 0) << h.label;
        project::_free_state();
        load();
        EXPECT_EQ(run_cfg::seen(Command::Run), Seen::Ask) << h.label;
    }
}

// The file keeps a bounded number of answers however often the project is written.
TEST_F(Answers, TheAnswersStayBoundedAcrossManyWrites) {
    project::set_loaded(dir.path);
    for (int i = 0; i < 40; ++i) {
        run_cfg::run_cmd_set("make run" + std::to_string(i));
        ASSERT_TRUE(project::save());
    }
    std::string text = testsupport::read_text(answers_file());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
              static_cast<long>(project::max_answers_per_command))
        << text;
    project::_free_state();
    load();
    EXPECT_EQ(run_cfg::run_cmd(), "make run39");
    EXPECT_EQ(run_cfg::seen(Command::Run), Seen::Yes);
}

// The program a repository's alire.toml names is the repository's text: it is asked about before
// it runs, while the build tool's own commands are not.
TEST_F(Answers, TheProgramAnAlireManifestNamesIsAskedFor) {
    write("alire.toml", "name = \"hello\"\nexecutables = [\"app\"]\n");
    plant("version 2\n");
    load();
    EXPECT_EQ(run_cfg::dbg_cmd(), "bin/app");
    EXPECT_EQ(seen(), (std::array{Seen::Yes, Seen::Ask, Seen::Yes}));
    ASSERT_TRUE(project::save());
    project::_free_state();
    load();
    EXPECT_EQ(run_cfg::dbg_cmd(), "bin/app");
    EXPECT_EQ(run_cfg::seen(Command::Dbg), Seen::Ask) << "the editor's write does not make it seen";
}
