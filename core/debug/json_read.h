#pragma once
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <string_view>

// Reading members of adapter messages: wrong types never fail, they read as the defaults.
namespace debug::json {

// A string member, or empty when missing or not a string.
std::string_view str(const boost::json::object& o, std::string_view key);
// An integer member as is, a float truncated toward zero, anything else `fallback`.
int64_t integer(const boost::json::object& o, std::string_view key, int64_t fallback);
// Only an integer (no float) gives a value; `found` says whether there was one.
bool exact_integer(const boost::json::object& o, std::string_view key, int64_t& out);
// True only for the boolean true.
bool boolean(const boost::json::object& o, std::string_view key);
// The member when it is an object / array, else an empty one.
const boost::json::object& object(const boost::json::object& o, std::string_view key);
const boost::json::array& array(const boost::json::object& o, std::string_view key);
bool is_object(const boost::json::object& o, std::string_view key);

} // namespace debug::json
