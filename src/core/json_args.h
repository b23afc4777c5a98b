// Reading command arguments and record fields from JSON by C++ type, with the texts a refused
// value is reported with: "invalid type: {found}, expected {expected}" for a value of the wrong
// JSON type, "invalid value: {found}, expected {expected}" for a number out of range, and
// "missing field `{field}`" for a record field that is absent.
//
// The types read: std::string, bool, every integer width (written without fraction or exponent,
// range checked), float and double (any number), bytes as std::vector<uint8_t> (an array of
// integers 0..255), std::vector<T>, std::unordered_map<std::string, core::Json> (an object),
// core::Json (anything), std::optional<T> (null gives no value), and records: a type with a
// field table (json_record.h), or one with `static core::Result<T> from_json(const core::Json&)`.
//
// The work is done by the non-template functions below; the templates only pick one.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/result.h"

namespace core {

using JsonObject = std::unordered_map<std::string, core::Json>;

// --- Texts ----------------------------------------------------------------------------------

// What a value is, for {found}: null, boolean `true`, integer `5`, floating point `2.5`,
// string "abc", sequence, map.
std::string found_text(const core::Json& value);
std::string invalid_type(const core::Json& found, std::string_view expected);
std::string invalid_value(const core::Json& found, std::string_view expected);

// --- Readers of one value; the error is the detail ------------------------------------------

core::Result<std::string> read_text(const core::Json& value);
core::Result<bool> read_bool(const core::Json& value);
core::Result<int64_t> read_signed(const core::Json& value, int64_t min, int64_t max, std::string_view type);
core::Result<uint64_t> read_unsigned(const core::Json& value, uint64_t max, std::string_view type);
core::Result<double> read_number(const core::Json& value, std::string_view type);
core::Result<float> read_float32(const core::Json& value);
core::Result<std::vector<uint8_t>> read_bytes(const core::Json& value);
core::Result<JsonObject> read_object(const core::Json& value);
// Succeeds for an array; a list reader then reads its elements.
core::Result<void> expect_sequence(const core::Json& value);

// Records with a field table (json_record.h) declare it as `json_fields(core::RecordTag<T>)`
// beside the record, where argument-dependent lookup finds it; read_record is defined there.
template <class T>
struct RecordTag {};
template <class T>
core::Result<T> read_record(const core::Json& json);

namespace detail {

template <class T>
inline constexpr bool kDependentFalse = false;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
concept Record = requires(const core::Json& json) {
    { T::from_json(json) } -> std::same_as<core::Result<T>>;
};

template <class T>
concept TabledRecord = requires { json_fields(RecordTag<T>{}); };

// The word for an integer width in texts: int8 ... uint64.
template <class Int>
constexpr std::string_view integer_type_name() {
    constexpr bool is_signed = std::is_signed_v<Int>;
    switch (sizeof(Int)) {
        case 1: return is_signed ? "int8" : "uint8";
        case 2: return is_signed ? "int16" : "uint16";
        case 4: return is_signed ? "int32" : "uint32";
        default: return is_signed ? "int64" : "uint64";
    }
}

}  // namespace detail

template <class T>
inline constexpr bool kIsOptional = detail::IsOptional<T>::value;

// Reads `value` as T; the error is the detail text.
template <class T>
core::Result<T> read_json_value(const core::Json& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return read_text(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        return read_bool(value);
    } else if constexpr (std::is_integral_v<T>) {
        if constexpr (std::is_signed_v<T>) {
            const core::Result<int64_t> wide = read_signed(value, std::numeric_limits<T>::min(),
                                                           std::numeric_limits<T>::max(), detail::integer_type_name<T>());
            if (!wide) return core::fail(wide.error());
            return static_cast<T>(*wide);
        } else {
            const core::Result<uint64_t> wide =
                read_unsigned(value, std::numeric_limits<T>::max(), detail::integer_type_name<T>());
            if (!wide) return core::fail(wide.error());
            return static_cast<T>(*wide);
        }
    } else if constexpr (std::is_same_v<T, float>) {
        return read_float32(value);
    } else if constexpr (std::is_same_v<T, double>) {
        return read_number(value, "float64");
    } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
        return read_bytes(value);
    } else if constexpr (std::is_same_v<T, core::Json>) {
        return value;
    } else if constexpr (std::is_same_v<T, JsonObject>) {
        return read_object(value);
    } else if constexpr (kIsOptional<T>) {
        if (value.is_null()) return T{};
        core::Result<typename T::value_type> inner = read_json_value<typename T::value_type>(value);
        if (!inner) return core::fail(std::move(inner.error()));
        return T(std::move(*inner));
    } else if constexpr (detail::IsVector<T>::value) {
        if (core::Result<void> is_sequence = expect_sequence(value); !is_sequence) return core::fail(is_sequence.error());
        T out;
        out.reserve(value.size());
        for (const core::Json& element : value) {
            core::Result<typename T::value_type> item = read_json_value<typename T::value_type>(element);
            if (!item) return core::fail(std::move(item.error()));
            out.push_back(std::move(*item));
        }
        return out;
    } else if constexpr (detail::Record<T>) {
        return T::from_json(value);
    } else if constexpr (detail::TabledRecord<T>) {
        return read_record<T>(value);
    } else {
        static_assert(detail::kDependentFalse<T>, "no JSON reader for this type: give the record a field table");
    }
}

// Reads a record's fields in declaration order; the first failure is kept and later fields are
// skipped. A required field that is absent fails with "missing field `{field}`"; an optional one
// (std::optional<T>) that is absent or null gives no value.
//
//   static core::Result<LlmAccess> from_json(const core::Json& json) {
//       RecordReader reader(json, "LlmAccess");
//       LlmAccess out;
//       reader.field("api_key", out.api_key).field("model", out.model).field("base_url", out.base_url);
//       return reader.finish(std::move(out));
//   }
class RecordReader {
public:
    // A value that is not an object fails with "invalid type: {found}, expected struct {record}".
    RecordReader(const core::Json& json, std::string_view record_name);
    // Also takes the array form of a record: exactly `member_count` values, read in the order the
    // fields are asked for ("invalid length {n}, expected struct {record} with {count} elements").
    RecordReader(const core::Json& json, std::string_view record_name, std::size_t member_count);

    // A field whose value cannot be read fails with "{cause} (field `{field}` of {record})".
    RecordReader& name_fields_in_errors() {
        name_fields_ = true;
        return *this;
    }

    template <class T>
    RecordReader& field(std::string_view name, T& out) {
        return field(name, out, read_json_value<T>);
    }

    // The same with the value read by `read` (a member kept in another form than its JSON value).
    template <class T, class Read>
    RecordReader& field(std::string_view name, T& out, const Read& read_value) {
        const core::Json* value = lookup(name, kIsOptional<T>);
        if (value == nullptr) {
            if constexpr (kIsOptional<T>) {
                if (ok()) out = T{};
            }
            return *this;
        }
        core::Result<T> read = read_value(*value);
        if (read) {
            out = std::move(*read);
        } else {
            fail_with(name, std::move(read.error()));
        }
        return *this;
    }

    bool ok() const { return !error_; }
    const std::optional<std::string>& error() const { return error_; }

    template <class T>
    core::Result<T> finish(T value) {
        if (error_) return core::fail(*error_);
        return value;
    }

private:
    // The field's value, or null when there is nothing to read (an earlier failure, a missing
    // field, or an optional field that is absent or null).
    const core::Json* lookup(std::string_view name, bool optional);
    void fail_with(std::string_view field, std::string text);

    const core::Json* object_ = nullptr;
    const core::Json* array_ = nullptr;
    std::size_t next_ = 0;  // the array member the next field reads
    std::string record_;
    bool name_fields_ = false;
    std::optional<std::string> error_;
};

}  // namespace core
