#pragma once
#include <cstddef>

// Address space from the system, committed page by page as it is touched.
namespace platform::vm {

size_t page_size();
// Reserves `bytes` of zeroed, readable and writable address space without committing it (pages
// become resident on first touch); nullptr when the system refuses.
void* reserve(size_t bytes);
// Gives a reservation back.
void release(void* base, size_t bytes);
// Lets the system take back the whole pages inside [p, p + bytes): they stay mapped and read
// as zero the next time they are touched. Bytes of partial pages at either end are kept.
void discard(void* p, size_t bytes);
// Makes the pages of [p, p + bytes) resident and writable now, as a write to each would, without
// changing a byte: safe while another thread fills the same range. False where the system cannot.
bool populate(void* p, size_t bytes);

} // namespace platform::vm
