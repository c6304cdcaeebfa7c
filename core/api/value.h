#pragma once
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

// The values that editor API operations take and return, their JSON text and the reply envelope.
// A value never owns what it points to: strings, lists and field arrays borrow from whoever built
// them (a parsed document, a handler's temporary memory).
namespace api {

struct Value;
struct Field;

enum class Tag : uint8_t {
    Nil = 0,
    Bool = 1,
    Integer = 2,
    Float = 3,
    String = 4,
    Row = 5,
    Col = 6,
    List = 7,
    Object = 8,
};

struct Value {
    Tag tag = Tag::Nil;
    bool b = false;
    int64_t i = 0; // Integer, Row and Col
    double f = 0;
    std::string_view s;
    std::span<const Value> list;
    std::span<const Field> fields;

    static Value nil() { return {}; }
    static Value boolean(bool v) {
        return with(Tag::Bool, [&](Value& x) { x.b = v; });
    }
    static Value integer(int64_t v) {
        return with(Tag::Integer, [&](Value& x) { x.i = v; });
    }
    static Value number(double v) {
        return with(Tag::Float, [&](Value& x) { x.f = v; });
    }
    static Value string(std::string_view v) {
        return with(Tag::String, [&](Value& x) { x.s = v; });
    }
    static Value row(int64_t v) {
        return with(Tag::Row, [&](Value& x) { x.i = v; });
    }
    static Value col(int64_t v) {
        return with(Tag::Col, [&](Value& x) { x.i = v; });
    }
    static Value of_list(std::span<const Value> v) {
        return with(Tag::List, [&](Value& x) { x.list = v; });
    }
    static Value object(std::span<const Field> v) {
        return with(Tag::Object, [&](Value& x) { x.fields = v; });
    }
    bool is_nil() const { return tag == Tag::Nil; }

  private:
    template <class F> static Value with(Tag t, F&& set) {
        Value v;
        v.tag = t;
        set(v);
        return v;
    }
};

struct Field {
    std::string_view key;
    Value value;
};

// The first field with that key, or nullptr.
const Field* find_field(std::span<const Field> fields, std::string_view key);

// The calling thread's temporary memory, where every value, array and text below is built.
std::pmr::memory_resource* temp();
// A copy of the text in temporary memory.
std::string_view temp_copy(std::string_view text);
// Room for n values or fields in temporary memory.
std::span<Value> temp_values(size_t n);
std::span<Field> temp_fields(size_t n);

Value value_from_json(const boost::json::value& node);
std::span<const Field> fields_from_json(const boost::json::object& object);

// The builder is any std::pmr::string; it grows as needed.
void write_json_string(std::pmr::string& out, std::string_view text);
void write_json(std::pmr::string& out, const Value& value);
// The shortest decimal text that reads back to the same double (null for NaN and infinities).
void write_json_number(std::pmr::string& out, double value);
std::pmr::string to_json(const Value& value);
std::pmr::string envelope_json(const Value& result, std::string_view error);

} // namespace api
