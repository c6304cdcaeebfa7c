#include "windows/paint/render_text/bidi_levels.h"

#include <utf8proc.h>

namespace windows::render_text {

namespace {

enum : uint8_t {
    L = UTF8PROC_BIDI_CLASS_L,
    LRE = UTF8PROC_BIDI_CLASS_LRE,
    LRO = UTF8PROC_BIDI_CLASS_LRO,
    R = UTF8PROC_BIDI_CLASS_R,
    AL = UTF8PROC_BIDI_CLASS_AL,
    RLE = UTF8PROC_BIDI_CLASS_RLE,
    RLO = UTF8PROC_BIDI_CLASS_RLO,
    PDF = UTF8PROC_BIDI_CLASS_PDF,
    EN = UTF8PROC_BIDI_CLASS_EN,
    ES = UTF8PROC_BIDI_CLASS_ES,
    ET = UTF8PROC_BIDI_CLASS_ET,
    AN = UTF8PROC_BIDI_CLASS_AN,
    CS = UTF8PROC_BIDI_CLASS_CS,
    NSM = UTF8PROC_BIDI_CLASS_NSM,
    BN = UTF8PROC_BIDI_CLASS_BN,
    B = UTF8PROC_BIDI_CLASS_B,
    S = UTF8PROC_BIDI_CLASS_S,
    WS = UTF8PROC_BIDI_CLASS_WS,
    ON = UTF8PROC_BIDI_CLASS_ON,
    LRI = UTF8PROC_BIDI_CLASS_LRI,
    RLI = UTF8PROC_BIDI_CLASS_RLI,
    FSI = UTF8PROC_BIDI_CLASS_FSI,
    PDI = UTF8PROC_BIDI_CLASS_PDI,
};

constexpr uint8_t max_depth = 125;

bool neutral(uint8_t c) {
    return c == B || c == S || c == WS || c == ON;
}

// The direction a type gives the neutrals beside it: 0 left to right, 1 right to left (numbers
// count as right to left), -1 none.
int strength(uint8_t c) {
    return c == L ? 0 : c == R || c == AL || c == EN || c == AN ? 1 : -1;
}

} // namespace

uint8_t bidi_class_of(uint32_t cp) {
    if (cp < 0x80) {
        if ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z') return L;
        if (cp >= '0' && cp <= '9') return EN;
    }
    return uint8_t(utf8proc_get_property(utf8proc_int32_t(cp))->bidi_class);
}

std::vector<uint8_t> resolve_bidi_levels(const std::vector<uint8_t>& classes) {
    const size_t n = classes.size();
    std::vector<uint8_t> level(n, 0);
    // Without a right-to-left type every level reads left to right.
    bool any = false;
    for (uint8_t c : classes) {
        if (c == B) break;
        any = any || c == R || c == AL || c == RLO || c == RLE;
    }
    if (!any) return level;
    std::vector<uint8_t> type(classes);
    // Explicit levels: only the overrides change them.
    struct Entry {
        uint8_t level;
        int8_t override;
    } stack[max_depth + 1];
    int depth = 0, overflow = 0;
    uint8_t current = 0;
    int8_t override = -1;
    size_t end = n;
    for (size_t i = 0; i < n; i++) {
        uint8_t c = type[i];
        level[i] = current;
        if (c == B) {
            end = i + 1;
            break;
        }
        if (c == LRO || c == RLO) {
            type[i] = BN;
            uint8_t next = c == RLO ? uint8_t((current + 1) | 1) : uint8_t((current + 2) & ~1);
            if (next <= max_depth && overflow == 0 && depth < max_depth) {
                stack[depth++] = {current, override};
                current = next;
                override = c == RLO ? 1 : 0;
            } else {
                overflow++;
            }
        } else if (c == PDF) {
            type[i] = BN;
            if (overflow > 0) {
                overflow--;
            } else if (depth > 0) {
                depth--;
                current = stack[depth].level;
                override = stack[depth].override;
            }
        } else if (c == LRE || c == RLE || c == LRI || c == RLI || c == FSI || c == PDI) {
            type[i] = BN;
        } else if (override >= 0 && c != BN) {
            type[i] = override ? R : L;
        }
    }
    // The types that take part, boundary neutrals left out.
    std::vector<size_t> at;
    at.reserve(end);
    for (size_t i = 0; i < end; i++)
        if (type[i] != BN) at.push_back(i);
    const size_t m = at.size();
    auto t = [&](size_t k) -> uint8_t& { return type[at[k]]; };
    // W1 to W3: marks take the type before them; numbers after Arabic letters are Arabic.
    uint8_t last_strong = L;
    for (size_t k = 0; k < m; k++) {
        if (t(k) == NSM) t(k) = k == 0 ? uint8_t(L) : t(k - 1);
        if (t(k) == L || t(k) == R || t(k) == AL) last_strong = t(k);
        if (t(k) == EN && last_strong == AL) t(k) = AN;
    }
    for (size_t k = 0; k < m; k++)
        if (t(k) == AL) t(k) = R;
    // W4: one separator between two numbers of a kind joins them.
    for (size_t k = 1; k + 1 < m; k++) {
        if (t(k) == ES && t(k - 1) == EN && t(k + 1) == EN) t(k) = EN;
        if (t(k) == CS && t(k - 1) == t(k + 1) && (t(k - 1) == EN || t(k - 1) == AN))
            t(k) = t(k - 1);
    }
    // W5: terminators beside a European number are part of it.
    for (size_t k = 0; k < m;) {
        if (t(k) != ET) {
            k++;
            continue;
        }
        size_t j = k;
        while (j < m && t(j) == ET) j++;
        bool number = (k > 0 && t(k - 1) == EN) || (j < m && t(j) == EN);
        for (size_t q = k; q < j; q++) t(q) = number ? EN : ON;
        k = j;
    }
    // W6 and W7.
    last_strong = L;
    for (size_t k = 0; k < m; k++) {
        if (t(k) == ES || t(k) == ET || t(k) == CS) t(k) = ON;
        if (t(k) == L || t(k) == R) last_strong = t(k);
        if (t(k) == EN && last_strong == L) t(k) = L;
    }
    // N1 and N2: neutrals between two of one direction take it, others the embedding's.
    for (size_t k = 0; k < m;) {
        if (!neutral(t(k))) {
            k++;
            continue;
        }
        size_t j = k;
        while (j < m && neutral(t(j))) j++;
        int before = k > 0 ? strength(t(k - 1)) : 0;
        int after = j < m ? strength(t(j)) : 0;
        for (size_t q = k; q < j; q++) {
            int e = level[at[q]] & 1;
            t(q) = before == after ? (before ? R : L) : (e ? R : L);
        }
        k = j;
    }
    // I1 and I2.
    for (size_t k = 0; k < m; k++) {
        uint8_t& v = level[at[k]];
        uint8_t c = t(k);
        if ((v & 1) == 0)
            v = uint8_t(v + (c == R ? 1 : c == AN || c == EN ? 2 : 0));
        else if (c == L || c == AN || c == EN)
            v = uint8_t(v + 1);
    }
    // Boundary neutrals go with what precedes them (or, at the start, what follows).
    for (size_t i = 0, k = 0; i < end; i++) {
        while (k < m && at[k] < i) k++;
        if (type[i] != BN) continue;
        if (i > 0)
            level[i] = level[i - 1];
        else if (k < m)
            level[i] = level[at[k]];
    }
    // L1: segment separators, and the blanks before them or at the end, at the paragraph's level.
    bool trailing = true;
    for (size_t i = end; i-- > 0;) {
        uint8_t c = classes[i];
        bool blank = c == WS || c == BN || c == LRE || c == RLE || c == LRO || c == RLO ||
                     c == PDF || c == LRI || c == RLI || c == FSI || c == PDI;
        if (c == S || c == B) {
            level[i] = 0;
            trailing = true;
        } else if (blank && trailing) {
            level[i] = 0;
        } else {
            trailing = false;
        }
    }
    return level;
}

} // namespace windows::render_text
