/*
 * Checks, converts and trims byte strings by ASCII and UTF-8 rules alone, with no locale and no
 * shared state, so the functions can be called in any order and from several threads. Those that
 * change bytes return a string of their own, while the trimming functions and first_characters
 * return views into the caller's buffer, which must outlive the result. Percent-decoding can yield
 * arbitrary bytes, so a caller that needs text has to pass the result to is_valid_utf8 itself.
 */
#include "core/text.h"

namespace core {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The lead byte fixes the length, the first payload bits and the smallest code point that length
// may carry; each continuation byte then adds six bits. For C3 A9 the lead gives 3, and 3 * 64 +
// 0x29 is 0xE9, which is above the minimum 0x80.
bool is_valid_utf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        char32_t code = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // The minimum rejects overlong forms: C0 AF decodes to 0x2F, below 0x80. The upper bound
        // is needed because four bytes can reach past Unicode, as F4 90 80 80 gives 0x110000.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hex_value(text[i + 1]);
        const int lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, the slash. The output is not scanned again, so "%2541"
        // becomes "%41", and "+" stays a plus.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::string percent_encode(std::string_view text) {
    constexpr std::string_view kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, a byte such as 0xE9 would be negative and its shift would give a
        // bad index into kHex.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string_view trim_white_space(std::string_view text) {
    constexpr std::string_view kWhite = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(kWhite);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kWhite) - first + 1);
}

std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0U) == 0x80U) continue;  // a continuation byte
        // Tested only at a lead byte, so the last kept character retains its continuation bytes:
        // "éa" with a count of 1 stops at index 2.
        if (characters == count) return text.substr(0, i);
        ++characters;
    }
    return text;
}

std::string cut_secret(std::string text, std::string_view secret) {
    if (secret.empty()) return text;
    std::size_t at = text.find(secret);
    while (at != std::string::npos) {
        // A joined occurrence must span the cut, so stepping back one byte less than the secret's
        // length finds it. Cutting "abc" from "aabcbc" at 1 leaves "abc", which the search from 0
        // finds and removes too.
        text.erase(at, secret.size());
        // The removal may join two halves into a new occurrence that starts a little earlier.
        at = text.find(secret, at >= secret.size() ? at - (secret.size() - 1) : 0);
    }
    return text;
}

}  // namespace core
