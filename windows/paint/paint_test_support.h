#pragma once
// A scripted text engine for the window paint tests: glyph i is UTF-16 unit i, 10 px apart,
// rasterised as a 4 x 6 block of coverage 200 (a blank has no pixels); a run holding U+05D0 is
// right-to-left and one holding '_' is underlined.
#include <string_view>
#include <vector>

#include "windows/paint/glyph_atlas.h"
#include "windows/paint/gpu_frame.h"
#include "windows/paint/text_measure.h"

namespace testsupport {

struct Scripted_Text {
    windows::Text_Engine engine;
    windows::Glyph_Rasteriser rasteriser;
    std::vector<uint8_t> block = std::vector<uint8_t>(24, 200);
    int faces[20] = {};
    int face = 0; // which of `faces` the next run uses
    float em_size = 12;
    bool wrap_seen = false;
    Scripted_Text() {
        engine.context = this;
        engine.draw_glyphs = [](void* ctx, const char16_t* text, int64_t units, float, float,
                                bool wrap, bool, windows::Glyph_Sink_Context* sink) {
            auto* self = static_cast<Scripted_Text*>(ctx);
            self->wrap_seen = wrap;
            std::vector<uint16_t> glyphs(text, text + units);
            std::vector<float> advances(size_t(units), 10.0f);
            windows::Glyph_Run run;
            run.face = &self->faces[self->face];
            run.em_size = self->em_size;
            run.bidi_level = std::u16string_view(text, size_t(units)).find(u'\u05D0') !=
                                     std::u16string_view::npos
                                 ? 1
                                 : 0;
            run.count = units;
            run.glyphs = glyphs.data();
            run.advances = advances.data();
            windows::glyph_sink_run(sink, 0, 12, run);
            if (std::u16string_view(text, size_t(units)).find(u'_') != std::u16string_view::npos)
                windows::glyph_sink_unsupported(sink); // underlined
            return true;
        };
        rasteriser.context = this;
        rasteriser.rasterise = [](void* ctx, void*, float, uint16_t glyph, int,
                                  std::vector<uint8_t>&, windows::Glyph_Bitmap& out) {
            auto* self = static_cast<Scripted_Text*>(ctx);
            if (glyph == ' ') {
                out = {};
                return true;
            }
            out = {1, -9, 4, 6, 4, self->block.data()};
            return true;
        };
    }
};

} // namespace testsupport
