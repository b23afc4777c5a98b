// Checking a text against what the row reader makes of a column's declared type.
#include "db/column_values.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include "db/timestamp.h"

namespace db {
namespace {

std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

bool is_time_type(std::string_view declared) {
    const std::string type = upper(declared);
    return type == "TIMESTAMP" || type == "DATETIME" || type == "DATE";
}

// SQLite gives a column integer affinity when its declared type contains "INT".
bool is_integer_type(std::string_view declared) { return upper(declared).find("INT") != std::string::npos; }

// The whole number `text` writes, when it is one in 64 bits (an optional sign and digits only).
std::optional<std::int64_t> integer_of(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // from_chars takes a leading "-" but not "+"; the digits alone decide the range but for -2^63.
    std::int64_t value = 0;
    const std::string_view number = text.front() == '+' ? digits : text;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

}  // namespace

core::Result<std::vector<std::pair<std::string, std::string>>> declared_column_types(Connection& conn,
                                                                                     std::string_view table) {
    // table_info takes the name as a bound value (a table-valued function), never as SQL text.
    auto info = conn.prepare("SELECT name, type FROM pragma_table_info(?1) ORDER BY cid");
    if (!info) return core::fail(info.error());
    if (auto bound = info->bind_text(1, table); !bound) return core::fail(bound.error());
    std::vector<std::pair<std::string, std::string>> columns;
    while (true) {
        auto row = info->step();
        if (!row) return core::fail(row.error());
        if (!*row) break;
        columns.emplace_back(info->column_text(0), info->column_text(1));
    }
    if (columns.empty()) return core::fail("no such table: " + std::string(table));
    return columns;
}

core::Result<void> check_column_text(std::string_view column, std::string_view declared_type, std::string_view text,
                                     IntegerWidth width) {
    const auto invalid = [&](const std::string& cause) {
        return core::fail("Invalid value for " + std::string(column) + ": " + cause);
    };
    if (is_time_type(declared_type)) {
        if (auto parsed = parse_timestamp(text); !parsed) return invalid(parsed.error());
        return {};
    }
    if (width == IntegerWidth::Bits32) {
        const std::optional<std::int64_t> value = integer_of(text);
        if (!value) return invalid("not an integer: " + std::string(text));
        if (*value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max()) {
            return invalid("not a 32-bit integer: " + std::string(text));
        }
        return {};
    }
    if (is_integer_type(declared_type) && !integer_of(text)) {
        return invalid("not an integer: " + std::string(text));
    }
    return {};
}

}  // namespace db
