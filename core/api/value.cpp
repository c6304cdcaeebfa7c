/*
 * Converts between parsed JSON documents, the API's borrowed values and JSON text. Reading builds
 * arrays of values and fields in the thread's temporary memory while strings and keys keep
 * pointing into the parsed document, so a value is usable only while both live. Writing walks a
 * value recursively and appends to one growing string, with text escaped so that the output is
 * valid UTF-8 whatever bytes come in. The reply envelope wraps either a result or an error in that
 * same text.
 */
#include "core/api/value.h"

#include <boost/json.hpp>

#include <charconv>
#include <cmath>
#include <new>

#include "core/buffer/scratch.h"

namespace api {

// A linear scan; the returned pointer leads into the caller's array and lives no longer than it.
const Field* find_field(std::span<const Field> fields, std::string_view key) {
    for (const Field& f : fields)
        if (f.key == key) return &f;
    return nullptr;
}

std::pmr::memory_resource* temp() {
    return &buffer::thread_scratch();
}

std::string_view temp_copy(std::string_view text) {
    // Empty text takes no memory and yields a view with a null data pointer. Other copies have no
    // terminating zero, so use them by length.
    if (text.empty()) return {};
    char* p = static_cast<char*>(temp()->allocate(text.size(), 1));
    text.copy(p, text.size());
    return {p, text.size()};
}

std::span<Value> temp_values(size_t n) {
    if (n == 0) return {};
    auto* p = static_cast<Value*>(temp()->allocate(n * sizeof(Value), alignof(Value)));
    // The memory is raw, so each element is constructed in place before anyone assigns to it. No
    // destructor is run later; the elements own nothing that would need one.
    for (size_t k = 0; k < n; ++k) new (p + k) Value();
    return {p, n};
}

std::span<Field> temp_fields(size_t n) {
    if (n == 0) return {};
    auto* p = static_cast<Field*>(temp()->allocate(n * sizeof(Field), alignof(Field)));
    for (size_t k = 0; k < n; ++k) new (p + k) Field();
    return {p, n};
}

Value value_from_json(const boost::json::value& node) {
    switch (node.kind()) {
    case boost::json::kind::null: return Value::nil();
    case boost::json::kind::bool_: return Value::boolean(node.get_bool());
    case boost::json::kind::int64: return Value::integer(node.get_int64());
    // Integers beyond the signed 64-bit range are kept as the nearest double.
    case boost::json::kind::uint64: return Value::number(static_cast<double>(node.get_uint64()));
    case boost::json::kind::double_: return Value::number(node.get_double());
    case boost::json::kind::string: {
        const boost::json::string& s = node.get_string();
        // Borrows the document's characters; copy with temp_copy() when the value must outlive the
        // document.
        return Value::string({s.data(), s.size()});
    }
    case boost::json::kind::array: {
        const boost::json::array& a = node.get_array();
        std::span<Value> items = temp_values(a.size());
        // Recurses once per nesting level, and each inner array gets its own block of temporary
        // memory.
        for (size_t k = 0; k < a.size(); ++k) items[k] = value_from_json(a[k]);
        return Value::of_list(items);
    }
    case boost::json::kind::object: return Value::object(fields_from_json(node.get_object()));
    }
    return Value::nil();
}

std::span<const Field> fields_from_json(const boost::json::object& object) {
    std::span<Field> out = temp_fields(object.size());
    size_t k = 0;
    for (const auto& member : object) {
        out[k].key = std::string_view(member.key().data(), member.key().size());
        out[k].value = value_from_json(member.value());
        ++k;
    }
    return out;
}

namespace {

// The length of the valid UTF-8 sequence at text[i] (RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF), or 0 when none starts there; the code point in `cp`.
size_t valid_sequence(std::string_view text, size_t i, uint32_t& cp) {
    // Bytes go through uint8_t because a signed char would turn 0xE2 negative and break the range
    // comparisons.
    auto at = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    uint8_t b0 = at(i);
    size_t len;
    uint32_t min;
    // Lead bytes 0xC0 and 0xC1 are left out because they could only encode values below 0x80,
    // which is always overlong.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > text.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        uint8_t b = at(i + k);
        if ((b & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 80 A8 starts at 0x2, becomes 0x80 and ends at
        // 0x2028.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Some bad forms show only after decoding: E0 80 80 gives 0, below the three-byte minimum of
    // 0x800, and ED A0 80 gives the surrogate 0xD800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

void put_u_escape(std::pmr::string& out, uint32_t v) {
    static const char hex[] = "0123456789abcdef";
    char buf[6] = {'\\',       'u', hex[(v >> 12) & 15], hex[(v >> 8) & 15], hex[(v >> 4) & 15],
                   hex[v & 15]};
    out.append(buf, 6);
}

} // namespace

void write_json_string(std::pmr::string& out, std::string_view text) {
    // Enough for text without escapes plus its two quotes; escapes may still make the string grow.
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    size_t i = 0;
    while (i < text.size()) {
        // Plain printable ASCII is copied in whole runs; the scan stops at control bytes, quotes,
        // backslashes and everything from 0x7F up, which are handled one at a time below.
        size_t run = i;
        while (run < text.size()) {
            auto b = static_cast<uint8_t>(text[run]);
            if (b < 0x20 || b >= 0x7F || b == 0x22 || b == 0x5C) break;
            ++run;
        }
        if (run > i) {
            out.append(text.substr(i, run - i));
            i = run;
            continue;
        }
        auto c = static_cast<uint8_t>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case 0x09: out.append("\\t"); break;
            case 0x0A: out.append("\\n"); break;
            case 0x0D: out.append("\\r"); break;
            case 0x22: out.append("\\\""); break;
            case 0x5C: out.append("\\\\"); break;
            default:
                if (c < 0x20 || c == 0x7F)
                    put_u_escape(out, c);
                else
                    out.push_back(static_cast<char>(c));
            }
            ++i;
            continue;
        }
        uint32_t cp = 0;
        size_t len = valid_sequence(text, i, cp);
        if (len == 0) {
            out.append("\\ufffd");
            ++i;
        } else if (cp == 0x2028 || cp == 0x2029) {
            put_u_escape(out, cp);
            i += len;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    out.push_back('"');
}

void write_json_number(std::pmr::string& out, double value) {
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    // The longest shortest-form double, such as -1.7976931348623157e+308, takes 24 characters, so
    // the conversion cannot run out of room.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

void write_json(std::pmr::string& out, const Value& value) {
    switch (value.tag) {
    case Tag::Nil: out.append("null"); return;
    case Tag::Bool: out.append(value.b ? "true" : "false"); return;
    case Tag::Integer:
    case Tag::Row:
    case Tag::Col: {
        // The smallest 64-bit integer takes 20 characters with its sign. Rows and columns print as
        // plain integers, so their kind is lost in the text.
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, value.i);
        out.append(buf, r.ptr);
        return;
    }
    case Tag::Float: write_json_number(out, value.f); return;
    case Tag::String: write_json_string(out, value.s); return;
    case Tag::List:
        out.push_back('[');
        for (size_t k = 0; k < value.list.size(); ++k) {
            if (k) out.push_back(',');
            write_json(out, value.list[k]);
        }
        out.push_back(']');
        return;
    case Tag::Object:
        out.push_back('{');
        // Fields are written in array order and repeated keys are not merged.
        for (size_t k = 0; k < value.fields.size(); ++k) {
            if (k) out.push_back(',');
            write_json_string(out, value.fields[k].key);
            out.push_back(':');
            write_json(out, value.fields[k].value);
        }
        out.push_back('}');
        return;
    }
}

std::pmr::string to_json(const Value& value) {
    std::pmr::string out(temp());
    write_json(out, value);
    return out;
}

std::pmr::string envelope_json(const Value& result, std::string_view error) {
    std::pmr::string out(temp());
    // A non-empty error wins and the result is dropped; an empty error means success, even when
    // the result is nil.
    if (!error.empty()) {
        out.append("{\"ok\":false,\"error\":");
        write_json_string(out, error);
    } else {
        out.append("{\"ok\":true,\"result\":");
        write_json(out, result);
    }
    out.push_back('}');
    return out;
}

} // namespace api
