#pragma once
#include <array>

#include "core/syntax/lang.h"

namespace syntax {

// Lookups take the first matching row.
extern const std::array<File_Type, 41> file_types;

} // namespace syntax
