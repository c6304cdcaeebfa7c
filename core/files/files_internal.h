#pragma once
#include <string_view>

#include "core/grep/grep.h"

// What the tests of the cache reach besides its interface.
namespace files {

// The walk every background and synchronous walk runs; tests hold it to see walks in flight.
extern grep::Listed_Files (*_walk_hook)(std::string_view root, int64_t budget_ns);
// Whether a walk of the root is running.
bool _in_flight(std::string_view root);
// Whether a finished list of the root is cached.
bool _cached(std::string_view root);
// Opens the cache again after `shutdown`.
void _reopen();

} // namespace files
