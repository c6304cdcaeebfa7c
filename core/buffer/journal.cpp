/*
 * Defines the process-wide edit counter and the ring of edit records.
 */
#include "core/buffer/journal.h"

namespace buffer {

std::atomic<int64_t> edit_seq{0};
Edit_Record journal[journal_size];

} // namespace buffer
