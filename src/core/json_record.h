// Field tables for the records that travel as JSON (files, the backend, events): a record names
// each member once, with its key, and read_record / write_record do both directions from that
// one table, so a key can never be spelled differently on the way in and on the way out.
//
//   struct Exam { std::string id; std::string title; std::optional<std::string> published_at; };
//   constexpr auto json_fields(core::RecordTag<Exam>) {      // beside the record, in its namespace
//       return core::json_table("Exam", core::json_field("id", &Exam::id), core::json_field("title", &Exam::title),
//                               core::json_field("published_at", &Exam::published_at, core::WhenAbsent::Omit));
//   }
//   core::Result<Exam> exam = core::read_record<Exam>(json);  // {"id", "title"[, "published_at"]}
//   core::Json out = core::write_record(*exam);                 // keys in table order
//
// Reading goes through core::RecordReader field by field in table order, so the rules and texts
// are json_args.h's: a required member that is absent fails with "missing field `{key}`", an
// std::optional one that is absent or null gives no value, a value of the wrong type fails with
// "invalid type: {found}, expected {expected}", the first failure wins and unknown keys are
// ignored; a member marked kKeepWhenAbsent is left as it is when absent or null. RecordForm adds
// the array form (every member's value in table order) and field names in errors ("{cause}
// (field `{key}` of {record})").
//
// Writing gives an object with the keys in table order; an absent optional is null or left out
// (WhenAbsent), a nested record with a table of its own is written by it, a list element by
// element. A JsonCodec reads and writes a member kept in another form than its JSON value.
//
// Include this only in the .cpp that holds a table; headers keep their records plain.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/json_args.h"
#include "core/result.h"

namespace core {

// How a field whose std::optional member holds no value is written.
enum class WhenAbsent {
    Null,  // its key with null
    Omit,  // no key at all
};

// Reads and writes a member whose C++ form is not its JSON form (an instant kept as a time point
// and written as text). A failed read is reported like any other field's.
template <class T>
struct JsonCodec {
    core::Result<T> (*read)(const core::Json&);
    core::Json (*write)(const T&);
};

// A member read and written by the rules of its type.
struct PlainValue {};

// A member that an absent or null value leaves as it is: at its default (a flag that is false
// unless given), or, when a second key names the same member, at what an earlier key gave, so
// the later key wins when both are present. Written like any other member (an absent optional as
// null), under every key that names it.
struct KeepWhenAbsent {};
inline constexpr KeepWhenAbsent kKeepWhenAbsent{};

template <class R, class T, class Codec = PlainValue>
struct JsonField {
    std::string_view key;
    T R::*member;
    WhenAbsent absent = WhenAbsent::Null;
    Codec codec{};
};

template <class R, class T>
constexpr JsonField<R, T> json_field(std::string_view key, T R::*member, WhenAbsent absent = WhenAbsent::Null) {
    return JsonField<R, T>{key, member, absent, {}};
}

template <class R, class T>
constexpr JsonField<R, T, JsonCodec<T>> json_field(std::string_view key, T R::*member, JsonCodec<T> codec) {
    return JsonField<R, T, JsonCodec<T>>{key, member, WhenAbsent::Null, codec};
}

template <class R, class T>
constexpr JsonField<R, T, KeepWhenAbsent> json_field(std::string_view key, T R::*member, KeepWhenAbsent keep) {
    return JsonField<R, T, KeepWhenAbsent>{key, member, WhenAbsent::Null, keep};
}

// What a record accepts beside an object, and how its failures read.
struct RecordForm {
    bool array_form = false;   // also an array of exactly every member's value, in table order
    bool name_fields = false;  // a field that cannot be read is named with its record
};

template <class... Fields>
struct JsonTable {
    std::string_view name;  // the record's name in texts ("expected struct {name}")
    RecordForm form;
    std::tuple<Fields...> fields;
};

template <class... Fields>
constexpr JsonTable<Fields...> json_table(std::string_view name, RecordForm form, Fields... fields) {
    return JsonTable<Fields...>{name, form, std::tuple<Fields...>{fields...}};
}

template <class... Fields>
constexpr JsonTable<Fields...> json_table(std::string_view name, Fields... fields) {
    return JsonTable<Fields...>{name, RecordForm{}, std::tuple<Fields...>{fields...}};
}

template <class T>
core::Json write_record(const T& record);

namespace detail {

template <class T>
concept FreeToJson = requires(const T& value) {
    { to_json(value) } -> std::same_as<core::Json>;
};

template <class T>
concept MemberToJson = requires(const T& value) {
    { value.to_json() } -> std::same_as<core::Json>;
};

// One member's JSON value.
template <class T>
core::Json json_value(const T& value) {
    if constexpr (TabledRecord<T>) {
        return write_record(value);
    } else if constexpr (kIsOptional<T>) {
        return value ? json_value(*value) : core::Json(nullptr);
    } else if constexpr (IsVector<T>::value && !std::is_same_v<T, std::vector<uint8_t>>) {
        core::Json out = core::Json::array();
        for (const auto& element : value) out.push_back(json_value(element));
        return out;
    } else if constexpr (FreeToJson<T>) {
        return to_json(value);
    } else if constexpr (MemberToJson<T>) {
        return value.to_json();
    } else {
        return core::Json(value);
    }
}

template <class R, class T, class Codec>
void read_field(RecordReader& reader, R& record, const JsonField<R, T, Codec>& f) {
    if constexpr (std::is_same_v<Codec, JsonCodec<T>>) {
        reader.field(f.key, record.*(f.member), f.codec.read);
    } else if constexpr (std::is_same_v<Codec, KeepWhenAbsent>) {
        if constexpr (kIsOptional<T>) {
            T given;
            reader.field(f.key, given);
            if (given) record.*(f.member) = std::move(given);
        } else {
            std::optional<T> given;
            reader.field(f.key, given);
            if (given) record.*(f.member) = std::move(*given);
        }
    } else {
        reader.field(f.key, record.*(f.member));
    }
}

template <class R, class T, class Codec>
void write_field(core::Json& out, const R& record, const JsonField<R, T, Codec>& f) {
    const T& value = record.*(f.member);
    if constexpr (std::is_same_v<Codec, JsonCodec<T>>) {
        out[std::string(f.key)] = f.codec.write(value);
    } else if constexpr (kIsOptional<T>) {
        if (value || f.absent == WhenAbsent::Null) out[std::string(f.key)] = json_value(value);
    } else {
        out[std::string(f.key)] = json_value(value);
    }
}

}  // namespace detail

// The record's table, as its json_fields declares it.
template <class T>
constexpr auto json_table_of() {
    return json_fields(RecordTag<T>{});
}

// Reads T from a JSON value through its table (see the top of this file for the rules).
template <class T>
core::Result<T> read_record(const core::Json& json) {
    constexpr auto table = json_table_of<T>();
    constexpr std::size_t kCount = std::tuple_size_v<decltype(table.fields)>;
    RecordReader reader = table.form.array_form ? RecordReader(json, table.name, kCount) : RecordReader(json, table.name);
    if (table.form.name_fields) reader.name_fields_in_errors();
    T out{};
    std::apply([&](const auto&... f) { (detail::read_field(reader, out, f), ...); }, table.fields);
    return reader.finish(std::move(out));
}

// Reads T from a whole JSON text; a key given twice anywhere is refused (parse_json_strict).
template <class T>
core::Result<T> parse_record(std::string_view text) {
    core::Result<core::Json> json = core::parse_json_strict(text);
    if (!json) return core::fail(std::move(json.error()));
    return read_record<T>(*json);
}

// T as a JSON object with its keys in table order.
template <class T>
core::Json write_record(const T& record) {
    constexpr auto table = json_table_of<T>();
    core::Json out = core::Json::object();
    std::apply([&](const auto&... f) { (detail::write_field(out, record, f), ...); }, table.fields);
    return out;
}

}  // namespace core
