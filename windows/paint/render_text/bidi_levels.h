#pragma once
// Embedding levels of a paragraph of left-to-right base direction, as the bidirectional
// algorithm resolves them: weak types, then neutrals between strong types, then implicit levels.
// The explicit overrides LRO and RLO (with PDF) nest; embeddings and isolates are taken as
// boundary neutrals.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace windows::render_text {

// The bidi class of a code point (a utf8proc_bidi_class_t value).
uint8_t bidi_class_of(uint32_t cp);

// One level per class, for one paragraph (classes after the first B are not looked at).
std::vector<uint8_t> resolve_bidi_levels(const std::vector<uint8_t>& classes);

} // namespace windows::render_text
