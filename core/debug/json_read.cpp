/*
 * Looks up one member of a parsed JSON object and converts it to the type the caller wants,
 * without throwing when the member is missing or of another kind. Strings, objects and arrays are
 * handed out as views or references into the given object, so they last only as long as it stays
 * alive and unchanged.
 */
#include "core/debug/json_read.h"

#include <cmath>
#include <limits>

namespace debug::json {

namespace {
// Shared empty values let `object` and `array` return a reference even when there is nothing to
// refer to.
const boost::json::object empty_object;
const boost::json::array empty_array;
} // namespace

std::string_view str(const boost::json::object& o, std::string_view key) {
    auto it = o.find(key);
    if (it == o.end() || !it->value().is_string()) return {};
    const boost::json::string& s = it->value().get_string();
    return {s.data(), s.size()};
}

int64_t integer(const boost::json::object& o, std::string_view key, int64_t fallback) {
    auto it = o.find(key);
    if (it == o.end()) return fallback;
    const boost::json::value& v = it->value();
    if (v.is_int64()) return v.get_int64();
    // Unsigned values above the int64_t maximum take the fallback instead of wrapping to a
    // negative number.
    if (v.is_uint64()) {
        uint64_t u = v.get_uint64();
        return u > uint64_t(std::numeric_limits<int64_t>::max()) ? fallback : int64_t(u);
    }
    if (v.is_double()) {
        // 2.9 becomes 2 and -2.9 becomes -2. The negated test that follows also catches NaN, for
        // which both comparisons are false.
        double d = std::trunc(v.get_double());
        // Out-of-range or NaN doubles would be undefined as integers.
        if (!(d >= -9.2e18 && d <= 9.2e18)) return fallback;
        return int64_t(d);
    }
    return fallback;
}

// `out` is written only on success, so a caller's preset value survives a false result.
bool exact_integer(const boost::json::object& o, std::string_view key, int64_t& out) {
    auto it = o.find(key);
    if (it == o.end()) return false;
    const boost::json::value& v = it->value();
    if (v.is_int64()) {
        out = v.get_int64();
        return true;
    }
    if (v.is_uint64() && v.get_uint64() <= uint64_t(std::numeric_limits<int64_t>::max())) {
        out = int64_t(v.get_uint64());
        return true;
    }
    return false;
}

// The number 1 and the string "true" both read as false.
bool boolean(const boost::json::object& o, std::string_view key) {
    auto it = o.find(key);
    return it != o.end() && it->value().is_bool() && it->value().get_bool();
}

// Never returning null lets lookups be chained, as in reading "result" from a "body" that may be
// missing.
const boost::json::object& object(const boost::json::object& o, std::string_view key) {
    auto it = o.find(key);
    if (it == o.end() || !it->value().is_object()) return empty_object;
    return it->value().get_object();
}

const boost::json::array& array(const boost::json::object& o, std::string_view key) {
    auto it = o.find(key);
    if (it == o.end() || !it->value().is_array()) return empty_array;
    return it->value().get_array();
}

// Tells an object that is present but empty from a missing one, which `object` cannot.
bool is_object(const boost::json::object& o, std::string_view key) {
    auto it = o.find(key);
    return it != o.end() && it->value().is_object();
}

} // namespace debug::json
