/*
 * Defines the loader hook, which holds null until something assigns it.
 */
#include "core/api/load_file.h"

namespace api {

void (*load_file_hook)(editor::Editor* e, const char* path) = nullptr;

} // namespace api
