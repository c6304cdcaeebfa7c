// The renderer's switches as the terminal program takes them: a bad value ends start-up with
// status 2 and a log line; good ones are stored and the editor starts as usual.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/screen/screen_harness.h"

namespace {

TEST(RenderFlags, ABadValueEndsStartUpWithStatusTwo) {
    for (std::string flag :
         {"--render-snapshot=", "--render-snapshot-compare=", "--render-snapshot-split=",
          "--render-snapshot-tolerance=256:0", "--render-snapshot-tolerance=3",
          "--render-snapshot-tolerance=-1:0", "--render-snapshot-tolerance=1:-1",
          "--render-snapshot-delay=600001", "--render-snapshot-delay=soon"}) {
        screen::Session s;
        ASSERT_TRUE(s.start({"-t", flag}));
        EXPECT_EQ(s.wait_exit(), 2) << flag;
        std::string log = testsupport::read_text(s.home / ".editor.log");
        EXPECT_NE(log.find("invalid renderer harness flag"), std::string::npos) << flag;
    }
}

TEST(RenderFlags, GoodValuesStartTheEditor) {
    screen::Session s;
    testsupport::write_text(s.home / "a.txt", "hello\n");
    ASSERT_TRUE(s.start({"-t", "--render-snapshot=out.snap", "--render-snapshot-tolerance=3:10",
                         "--render-snapshot-delay=600000", "--render-snapshot-stage",
                         "--render-no-gpu-frame", "a.txt"}));
    ASSERT_TRUE(screen::shows_text(s, "hello"));
    s.send(":q\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

} // namespace
