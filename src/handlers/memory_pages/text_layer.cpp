// The recognised text of a page and its invisible layer.
#include "handlers/memory_pages/text_layer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>

namespace handlers::memory_pages {

namespace {

// Decodes one UTF-8 character at `at`; a broken sequence reads as U+FFFD over one byte.
char32_t next_char(std::string_view text, std::size_t& at) {
    // A broken sequence moves on by a single byte, so the bytes after it are decoded again on
    // their own: E2 82 41 gives U+FFFD for E2, U+FFFD for the stray 82, then "A". Each path
    // advances `at`, which is what lets the callers' loops end.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    int extra = 0;
    char32_t value = 0;
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        value = lead & 0x07;
    } else {
        ++at;
        return 0xFFFD;
    }
    // The last byte needed is at + extra, so the sequence is cut off when that index reaches the
    // size: three bytes expected at 5 in a text of 7 would need index 7.
    if (at + static_cast<std::size_t>(extra) >= text.size()) {
        ++at;
        return 0xFFFD;
    }
    for (int i = 1; i <= extra; ++i) {
        const unsigned char c = byte(at + static_cast<std::size_t>(i));
        if ((c & 0xC0) != 0x80) {
            ++at;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: E2 82 AC starts at 2, becomes 130, then 8364,
        // which is U+20AC.
        value = (value << 6) | (c & 0x3F);
    }
    at += static_cast<std::size_t>(extra) + 1;
    return value;
}

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Code page 1252's bytes 0x80 to 0x9F; 0 marks the five it leaves undefined.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Returns -1 for a unit without a byte, which includes U+0080 to U+009F themselves. U+2019 sits at
// index 18 of the table and so becomes 0x92.
int cp1252_byte(char16_t unit) {
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return unit;
    for (int i = 0; i < 32; ++i) {
        if (kHighControls[i] != 0 && kHighControls[i] == unit) return 0x80 + i;
    }
    return -1;
}

// PDF numbers have no exponent form, hence "%.5f". The decimal point stops the zero stripping, so
// 100.00000 becomes "100" and keeps its own zeros.
std::string fixed(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.5f", value);
    std::string out(text);
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
    return out;
}

}  // namespace

// A word is counted on the step from space to non-space, so "a  b" gives 2. Broken bytes decode to
// U+FFFD, which is not a space, and so count as part of a word.
std::size_t count_words(std::string_view text) {
    std::size_t words = 0;
    bool in_word = false;
    for (std::size_t at = 0; at < text.size();) {
        const bool space = is_space(next_char(text, at));
        if (!space && !in_word) ++words;
        in_word = !space;
    }
    return words;
}

// The result is a view into the caller's buffer and lives no longer than it. `first` equal to the
// size means nothing but space was found; `last` is taken after decoding, so a final multi-byte
// character is kept whole.
std::string_view trim_unicode(std::string_view text) {
    std::size_t first = text.size();
    std::size_t last = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        if (!is_space(next_char(text, at))) {
            if (first == text.size()) first = start;
            last = at;
        }
    }
    if (first == text.size()) return {};
    return text.substr(first, last - first);
}

std::vector<RecognizedLine> reading_order(std::vector<RecognizedLine> lines) {
    std::size_t left = 0, right = 0;
    for (const RecognizedLine& line : lines) {
        if (line.x < 0.45) ++left;
        if (line.x > 0.5) ++right;
    }
    // Whole-number form of the 80 % test: 4 left and 4 right of 10 lines give 80 >= 80, two
    // columns; 4 and 5 of 12 give 90 < 96, one column. Lines between 0.45 and 0.5 count for
    // neither side.
    const bool two_columns = left >= 3 && right >= 3 && 10 * (left + right) >= 8 * lines.size();
    // Comparisons with a value that is not a number are false both ways: the lines count as equal.
    if (two_columns) {
        std::stable_sort(lines.begin(), lines.end(), [](const RecognizedLine& a, const RecognizedLine& b) {
            const bool a_right = a.x > 0.5;
            const bool b_right = b.x > 0.5;
            if (a_right != b_right) return !a_right;
            return a.top > b.top;
        });
    } else {
        std::stable_sort(lines.begin(), lines.end(), [](const RecognizedLine& a, const RecognizedLine& b) {
            if (a.top > b.top) return true;
            if (b.top > a.top) return false;
            return a.x < b.x;
        });
    }
    return lines;
}

std::string page_text(const std::vector<RecognizedLine>& lines) {
    std::string text;
    for (const RecognizedLine& line : lines) {
        const std::string_view kept = trim_unicode(line.text);
        if (kept.empty()) continue;
        text.append(kept);
        text += '\n';
    }
    return text;
}

std::string cp1252_hex(std::string_view utf8) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    const auto put = [&](char16_t unit) {
        const int byte = cp1252_byte(unit);
        if (byte < 0) return;
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    };
    for (std::size_t at = 0; at < utf8.size();) {
        const char32_t c = next_char(utf8, at);
        // Must come before the narrowing cast, which would turn U+10041 into 0x0041 and write an
        // "A".
        if (c >= 0x10000) continue;  // a surrogate pair: neither half is in the code page
        put(static_cast<char16_t>(c));
    }
    return hex;
}

// On a 297 mm page 50 lines would get 5.74 mm and are held to 3.6, while 100 lines get 2.87. The
// inner maximums keep the result positive and avoid a division by zero.
float line_pitch_mm(float height_mm, std::size_t lines) {
    const float room = std::max(height_mm - 10.0f, 1.0f);
    const float per_line = room / static_cast<float>(std::max<std::size_t>(lines, 1));
    return std::min(per_line, 3.6f);
}

std::string text_layer_ops(std::string_view text, float height_mm) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // `start` may equal the size, where substr still gives an empty view; the step to end + 1 then
    // ends the loop.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = trim_unicode(text.substr(start, end - start));
        if (!line.empty()) lines.push_back(line);
        start = end + 1;
    }
    if (lines.empty()) return {};
    const float first = height_mm - 6.0f;
    const float pitch = line_pitch_mm(height_mm, lines.size());
    std::string ops = "3 Tr\n";
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const float y_mm = first - static_cast<float>(k) * pitch;
        // BT resets the text position, so every Td counts from the page origin. 2.834646 is points
        // per millimetre: the first baseline of a 297 mm page is 291 mm, written as 824.88199.
        ops += "BT\n/F1 9 Tf\n14.17323 " + fixed(static_cast<double>(y_mm) * 2.834646) + " Td\n<" +
               cp1252_hex(lines[k]) + "> Tj\nET\n";
    }
    // The rendering mode outlives ET, so without this reset later text on the page would be
    // invisible too.
    ops += "0 Tr\n";
    return ops;
}

}  // namespace handlers::memory_pages
