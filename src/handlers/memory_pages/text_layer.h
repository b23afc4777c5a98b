// The words of recognised pages: the reading order of a page's lines, the page text, word counts,
// and the invisible text layer laid under a page image (Helvetica, WinAnsiEncoding, stacked from
// 6 mm below the top edge). Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace handlers::memory_pages {

// One recognised line: x is its left edge, top its top edge, both as fractions of the image with
// the origin at the lower-left corner (a larger top is higher on the page).
struct RecognizedLine {
    std::string text;
    double x = 0;
    double top = 0;
};

// Number of maximal runs of characters that are not Unicode white space.
std::size_t count_words(std::string_view text);

// The text without leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view text);

// The lines in reading order (a stable sort): a two-column page (at least 3 lines with x < 0.45,
// at least 3 with x > 0.5, together at least 80 % of the lines) reads the lines with x <= 0.5
// top down, then the others top down; any other page reads top down, equal tops left to right.
std::vector<RecognizedLine> reading_order(std::vector<RecognizedLine> lines);

// Each line (already in reading order) trimmed and followed by "\n"; lines empty after trimming
// are left out.
std::string page_text(const std::vector<RecognizedLine>& lines);

// The text in Windows code page 1252 as hexadecimal digits, taken from its UTF-16 code units;
// units the code page cannot hold are left out.
std::string cp1252_hex(std::string_view utf8);

// The distance between two baselines, in millimetres, for `lines` lines on a page `height_mm`
// tall: min(max(H - 10, 1) / max(m, 1), 3.6), in single precision.
float line_pitch_mm(float height_mm, std::size_t lines);

// The PDF operators of the invisible layer for a page of `height_mm` carrying `text` ("3 Tr", then
// per non-empty line BT, /F1 9 Tf, Td at x 5 mm and its baseline, the hexadecimal Tj, ET, and
// "0 Tr"); empty when the text is empty after trimming.
std::string text_layer_ops(std::string_view text, float height_mm);

}  // namespace handlers::memory_pages
