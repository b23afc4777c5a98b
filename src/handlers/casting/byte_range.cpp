// Reading one Range header.
#include "handlers/casting/byte_range.h"

#include <charconv>
#include <optional>

namespace handlers::casting {
namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Digits only, no sign, no blanks; none when empty or too large.
std::optional<std::uint64_t> number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

ByteRange resolve_byte_range(std::string_view header, std::uint64_t size) {
    constexpr std::string_view kUnit = "bytes=";
    header = trim(header);
    if (!header.starts_with(kUnit)) return {};
    const std::string_view range_text = trim(header.substr(kUnit.size()));
    if (range_text.find(',') != std::string_view::npos) return {};
    const std::size_t dash = range_text.find('-');
    if (dash == std::string_view::npos) return {};
    const std::string_view first_text = trim(range_text.substr(0, dash));
    const std::string_view last_text = trim(range_text.substr(dash + 1));

    if (first_text.empty()) {
        const std::optional<std::uint64_t> suffix = number(last_text);
        if (!suffix) return {};
        if (*suffix == 0 || size == 0) return {.kind = ByteRange::Kind::unsatisfiable};
        const std::uint64_t length = *suffix < size ? *suffix : size;
        return {.kind = ByteRange::Kind::part, .first = size - length, .last = size - 1};
    }
    const std::optional<std::uint64_t> first = number(first_text);
    if (!first) return {};
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!last_text.empty()) {
        const std::optional<std::uint64_t> given = number(last_text);
        if (!given || *given < *first) return {};
        if (*given < last) last = *given;
    }
    if (*first >= size) return {.kind = ByteRange::Kind::unsatisfiable};
    return {.kind = ByteRange::Kind::part, .first = *first, .last = last};
}

}  // namespace handlers::casting
