/*
 * Checks the icon's bytes, the language table, the desktop entry's text, and registering and
 * unregistering against real files. Sizes, offsets and entry lines are written out as literals, so
 * a change in the tables or the layout shows up as a failure. The registration tests point
 * LOCALAPPDATA at a temporary folder and overwrite the global windows::program_path, which they
 * put back afterwards because it is shared by the whole test process.
 */
#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"
#include "windows/assoc.h"
#include "windows/base/app.h"
#include "windows/icon.h"

namespace {

// Little-endian read. The casts to uint8_t stop a byte such as 0xFF from being sign-extended where
// char is signed. There is no range check, so the tests assert the file's size first.
uint32_t u16(const std::string& b, size_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1]))
                                             << 8;
}
uint32_t u32(const std::string& b, size_t at) {
    return u16(b, at) | u16(b, at + 2) << 16;
}

// Walks the file as a reader would: the 6-byte header, four 16-byte directory entries, then at
// each entry's offset a bitmap header, the pixels and the mask.
TEST(Icon, TheFileIsFourImagesWithTheirDirectory) {
    testsupport::Temp_Dir dir;
    std::string path = dir / "editor.ico";
    ASSERT_TRUE(windows::icon_write_ico(path));
    std::string b = testsupport::read_text(path);
    ASSERT_EQ(b.size(), 285478u);
    EXPECT_EQ(u16(b, 0), 0u);
    EXPECT_EQ(u16(b, 2), 1u);
    EXPECT_EQ(u16(b, 4), 4u);
    // Each image takes 40 header bytes, 4 bytes per pixel and a one-bit mask whose rows are padded
    // to 4 bytes. For side 48 that is 40 + 9216 + 48 * 8 = 9640. Offsets add up from 6 + 4 * 16 =
    // 70, so the second image starts at 70 + 270376 = 270446. A side of 256 does not fit in a byte
    // and is written as 0.
    struct Entry {
        uint32_t side, width_byte, bytes, offset;
    } const want[] = {{256, 0, 270376, 70},
                      {48, 48, 9640, 270446},
                      {32, 32, 4264, 280086},
                      {16, 16, 1128, 284350}};
    for (int i = 0; i < 4; ++i) {
        size_t e = 6 + 16 * static_cast<size_t>(i);
        const Entry& w = want[i];
        EXPECT_EQ(static_cast<uint8_t>(b[e]), w.width_byte) << i;
        EXPECT_EQ(static_cast<uint8_t>(b[e + 1]), w.width_byte) << i;
        EXPECT_EQ(b[e + 2], 0) << i;
        EXPECT_EQ(b[e + 3], 0) << i;
        EXPECT_EQ(u16(b, e + 4), 1u) << i;
        EXPECT_EQ(u16(b, e + 6), 32u) << i;
        EXPECT_EQ(u32(b, e + 8), w.bytes) << i;
        EXPECT_EQ(u32(b, e + 12), w.offset) << i;

        size_t h = w.offset, k = w.side;
        EXPECT_EQ(u32(b, h), 40u);
        EXPECT_EQ(u32(b, h + 4), k);
        // The height field is doubled because it covers the colour rows and the mask rows
        // together.
        EXPECT_EQ(u32(b, h + 8), 2 * k);
        EXPECT_EQ(u16(b, h + 12), 1u);
        EXPECT_EQ(u16(b, h + 14), 32u);
        EXPECT_EQ(u32(b, h + 16), 0u);
        // The size field counts the colour data alone, without the mask: 262144 for side 256.
        EXPECT_EQ(u32(b, h + 20), 4 * k * k);
        for (size_t f = 24; f < 40; f += 4) EXPECT_EQ(u32(b, h + f), 0u);
        size_t pixels = h + 40, mask = pixels + 4 * k * k;
        bool opaque = true, letter = false;
        for (size_t p = 0; p < k * k; ++p) {
            // The stored order is blue, green, red, alpha, so a little-endian read puts alpha in
            // the top byte.
            uint32_t px = u32(b, pixels + 4 * p);
            opaque = opaque && (px >> 24) == 0xFF;
            letter = letter || px == 0xFFEBD173;
        }
        EXPECT_TRUE(opaque) << "every pixel's alpha is 255, size " << k;
        EXPECT_TRUE(letter) << "the letter's colour appears, size " << k;
        EXPECT_EQ(u32(b, pixels), 0xFF1F1F24u) << "a corner is background";
        // Searches for the first non-zero byte from the start of the mask. If the mask is all
        // zero, that is the next image's header, whose first byte is 40: for side 256 the mask
        // starts at 262254, and 8192 bytes later lies 270446, the second image's offset. The last
        // image has nothing after it, hence npos.
        EXPECT_EQ(b.find_first_not_of('\0', mask),
                  i == 3 ? std::string::npos : mask + w.bytes - 40 - 4 * k * k)
            << "the mask is all zero";
    }
}

// Uses hand-made images because the top row has to differ from the rest for the row order to be
// visible.
TEST(Icon, RowsAreStoredFromTheBottom) {
    std::array<windows::Icon_Image, 4> images;
    for (size_t i = 0; i < 4; ++i) {
        int32_t k = windows::icon_sizes[i];
        images[i].size = k;
        images[i].pixels.assign(static_cast<size_t>(k * k), 0xFF000000u);
        for (int32_t c = 0; c < k; ++c)
            images[i].pixels[static_cast<size_t>(c)] = 0xFFFF0000u; // top row red
    }
    std::string b = windows::icon_ico_bytes(images);
    ASSERT_EQ(b.size(), 285478u);
    // 284350 is the offset of the last image, and 40 skips its bitmap header.
    size_t pixels = 284350 + 40; // the 16 image
    EXPECT_EQ(u32(b, pixels), 0xFF000000u) << "the first stored row is the bottom one";
    // 4 * 16 * 15 = 960 bytes skip fifteen rows, so this is the first pixel of the sixteenth.
    EXPECT_EQ(u32(b, pixels + 4 * 16 * 15), 0xFFFF0000u) << "the last stored row is the top one";
    // 0xFFFF0000 lies in the file as 00 00 FF FF, so the byte at 0 is blue and the one at 2 is
    // red.
    EXPECT_EQ(static_cast<uint8_t>(b[pixels + 4 * 16 * 15]), 0x00) << "blue first";
    EXPECT_EQ(static_cast<uint8_t>(b[pixels + 4 * 16 * 15 + 2]), 0xFF) << "then green, red";
}

TEST(Assoc, TypesOfLanguages) {
    // Asserted, not just expected, since the next line dereferences the optional.
    ASSERT_TRUE(windows::assoc_progid(syntax::Lang::Cpp));
    EXPECT_EQ(windows::assoc_progid(syntax::Lang::Cpp)->progid, "Editor.Cpp");
    EXPECT_EQ(windows::assoc_progid(syntax::Lang::Gas)->friendly_name, "GNU Assembly Source File");
    for (syntax::Lang none : {syntax::Lang::Zig, syntax::Lang::None, syntax::Lang::Results,
                              syntax::Lang::Chat, syntax::Lang::Debug})
        EXPECT_FALSE(windows::assoc_progid(none)) << static_cast<int>(none);
}

// The 39 extensions share these 22 types. For example, yaml and yml together give a single
// application/yaml.
const char* const mime_line =
    "MimeType=text/x-csrc;text/x-chdr;text/x-c++src;text/x-c++hdr;text/x-odin;text/x-dart;"
    "text/x-swift;text/x-kotlin;text/markdown;text/x-lua;application/yaml;text/x-python;"
    "text/rust;text/x-adasrc;text/x-gpr;text/x-asm;text/html;text/css;text/javascript;text/jsx;"
    "text/x-typescript;text/tsx;\n";
const char* const types_line =
    "X-Editor-Types=Editor.C;Editor.Cpp;Editor.Odin;Editor.Dart;Editor.Swift;Editor.Kotlin;"
    "Editor.Md;Editor.Lua;Editor.Yaml;Editor.Python;Editor.Rust;Editor.Ada;Editor.Gas;Editor.Asm;"
    "Editor.Html;Editor.Css;Editor.Js;Editor.Ts;\n";
// Has 39 items, the number that the register and unregister messages must report.
const char* const extensions_line =
    "X-Editor-Extensions=c;h;cc;cpp;cxx;hpp;hh;hxx;odin;dart;swift;kt;kts;md;lua;yaml;yml;py;pyw;"
    "pyi;rs;adb;ads;ada;gpr;s;asm;nasm;html;htm;css;js;mjs;cjs;jsx;ts;mts;cts;tsx;\n";

// Compares the whole text, so the order of the lines is fixed too. In the second case the
// program's backslash passes both escaping layers and ends as four, while the icon path passes
// only entry_value and ends with two.
TEST(Assoc, TheDesktopEntry) {
    struct Case {
        const char* program;
        const char* icon;
        const char* exec;
        const char* icon_line;
    } const cases[] = {
        {"/usr/local/bin/editor", "/home/u/.local/share/Editor/editor.ico",
         "Exec=\"/usr/local/bin/editor\" -t %f\n", "Icon=/home/u/.local/share/Editor/editor.ico\n"},
        // Inside the quotes '"', '`', '$' and '\' are escaped, '%' is doubled, and the entry's own
        // escaping doubles every backslash once more.
        {"/opt/my tools/ed\"it$or`50%\\x", "/d/a\\b/Editor/editor.ico",
         "Exec=\"/opt/my tools/ed\\\\\"it\\\\$or\\\\`50%%\\\\\\\\x\" -t %f\n",
         "Icon=/d/a\\\\b/Editor/editor.ico\n"},
    };
    for (const Case& c : cases) {
        std::optional<std::string> entry = windows::assoc_desktop_entry(c.program, c.icon);
        ASSERT_TRUE(entry) << c.program;
        EXPECT_EQ(*entry, std::string("[Desktop Entry]\n"
                                      "Type=Application\n"
                                      "Name=Editor\n"
                                      "Comment=Modal source-code editor\n") +
                              c.icon_line + c.exec + "Terminal=true\n" + mime_line + types_line +
                              extensions_line)
            << c.program;
    }
    // A control character in either path gives no entry at all, not an entry with the character
    // removed.
    EXPECT_FALSE(windows::assoc_desktop_entry("/bin/ed\nitor", "/i.ico"));
    EXPECT_FALSE(windows::assoc_desktop_entry("/bin/editor", "/i\r.ico"));
}

// Member order matters: local, entry and icon are built from data, so data must be declared first.
// saved_program is taken during construction, before SetUp overwrites the global.
struct Assoc_Home : ::testing::Test {
    testsupport::Temp_Dir data;
    testsupport::Scoped_Env local{"LOCALAPPDATA", data.path.c_str()};
    std::string saved_program = windows::program_path;
    std::string entry = data / "applications/editor.desktop";
    std::string icon = data / "Editor/editor.ico";
    void SetUp() override { windows::program_path = "/usr/local/bin/editor"; }
    void TearDown() override { windows::program_path = saved_program; }
};

const std::string registered =
    "assoc: registered 39 extensions (18 types) \xE2\x80\x94 pick Editor via right-click > Open "
    "with";

TEST_F(Assoc_Home, RegisterTwiceThenUnregisterRemovesOnlyTheEditorsFiles) {
    // The second round finds the entry from the first and must recognise it by its marker line and
    // overwrite it; a plain check for existence would refuse it.
    for (int round = 0; round < 2; ++round) {
        windows::Assoc_Result r = windows::register_assoc();
        EXPECT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.message, registered);
        std::string text = testsupport::read_text(entry);
        EXPECT_NE(text.find("Exec=\"/usr/local/bin/editor\" -t %f\n"), std::string::npos);
        EXPECT_NE(text.find("Icon=" + icon + "\n"), std::string::npos);
        EXPECT_EQ(testsupport::read_text(icon).size(), 285478u);
    }
    // Neighbours in both folders, to show that unregistering removes two named files and not the
    // folders' contents.
    testsupport::write_text(data / "applications/other.desktop", "[Desktop Entry]\nName=Other\n");
    testsupport::write_text(data / "Editor/notes.txt", "keep");

    windows::Assoc_Result r = windows::unregister_assoc();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, "assoc: unregistered 39 extensions");
    struct stat st {};
    // A non-zero result from stat means the file is gone.
    EXPECT_NE(stat(entry.c_str(), &st), 0);
    EXPECT_NE(stat(icon.c_str(), &st), 0);
    EXPECT_EQ(testsupport::read_text(data / "applications/other.desktop"),
              "[Desktop Entry]\nName=Other\n");
    EXPECT_EQ(testsupport::read_text(data / "Editor/notes.txt"), "keep");
    EXPECT_EQ(stat((data / "Editor").c_str(), &st), 0) << "the folder stays";

    // With nothing left to remove, the call still succeeds and reports 0.
    r = windows::unregister_assoc();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, "assoc: unregistered 0 extensions");
}

// The other entry has no X-Editor-Extensions line, so own_entry_extensions returns none.
// Registering then fails with the same message as a failed write, and unregistering counts 0.
TEST_F(Assoc_Home, AnotherProgramsEntryOfTheSameNameIsLeftAlone) {
    // Made by hand because no registration has run yet to create the folder.
    ASSERT_EQ(mkdir((data / "applications").c_str(), 0755), 0);
    const std::string theirs = "[Desktop Entry]\nName=Someone else's editor\nExec=them %f\n";
    testsupport::write_text(entry, theirs);
    windows::Assoc_Result r = windows::register_assoc();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "E: assoc: cannot write editor.desktop");
    r = windows::unregister_assoc();
    EXPECT_EQ(r.message, "assoc: unregistered 0 extensions");
    EXPECT_EQ(testsupport::read_text(entry), theirs);
}

// Each failure stops registration with its own message and is not reported as success.
TEST(AssocFailures, AreReportedNotSuccess) {
    // A null program stands for the usual path, and a null arrange means that nothing has to be
    // prepared.
    struct Case {
        const char* name;
        const char* program;
        void (*arrange)(const std::string& data);
        const char* message;
    } const cases[] = {
        {"no program path", "", nullptr, "E: assoc: cannot resolve editor.exe path"},
        {"program path with a line break", "/bin/ed\nitor", nullptr,
         "E: assoc: cannot resolve editor.exe path"},
        {"icon folder is a file", nullptr,
         [](const std::string& d) { testsupport::write_text(d + "/Editor", "x"); },
         "E: assoc: cannot resolve %LOCALAPPDATA%"},
        {"icon path is a folder", nullptr,
         [](const std::string& d) {
             // A folder that holds a file can neither be written as a file nor removed by a plain
             // rmdir, so the icon's write has to fail.
             mkdir((d + "/Editor").c_str(), 0755);
             mkdir((d + "/Editor/editor.ico").c_str(), 0755);
             testsupport::write_text(d + "/Editor/editor.ico/inside", "x");
         },
         "E: assoc: cannot write editor.ico"},
        {"entry folder is a file", nullptr,
         [](const std::string& d) { testsupport::write_text(d + "/applications", "x"); },
         "E: assoc: cannot write editor.desktop"},
    };
    std::string saved = windows::program_path;
    for (const Case& c : cases) {
        // A new folder for each case keeps one case's obstacles out of the next.
        testsupport::Temp_Dir data;
        testsupport::Scoped_Env local("LOCALAPPDATA", data.path.c_str());
        windows::program_path = c.program ? c.program : "/usr/local/bin/editor";
        if (c.arrange) c.arrange(data.path);
        windows::Assoc_Result r = windows::register_assoc();
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
    }
    // One slash and 259 letters make 260 bytes, exactly the cap, which is already refused; 259
    // bytes would pass this check.
    windows::program_path = "/" + std::string(259, 'p');
    EXPECT_EQ(windows::register_assoc().message, "E: assoc: cannot resolve editor.exe path");
    windows::program_path = "/usr/local/bin/editor";
    {
        // A data folder of 242 bytes leaves no room for the icon's name.
        testsupport::Temp_Dir data;
        // Fills the path up to 242 bytes, one above the limit of 241. The subtraction is unsigned,
        // so the temporary folder's own path must be shorter than that. The folder is never
        // created, as the length is tested first.
        std::string deep = data.path + "/" + std::string(242 - data.path.size() - 1, 'd');
        testsupport::Scoped_Env local("LOCALAPPDATA", deep.c_str());
        EXPECT_EQ(windows::register_assoc().message, "E: assoc: cannot resolve %LOCALAPPDATA%");
    }
    {
        // A full disk: the icon's write comes up short.
        testsupport::Temp_Dir data;
        testsupport::Scoped_Env local("LOCALAPPDATA", data.path.c_str());
        std::optional<bool> refused = testsupport::run_with_full_disk([] {
            windows::Assoc_Result r = windows::register_assoc();
            return !r.ok && r.message == "E: assoc: cannot write editor.ico";
        });
        // The comparison with a filled optional fails both when the lambda returned false and when
        // no result came back.
        EXPECT_EQ(refused, std::optional<bool>(true));
        struct stat st {};
        EXPECT_NE(stat((data.path + "/Editor/editor.ico").c_str(), &st), 0)
            << "nothing half-written";
    }
    // Restores the global for the tests that run later in the same process.
    windows::program_path = saved;
}

} // namespace
