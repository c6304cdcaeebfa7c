#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The application icon: a heavy "E" drawn at four sizes and written as one .ico file.
namespace windows {

// Pixels as 0xAARRGGBB, rows from the top.
struct Icon_Image {
    int32_t size = 0;
    std::vector<uint32_t> pixels;
};

constexpr std::array<int32_t, 4> icon_sizes = {256, 48, 32, 16};

// Draws the image of side `size`; false when the font cannot be found or drawn.
bool icon_draw_glyph(int32_t size, Icon_Image& out);
// The .ico file of the four images (in the order of icon_sizes): a directory, then each image as
// a 32-bit bitmap with its rows from the bottom and an all-zero mask.
std::string icon_ico_bytes(const std::array<Icon_Image, 4>& images);
// Draws the four images and writes the file; false when any step failed (nothing half-written
// stays behind).
bool icon_write_ico(const std::string& path);

} // namespace windows
