// The non-template readers and texts of json_args.h.
#include "core/json_args.h"

namespace core {

std::string found_text(const core::Json& value) {
    switch (value.type()) {
        case core::Json::value_t::boolean:
        case core::Json::value_t::number_integer:
        case core::Json::value_t::number_unsigned:
        case core::Json::value_t::number_float:
            return core::json_type_name(value) + " `" + value.dump() + "`";
        case core::Json::value_t::string:
            return "string " + value.dump(-1, ' ', false, core::Json::error_handler_t::replace);
        default:
            return core::json_type_name(value);
    }
}

std::string invalid_type(const core::Json& found, std::string_view expected) {
    return "invalid type: " + found_text(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const core::Json& found, std::string_view expected) {
    return "invalid value: " + found_text(found) + ", expected " + std::string(expected);
}

core::Result<std::string> read_text(const core::Json& value) {
    if (!value.is_string()) return core::fail(invalid_type(value, "a string"));
    return value.get<std::string>();
}

core::Result<bool> read_bool(const core::Json& value) {
    if (!value.is_boolean()) return core::fail(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

core::Result<int64_t> read_signed(const core::Json& value, int64_t min, int64_t max, std::string_view type) {
    // Integers only: 2.0 and 1e3 are written as floating point and refused as a type mismatch.
    if (!value.is_number_integer()) return core::fail(invalid_type(value, type));
    const std::optional<int64_t> wide = core::json_as_i64(value);
    if (!wide || *wide < min || *wide > max) return core::fail(invalid_value(value, type));
    return *wide;
}

core::Result<uint64_t> read_unsigned(const core::Json& value, uint64_t max, std::string_view type) {
    if (!value.is_number_integer()) return core::fail(invalid_type(value, type));
    const std::optional<uint64_t> wide = core::json_as_u64(value);
    if (!wide || *wide > max) return core::fail(invalid_value(value, type));
    return *wide;
}

core::Result<double> read_number(const core::Json& value, std::string_view type) {
    const std::optional<double> number = core::json_as_f64(value);
    if (!number) return core::fail(invalid_type(value, type));
    return *number;
}

core::Result<float> read_float32(const core::Json& value) {
    const core::Result<double> number = read_number(value, "float32");
    if (!number) return core::fail(number.error());
    // The nearest float; beyond float's range that is an infinity.
    constexpr double kMax = std::numeric_limits<float>::max();
    if (*number > kMax) return std::numeric_limits<float>::infinity();
    if (*number < -kMax) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(*number);
}

core::Result<std::vector<uint8_t>> read_bytes(const core::Json& value) {
    if (!value.is_array()) return core::fail(invalid_type(value, "a sequence of bytes"));
    std::vector<uint8_t> bytes;
    bytes.reserve(value.size());
    for (const core::Json& element : value) {
        core::Result<uint64_t> byte = read_unsigned(element, 255, "a byte from 0 to 255");
        if (!byte) return core::fail(std::move(byte.error()));
        bytes.push_back(static_cast<uint8_t>(*byte));
    }
    return bytes;
}

core::Result<JsonObject> read_object(const core::Json& value) {
    if (!value.is_object()) return core::fail(invalid_type(value, "a map"));
    JsonObject members;
    members.reserve(value.size());
    for (const auto& [name, member] : value.items()) members.emplace(name, member);
    return members;
}

core::Result<void> expect_sequence(const core::Json& value) {
    if (!value.is_array()) return core::fail(invalid_type(value, "a sequence"));
    return {};
}

RecordReader::RecordReader(const core::Json& json, std::string_view record_name) : record_(record_name) {
    if (json.is_object()) {
        object_ = &json;
    } else {
        error_ = invalid_type(json, "struct " + std::string(record_name));
    }
}

RecordReader::RecordReader(const core::Json& json, std::string_view record_name, std::size_t member_count)
    : record_(record_name) {
    if (json.is_object()) {
        object_ = &json;
    } else if (json.is_array()) {
        array_ = &json;
        if (json.size() != member_count) {
            error_ = "invalid length " + std::to_string(json.size()) + ", expected struct " + record_ + " with " +
                     std::to_string(member_count) + " elements";
        }
    } else {
        error_ = invalid_type(json, "struct " + record_);
    }
}

const core::Json* RecordReader::lookup(std::string_view name, bool optional) {
    const std::size_t index = next_++;
    if (error_) return nullptr;
    if (array_ != nullptr) {
        const core::Json* value = &(*array_)[index];
        return optional && value->is_null() ? nullptr : value;
    }
    const auto it = object_->find(std::string(name));
    if (it == object_->end()) {
        if (!optional) error_ = "missing field `" + std::string(name) + "`";
        return nullptr;
    }
    if (optional && it->is_null()) return nullptr;
    return &*it;
}

void RecordReader::fail_with(std::string_view field, std::string text) {
    if (name_fields_) text += " (field `" + std::string(field) + "` of " + record_ + ")";
    error_ = std::move(text);
}

}  // namespace core
