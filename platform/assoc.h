#pragma once
#include <string>
#include <string_view>

// File associations with the desktop: the user's application entries and the folders they live
// in, written for the current user only.
namespace platform::assoc {

// Where the user's desktop entries are read from: <data home>/applications (the data home as
// platform::fs::local_app_data gives it); empty without one.
std::string applications_dir(const std::string& data_home);

// Creates `path` and the missing folders above it (0755). True when it is a folder afterwards.
bool make_dirs(const std::string& path);

// Writes `bytes` as the whole file, replacing an old one in one step; false when any step failed
// (the old file, if any, is then unchanged).
bool write_file(const std::string& path, std::string_view bytes);

// Removes a file; true when it was there and is gone.
bool remove_file(const std::string& path);

// Tells the desktop that the entries in `applications_dir` changed: its entry cache is rebuilt
// when the system has the tool for it (a bounded run; nothing is left running).
void notify_changed(const std::string& applications_dir);

} // namespace platform::assoc
