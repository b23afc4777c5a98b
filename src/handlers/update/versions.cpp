#include "handlers/update/versions.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace handlers::update {
namespace {

std::optional<std::uint32_t> piece_number(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::vector<std::string_view> pieces_of(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const std::size_t dot = text.find('.');
        pieces.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return pieces;
        text.remove_prefix(dot + 1);
    }
}

}  // namespace

bool is_newer_version(std::string_view candidate, std::string_view current) {
    const auto numbers = [](std::string_view text) {
        std::vector<std::uint32_t> out;
        for (const std::string_view piece : pieces_of(text)) out.push_back(piece_number(piece).value_or(0));
        out.resize(std::max<std::size_t>(out.size(), 3), 0);
        return out;
    };
    const std::vector<std::uint32_t> a = numbers(candidate);
    const std::vector<std::uint32_t> b = numbers(current);
    for (std::size_t i = 0; i < 3; ++i) {
        if (a[i] != b[i]) return a[i] > b[i];
    }
    return false;
}

int compare_versions(std::string_view a, std::string_view b) {
    const auto numbers = [](std::string_view text) {
        std::vector<std::uint32_t> out;
        for (const std::string_view piece : pieces_of(text)) {
            if (const auto number = piece_number(piece)) out.push_back(*number);
        }
        return out;
    };
    std::vector<std::uint32_t> x = numbers(a);
    std::vector<std::uint32_t> y = numbers(b);
    const std::size_t length = std::max(x.size(), y.size());
    x.resize(length, 0);
    y.resize(length, 0);
    for (std::size_t i = 0; i < length; ++i) {
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    }
    return 0;
}

}  // namespace handlers::update
