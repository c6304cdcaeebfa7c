// Text layout: UTF-16 text split into pieces of one face and one direction, each shaped with
// HarfBuzz, broken into lines at hard line breaks and (when wrapping) at blanks, and positioned
// with tab stops. A layout keeps the leading-edge x of every text position for hit tests.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include <utf8proc.h>

#include "core/buffer/utf8.h"
#include "windows/paint/gpu_frame.h"
#include "windows/paint/render_text/bidi_levels.h"
#include "windows/paint/render_text/text_engine_internal.h"
#include "windows/paint/text_measure.h"

namespace windows {

// What a finished layout keeps after shaping: arrays indexed by UTF-16 position, so a lookup is a
// plain index and the clusters, glyphs and lines can be dropped. caret has one entry more than the
// other three, for the position after the last unit.
struct Text_Layout {
    std::vector<float> caret;
    // Of every position's cluster: its visual left edge, width and bidi level.
    std::vector<float> left, width;
    std::vector<uint8_t> level;
    // Set once any text cluster sits at an odd level, so one right-to-left word in left-to-right
    // text is enough; it is not the direction of the paragraph.
    bool right_to_left = false;
};

namespace render_text {

namespace {

// A format piece is an explicit direction mark: no glyph, no width.
enum class Piece_Kind : uint8_t { Text, Tab, Break, Format };

// One code point and where it starts in the UTF-16 text.
struct Code_Point {
    // Holds U+FFFD where the text has a surrogate without its partner.
    uint32_t cp = 0;
    int64_t start = 0;
};

// Characters shaped together: a base and the marks that follow it, a tab, or a line break.
struct Unit {
    // The defaults matter: split_units fills in only kind, start and end, and level and fallback
    // are settled later, once the list of units is complete.
    Piece_Kind kind = Piece_Kind::Text;
    int64_t start = 0, end = 0;
    bool fallback = false;
    uint8_t level = 0; // the bidi embedding level: odd reads right to left
    bool rtl() const { return level & 1; }
};

// A shaped cluster: its UTF-16 range, its glyphs (in logical order) and its width.
struct Cluster {
    Piece_Kind kind = Piece_Kind::Text;
    int64_t start = 0, end = 0;
    // A half-open range into the glyphs, advances and offsets of Shaped, which share one index. It
    // is empty for tabs, breaks and format pieces.
    int64_t glyph_begin = 0, glyph_end = 0;
    // Stays 0 for a tab until place() knows where on its line the tab starts.
    float width = 0;
    bool fallback = false;
    uint8_t level = 0;
    // Set for a space or an ideographic space. Lines may break after a blank, and blanks at the
    // end of a line drop to level 0. Tabs are treated likewise but are told by their kind.
    bool blank = false;
    // Set in logical order by place(), then turned into the visual position by reorder().
    float x = 0; // the cluster's left edge on its line
    // A tab, break or format piece counts as left to right even at an odd level, so its leading
    // edge is its left edge.
    bool rtl() const { return level & 1 && kind == Piece_Kind::Text; }
};

// A half-open range of cluster indices. The clusters stay in logical order; only their x values
// show the visual order.
struct Line {
    size_t begin = 0, end = 0; // clusters
};

// The result of shaping one text. glyphs, advances and offsets grow in step, one entry per glyph,
// and clusters and lines refer to them by index, so growth of the vectors does not break the
// links.
struct Shaped {
    std::vector<Cluster> clusters;
    std::vector<uint16_t> glyphs;
    std::vector<float> advances;
    std::vector<std::array<float, 2>> offsets;
    std::vector<Line> lines;
};

// Each entry keeps the index of its first UTF-16 unit, and these indices rise strictly. The later
// walks that match code points to units or clusters with a single forward index depend on that.
std::vector<Code_Point> decode(const char16_t* text, int64_t units) {
    std::vector<Code_Point> out;
    out.reserve(size_t(units));
    for (int64_t i = 0; i < units;) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // For example 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The pair
            // makes one entry, so the next start is two units on.
            out.push_back({0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u), i});
            i += 2;
            continue;
        }
        // A lone surrogate is replaced but still takes up its one unit, so positions stay in line
        // with the caller's text.
        out.push_back({c >= 0xD800 && c <= 0xDFFF ? 0xFFFDu : c, i});
        i++;
    }
    return out;
}

// True for combining marks of the three mark categories, the zero width joiner and the variation
// selectors. Keeping them with their base means that the face is chosen for the whole group and a
// mark is not shaped apart from its letter.
bool joins_previous(uint32_t cp) {
    if (cp < 0x300) return false; // below the combining diacritical marks
    utf8proc_category_t cat = utf8proc_category(utf8proc_int32_t(cp));
    return cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME ||
           cat == UTF8PROC_CATEGORY_MC || cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F) ||
           (cp >= 0xE0100 && cp <= 0xE01EF);
}

// Judges one code point at a time; split_units makes a carriage return and the line feed after it
// into one break.
bool is_line_break(uint32_t cp) {
    return cp == '\n' || cp == '\r' || cp == 0x0B || cp == 0x0C || cp == 0x85 || cp == 0x2028 ||
           cp == 0x2029;
}

// The embedding, override and isolate controls with their terminators. They become pieces of their
// own and are not handed to HarfBuzz, but still take part in resolving the levels.
bool is_direction_format(uint32_t cp) {
    return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// The bidi levels of the units, each paragraph (up to a line break) resolved on its own.
void resolve_levels(std::vector<Unit>& us, const std::vector<Code_Point>& cps) {
    std::vector<uint8_t> classes;
    size_t k = 0, begin = 0;
    for (size_t i = 0; i < us.size(); i++) {
        while (k < cps.size() && cps[k].start < us[i].start) k++;
        // A unit is classed by its first code point alone, so marks joined to a base take the
        // base's level. k stands on that code point because the loop above has advanced it to the
        // unit's start.
        classes.push_back(us[i].kind == Piece_Kind::Tab     ? uint8_t(UTF8PROC_BIDI_CLASS_S)
                          : us[i].kind == Piece_Kind::Break ? uint8_t(UTF8PROC_BIDI_CLASS_B)
                                                            : bidi_class_of(cps[k].cp));
        // Collect classes until a break or the last unit, then resolve them together. The break
        // itself belongs to the paragraph it ends.
        if (us[i].kind != Piece_Kind::Break && i + 1 < us.size()) continue;
        std::vector<uint8_t> levels = resolve_bidi_levels(classes);
        // levels counts from the paragraph's start, hence the offset by begin.
        for (size_t j = 0; j < levels.size(); j++) us[begin + j].level = levels[j];
        classes.clear();
        begin = i + 1;
    }
}

// Cuts the text into units in three passes: kinds and ranges first, then bidi levels, then the
// face. The units come out in text order and cover the text without gaps, because each one ends
// where the next code point starts.
std::vector<Unit> split_units(const std::vector<Code_Point>& cps, int64_t units) {
    std::vector<Unit> out;
    out.reserve(cps.size());
    for (size_t i = 0; i < cps.size(); i++) {
        uint32_t cp = cps[i].cp;
        int64_t end = i + 1 < cps.size() ? cps[i + 1].start : units;
        if (cp == '\t') {
            out.push_back({Piece_Kind::Tab, cps[i].start, end});
            continue;
        }
        if (is_direction_format(cp)) {
            out.push_back({Piece_Kind::Format, cps[i].start, end});
            continue;
        }
        if (is_line_break(cp)) {
            // A carriage return and line feed count as one break of two units; otherwise the pair
            // would add an empty line. A non-empty out means an earlier code point exists, so
            // cps[i - 1] is valid.
            if (cp == '\n' && !out.empty() && out.back().kind == Piece_Kind::Break &&
                out.back().end == cps[i].start && cps[i - 1].cp == '\r') {
                out.back().end = end;
                continue;
            }
            out.push_back({Piece_Kind::Break, cps[i].start, end});
            continue;
        }
        // A mark at the start of the text, or after a tab, break or format piece, has no base to
        // join and becomes a text unit itself.
        if (joins_previous(cp) && !out.empty() && out.back().kind == Piece_Kind::Text) {
            out.back().end = end;
            continue;
        }
        out.push_back({Piece_Kind::Text, cps[i].start, end});
    }
    resolve_levels(out, cps);
    // A unit the editor font cannot show whole goes to the fallback face when that one can.
    size_t k = 0;
    for (Unit& u : out) {
        while (k < cps.size() && cps[k].start < u.start) k++;
        if (u.kind != Piece_Kind::Text) continue;
        // The whole unit must be covered, marks included: a base from one face with its accent
        // from another could not be positioned together.
        bool primary_has = true;
        for (size_t j = k; primary_has && j < cps.size() && cps[j].start < u.end; j++)
            primary_has = face_has(engine.primary, cps[j].cp);
        if (primary_has) continue;
        bool fallback_has = true;
        for (size_t j = k; fallback_has && j < cps.size() && cps[j].start < u.end; j++)
            fallback_has = face_has(engine.fallback, cps[j].cp);
        // When neither face has all of the unit, it stays with the primary face.
        u.fallback = fallback_has;
    }
    return out;
}

// Shapes text units [first, last) of one face and direction into clusters.
bool shape_item(const char16_t* text, int64_t units, const std::vector<Unit>& us, size_t first,
                size_t last, bool no_ligatures, Shaped& s) {
    // The first unit decides face and direction for the whole item, so the caller must pass a
    // non-empty range in which all units agree on both.
    Face& face = us[first].fallback ? engine.fallback : engine.primary;
    face_set_hb_size(face, engine.em_size);
    hb_buffer_t* b = engine.buffer;
    // The engine's one buffer is reused from item to item, so the glyphs and the direction of the
    // last item must go first.
    hb_buffer_clear_contents(b);
    int64_t start = us[first].start, end = us[last - 1].end;
    // HarfBuzz gets the whole text with the item marked in it, so letters that join see their
    // neighbours outside the item. It also makes the cluster values indices into the whole text,
    // which the code below uses as they are.
    hb_buffer_add_utf16(b, reinterpret_cast<const uint16_t*>(text), int(units), unsigned(start),
                        int(end - start));
    hb_buffer_set_direction(b, us[first].rtl() ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    // Fills in only what is still unset, such as the script; the direction set above stays.
    hb_buffer_guess_segment_properties(b);
    const std::vector<hb_feature_t>& features = shaping_features(no_ligatures);
    hb_shape(face.hb, b, features.data(), unsigned(features.size()));
    if (!hb_buffer_allocation_successful(b)) return false;
    // HarfBuzz returns right-to-left glyphs in visual order. Reversing them puts the clusters in
    // rising text order, which the end positions below and the forward walks elsewhere need.
    // draw_text_glyphs reverses them again.
    if (us[first].rtl()) hb_buffer_reverse(b);
    unsigned n = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(b, &n);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(b, nullptr);
    for (unsigned i = 0; i < n; i++) {
        int64_t cluster = info[i].cluster;
        if (i == 0 || cluster != int64_t(info[i - 1].cluster)) {
            // A new cluster is first given the item's end and is cut back when the next one
            // begins. In an item [0, 3) with clusters at 0 and 2, the first shrinks from [0, 3) to
            // [0, 2) and the second keeps [2, 3). The test on i keeps the previous item's last
            // cluster untouched.
            if (!s.clusters.empty() && s.clusters.back().kind == Piece_Kind::Text &&
                s.clusters.back().end > cluster && i != 0)
                s.clusters.back().end = cluster;
            Cluster c;
            c.start = cluster;
            c.end = end;
            c.glyph_begin = c.glyph_end = int64_t(s.glyphs.size());
            c.fallback = us[first].fallback;
            c.level = us[first].level;
            c.blank = text[cluster] == u' ' || text[cluster] == u'\u3000';
            s.clusters.push_back(c);
        }
        Cluster& c = s.clusters.back();
        // HarfBuzz positions are integers, read here as 64ths: an advance of 640 becomes 10.
        float advance = float(pos[i].x_advance) / 64.0f;
        s.glyphs.push_back(uint16_t(info[i].codepoint));
        s.advances.push_back(advance);
        s.offsets.push_back({float(pos[i].x_offset) / 64.0f, float(pos[i].y_offset) / 64.0f});
        c.glyph_end++;
        c.width += advance;
    }
    return true;
}

// Positions add up in double: a float sum drifts by pixels over a long line.
double tab_width_at(double x) {
    double t = engine.tab_advance;
    return t > 0 ? t * (std::floor(x / t) + 1) - x : 0;
}

// Positions the clusters of [begin, end) from x 0; the x after the last one.
double place(Shaped& s, size_t begin, size_t end) {
    double x = 0;
    for (size_t i = begin; i < end; i++) {
        Cluster& c = s.clusters[i];
        c.x = float(x);
        // A tab's width depends on where its line begins, so it can be settled only after the line
        // is broken.
        if (c.kind == Piece_Kind::Tab) c.width = float(tab_width_at(x));
        x += c.width;
    }
    return x;
}

// Fills s.lines with ranges that follow one another and places each line's clusters from x 0.
// Without wrap, only hard breaks end a line and width is not used.
void break_lines(Shaped& s, float width, bool wrap) {
    size_t begin = 0;
    const size_t n = s.clusters.size();
    while (begin < n) {
        double x = 0;
        // The index after the last blank on this line; equal to begin as long as there is none.
        size_t i = begin, opportunity = begin;
        size_t end = n;
        for (; i < n; i++) {
            Cluster& c = s.clusters[i];
            if (c.kind == Piece_Kind::Break) {
                end = i + 1;
                break;
            }
            double w = c.kind == Piece_Kind::Tab ? tab_width_at(x) : c.width;
            bool blank = c.blank || c.kind == Piece_Kind::Tab;
            // Blanks hang past the edge; a word that does not fit moves to the next line, and a
            // word wider than the box breaks between its clusters.
            if (wrap && !blank && x + w > width && i > begin) {
                end = opportunity > begin ? opportunity : i;
                break;
            }
            x += w;
            if (blank) opportunity = i + 1;
        }
        s.lines.push_back({begin, end});
        place(s, begin, end);
        begin = end;
    }
    // Empty text, or text that ends in a break, gets a last line without clusters. So s.lines is
    // not empty after this, which layout_text needs for its last caret.
    if (n == 0 || s.clusters.back().kind == Piece_Kind::Break) s.lines.push_back({n, n});
}

// The clusters of a line in visual order: from the highest level down to 1, every run of
// clusters at that level or above is mirrored within its span, so that x becomes each one's
// visual left edge. Blanks at the line's end read at the paragraph's level.
void reorder(Shaped& s, const Line& line) {
    // The break is left out of the reordering and keeps the x after all other clusters of the
    // line.
    size_t end = line.end;
    if (end > line.begin && s.clusters[end - 1].kind == Piece_Kind::Break) end--;
    for (size_t i = end; i > line.begin; i--) {
        Cluster& c = s.clusters[i - 1];
        if (!(c.blank || c.kind == Piece_Kind::Tab || c.kind == Piece_Kind::Format)) break;
        c.level = 0;
    }
    uint8_t top = 0;
    for (size_t i = line.begin; i < end; i++) top = std::max(top, s.clusters[i].level);
    // A line wholly at level 0 skips this loop. Higher levels must go first: a number at level 2
    // inside level 1 text is mirrored twice, once alone and once with its surroundings, so its
    // digits read left to right again.
    for (uint8_t level = top; level >= 1; level--) {
        for (size_t i = line.begin; i < end;) {
            if (s.clusters[i].level < level) {
                i++;
                continue;
            }
            size_t j = i;
            float left = s.clusters[i].x, right = left;
            for (; j < end && s.clusters[j].level >= level; j++) {
                left = std::min(left, s.clusters[j].x);
                right = std::max(right, s.clusters[j].x + s.clusters[j].width);
            }
            for (size_t k = i; k < j; k++) {
                Cluster& c = s.clusters[k];
                // Mirrors within the span. Clusters 10 and 20 wide at x 0 and 10 span 0 to 30: the
                // first moves to 30 - 10 = 20, the second to 30 - 30 = 0.
                c.x = left + right - (c.x + c.width);
            }
            i = j;
        }
    }
}

// In cells, every cluster is as wide as the display cells of its characters, as the lines were
// broken: a glyph of the fallback face wider than its cell overhangs the next one rather than push
// the rest of the row along, and a wide character takes its two cells.
void fit_cells(const std::vector<Code_Point>& cps, Shaped& s) {
    size_t k = 0;
    for (Cluster& c : s.clusters) {
        while (k < cps.size() && cps[k].start < c.start) k++;
        // A cluster without glyphs is skipped because the correction below goes into its last
        // glyph's advance.
        if (c.kind != Piece_Kind::Text || c.glyph_end == c.glyph_begin) continue;
        int64_t cells = 0;
        for (size_t j = k; j < cps.size() && cps[j].start < c.end; j++)
            cells += buffer::utf8::cp_width(int32_t(cps[j].cp));
        float width = float(cells) * engine.cell_width;
        if (std::fabs(c.width - width) < 0.01f) continue;
        // The difference goes into the last glyph's advance, so the advances still add up to the
        // cluster's width. With cells 8 wide, a two-cell character that is 15 wide gets 1 more.
        s.advances[size_t(c.glyph_end - 1)] += width - c.width;
        c.width = width;
    }
}

// The path shared by layout, drawing and measuring: decode, split, shape, fit to cells, break,
// reorder. s must come in empty. On false it may be partly filled and must not be used.
bool shape(const char16_t* text, int64_t units, float width, bool wrap, bool no_ligatures,
           bool in_cells, Shaped& s) {
    // HarfBuzz counts a buffer's text in int.
    if (!engine.loaded || units < 0 || units > INT32_MAX / 2 || (units > 0 && !text)) return false;
    try {
        std::vector<Code_Point> cps = decode(text, units);
        std::vector<Unit> us = split_units(cps, units);
        s.clusters.reserve(us.size());
        for (size_t i = 0; i < us.size();) {
            // Tabs, breaks and format pieces skip HarfBuzz and become clusters without glyphs.
            // They also end the run of text before them, so no ligature forms across them.
            if (us[i].kind != Piece_Kind::Text) {
                Cluster c;
                c.kind = us[i].kind;
                c.start = us[i].start, c.end = us[i].end;
                c.glyph_begin = c.glyph_end = int64_t(s.glyphs.size());
                c.level = us[i].level;
                s.clusters.push_back(c);
                i++;
                continue;
            }
            size_t j = i + 1;
            // Takes the longest run of one face and one level. Comparing the levels, not just the
            // direction, keeps clusters of different levels apart for reorder.
            while (j < us.size() && us[j].kind == Piece_Kind::Text &&
                   us[j].fallback == us[i].fallback && us[j].level == us[i].level)
                j++;
            if (!shape_item(text, units, us, i, j, no_ligatures, s)) return false;
            i = j;
        }
        // Must come before break_lines, which measures lines by the cluster widths changed here.
        if (in_cells) fit_cells(cps, s);
        break_lines(s, width, wrap);
        // Reordering comes last because a mirrored span may not reach across a line's end.
        for (const Line& line : s.lines) reorder(s, line);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Lays the text out without wrapping, so max_width has no effect here. The caller owns the result
// and frees it with release(); null means that shaping or an allocation failed.
Text_Layout* layout_text(const char16_t* text, int64_t units, float max_width, bool no_ligatures,
                         bool in_cells) {
    Shaped s;
    if (!shape(text, units, max_width, false, no_ligatures, in_cells, s)) return nullptr;
    Text_Layout* layout = new (std::nothrow) Text_Layout;
    if (!layout) return nullptr;
    try {
        layout->caret.assign(size_t(units) + 1, 0.0f);
        layout->left.assign(size_t(units), 0.0f);
        layout->width.assign(size_t(units), 0.0f);
        layout->level.assign(size_t(units), 0);
        for (const Line& line : s.lines) {
            for (size_t i = line.begin; i < line.end; i++) {
                const Cluster& c = s.clusters[i];
                // The side where reading enters the cluster: the right edge for right-to-left
                // text, otherwise the left.
                float leading = c.rtl() ? c.x + c.width : c.x;
                layout->right_to_left = layout->right_to_left || c.rtl();
                // All units of a cluster get the same values, so the second half of a surrogate
                // pair or the later letters of a ligature report the cluster's own edge.
                for (int64_t p = c.start; p < c.end; p++) {
                    layout->caret[size_t(p)] = leading;
                    layout->left[size_t(p)] = c.x;
                    layout->width[size_t(p)] = c.width;
                    layout->level[size_t(p)] = c.level;
                }
            }
        }
        const Line& last = s.lines.back();
        // The position after the text has no cluster of its own. It takes the right edge of the
        // last cluster in text order, or 0 when the last line is empty.
        layout->caret[size_t(units)] =
            last.end > last.begin ? s.clusters[last.end - 1].x + s.clusters[last.end - 1].width
                                  : 0.0f;
        // A line break's position is the end of the line it ends.
        for (const Line& line : s.lines) {
            if (line.end == line.begin) continue;
            const Cluster& c = s.clusters[line.end - 1];
            if (c.kind == Piece_Kind::Break)
                for (int64_t p = c.start; p < c.end; p++) layout->caret[size_t(p)] = c.x;
        }
    } catch (const std::bad_alloc&) {
        delete layout;
        return nullptr;
    }
    return layout;
}

// Accepts position equal to the text's length, the caret after the last unit. On false, x is left
// as it was.
bool hit_test(Text_Layout* layout, int64_t position, float* x) {
    if (!layout || !x || position < 0 || size_t(position) >= layout->caret.size()) return false;
    *x = layout->caret[size_t(position)];
    return true;
}

// Unlike hit_test, refuses the position after the last unit, since no cluster stands there to give
// a box.
bool hit_box(Text_Layout* layout, int64_t position, Text_Box* box) {
    if (!layout || !box || position < 0 || size_t(position) >= layout->left.size()) return false;
    *box = {layout->left[size_t(position)], layout->width[size_t(position)],
            layout->level[size_t(position)]};
    return true;
}

bool right_to_left(Text_Layout* layout) {
    return layout && layout->right_to_left;
}

void release(Text_Layout* layout) {
    delete layout;
}

// The unnamed parameters are there for the signature the engine table expects and are ignored.
Text_Layout* create_layout(void*, const char16_t* text, int64_t units, float max_width, float,
                           bool no_ligatures) {
    return layout_text(text, units, max_width, no_ligatures, false);
}

Text_Layout* create_cell_layout(void*, const char16_t* text, int64_t units, float max_width, float,
                                bool no_ligatures) {
    return layout_text(text, units, max_width, no_ligatures, true);
}

// Shapes the text anew and hands the sink one run per stretch of equal face and level on a line.
// False can also come after some runs have already reached the sink, if memory runs out midway.
bool draw_text_glyphs(const char16_t* text, int64_t units, float box_width, bool wrap,
                      bool no_ligatures, bool in_cells, Glyph_Sink_Context* sink) {
    Shaped s;
    if (!shape(text, units, box_width, wrap, no_ligatures, in_cells, s)) return false;
    std::vector<uint16_t> glyphs;
    std::vector<float> advances;
    std::vector<float> offsets;
    try {
        for (size_t li = 0; li < s.lines.size(); li++) {
            const Line& line = s.lines[li];
            // The baseline of the line: with a line height of 20 and an ascent of 15, the third
            // line is at 2 * 20 + 15 = 55.
            float by = float(li) * engine.line_height + engine.ascent;
            for (size_t i = line.begin; i < line.end;) {
                const Cluster& first = s.clusters[i];
                if (first.kind != Piece_Kind::Text) {
                    i++;
                    continue;
                }
                size_t j = i + 1;
                // Wrapping and reordering happen after shaping, so runs are gathered again here,
                // within one line.
                while (j < line.end && s.clusters[j].kind == Piece_Kind::Text &&
                       s.clusters[j].fallback == first.fallback &&
                       s.clusters[j].level == first.level)
                    j++;
                // Neighbouring text clusters have neighbouring glyph ranges, because glyphs were
                // appended in text order; one slice therefore covers the run.
                int64_t g0 = first.glyph_begin, g1 = s.clusters[j - 1].glyph_end;
                glyphs.assign(s.glyphs.begin() + g0, s.glyphs.begin() + g1);
                advances.assign(s.advances.begin() + g0, s.advances.begin() + g1);
                offsets.clear();
                for (int64_t g = g0; g < g1; g++) {
                    offsets.push_back(s.offsets[size_t(g)][0]);
                    offsets.push_back(s.offsets[size_t(g)][1]);
                }
                float bx = first.x;
                // In a right-to-left run the first cluster in text order is the rightmost, so the
                // left edge has to be searched for.
                for (size_t k = i; k < j; k++) bx = std::min(bx, s.clusters[k].x);
                if (first.rtl()) {
                    // Drawn in visual order from the run's left edge.
                    std::reverse(glyphs.begin(), glyphs.end());
                    std::reverse(advances.begin(), advances.end());
                    // The offsets are x and y pairs in a flat array, so they are swapped pair by
                    // pair; std::reverse would exchange x with y. With three glyphs, pairs 0 and 2
                    // change places and pair 1 stays.
                    for (size_t a = 0, b = glyphs.size(); a + 1 < b; a++, b--) {
                        std::swap(offsets[2 * a], offsets[2 * (b - 1)]);
                        std::swap(offsets[2 * a + 1], offsets[2 * (b - 1) + 1]);
                    }
                }
                Glyph_Run run;
                run.face = first.fallback ? static_cast<void*>(&engine.fallback)
                                          : static_cast<void*>(&engine.primary);
                run.em_size = engine.em_size;
                run.bidi_level = first.level;
                run.count = int64_t(glyphs.size());
                // These pointers lead into vectors that the next run overwrites, so they are valid
                // only until then.
                run.glyphs = glyphs.data();
                run.advances = advances.data();
                run.offsets = reinterpret_cast<const float(*)[2]>(offsets.data());
                if (run.count > 0) glyph_sink_run(sink, bx, by, run);
                i = j;
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool draw_glyphs(void*, const char16_t* text, int64_t units, float box_width, float, bool wrap,
                 bool no_ligatures, Glyph_Sink_Context* sink) {
    return draw_text_glyphs(text, units, box_width, wrap, no_ligatures, false, sink);
}

bool draw_cell_glyphs(void*, const char16_t* text, int64_t units, float box_width, float, bool wrap,
                      bool no_ligatures, Glyph_Sink_Context* sink) {
    return draw_text_glyphs(text, units, box_width, wrap, no_ligatures, true, sink);
}

// Measures wrapped text as lines times line height, capped at max_height. Empty text counts as one
// line. It measures with ligatures on and without fitting to cells.
bool wrap_height(void*, const char16_t* text, int64_t units, float max_width, float max_height,
                 float* height) {
    Shaped s;
    if (!height || !shape(text, units, max_width, true, false, false, s)) return false;
    *height = std::min(float(s.lines.size()) * engine.line_height, max_height);
    return true;
}

} // namespace

// Gives just the caret positions, units + 1 of them. The large width does not matter, as
// create_layout does not wrap. out is untouched on failure.
bool layout_carets(const char16_t* text, int64_t units, Laid_Out& out) {
    Text_Layout* l = create_layout(nullptr, text, units, 100000.0f, 0, false);
    if (!l) return false;
    out.caret = std::move(l->caret);
    delete l;
    return true;
}

// Both lists are built once and live as long as the program, so callers may keep the reference.
// The off list gives each feature the value 0 over the whole buffer; calt is among them because
// many coding fonts form their ligatures through it.
const std::vector<hb_feature_t>& shaping_features(bool no_ligatures) {
    static const std::vector<hb_feature_t> none;
    static const std::vector<hb_feature_t> off = [] {
        std::vector<hb_feature_t> f;
        for (const char* tag : {"liga", "clig", "calt", "dlig"})
            f.push_back(
                {hb_tag_from_string(tag, 4), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END});
        return f;
    }();
    return no_ligatures ? off : none;
}

// Filled by position, so the order here must follow the order of the members in Text_Engine.
const Text_Engine text_engine_table{
    nullptr, create_layout, hit_test,           release,         draw_glyphs, wrap_height,
    hit_box, right_to_left, create_cell_layout, draw_cell_glyphs};

} // namespace render_text

} // namespace windows
