#pragma once
#include <memory_resource>
#include <string>
#include <string_view>

#include "core/editor/cmd_project.h"

// The process's working directory, and what follows it when it changes.
namespace host {

// The current directory as the system reports it; empty when it cannot be read.
std::pmr::string cwd(std::pmr::memory_resource* allocator);

// Changes the working directory to `text` ("~" and "~/..." from the home folder; relative to the
// current directory), after turning the relative paths of open buffers absolute so that they keep
// naming the same files. Nothing changes when it fails; the message says why.
editor::Cd_Result cd(std::string_view text, std::pmr::memory_resource* allocator);

// The lexical form of a path: "." and empty components dropped, ".." folded into its parent
// (never above the root), every '\' turned into '/'.
std::string clean_path(std::string_view path);

} // namespace host
