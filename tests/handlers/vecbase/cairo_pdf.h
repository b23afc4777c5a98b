// PDF fixtures drawn with cairo: pages of text lines (in a sans font, so the PDF carries real
// text that poppler reads back) and an optional outline whose entries lead to a page number or to a
// named destination.
#pragma once

#include <cairo-pdf.h>
#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testpdf {

struct Bookmark {
    std::string title;
    int page = 1;      // 1-based
    int parent = 0;    // 0: top level; else the 1-based position of an earlier entry
    bool named = false;  // lead there through a named destination instead of a page number
};

inline void write_pdf(const std::filesystem::path& file, const std::vector<std::vector<std::string>>& pages,
                      const std::vector<Bookmark>& outline = {}) {
    cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), 595, 842);
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 9);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        for (std::size_t o = 0; o < outline.size(); ++o) {
            if (!outline[o].named || outline[o].page != static_cast<int>(p + 1)) continue;
            const std::string attributes = "name='dest" + std::to_string(o) + "' x=0 y=0";
            cairo_tag_begin(cr, CAIRO_TAG_DEST, attributes.c_str());
            cairo_tag_end(cr, CAIRO_TAG_DEST);
        }
        double y = 20;
        for (const std::string& line : pages[p]) {
            cairo_move_to(cr, 20, y);
            cairo_show_text(cr, line.c_str());
            y += 11;
        }
        cairo_show_page(cr);
    }
    std::vector<int> ids;
    for (std::size_t o = 0; o < outline.size(); ++o) {
        const Bookmark& entry = outline[o];
        const int parent = entry.parent == 0 ? CAIRO_PDF_OUTLINE_ROOT : ids[static_cast<std::size_t>(entry.parent - 1)];
        const std::string link =
            entry.named ? "dest='dest" + std::to_string(o) + "'" : "page=" + std::to_string(entry.page);
        ids.push_back(cairo_pdf_surface_add_outline(surface, parent, entry.title.c_str(), link.c_str(),
                                                    CAIRO_PDF_OUTLINE_FLAG_OPEN));
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
}

// Word i of the fixtures' text: a word the stand-in model's small vocabulary knows, chosen by a
// hash of i, so that chunks of different words embed differently.
inline std::string fixture_word(std::size_t i) {
    static const char* const words[] = {"hello", "world", "the", "cafe", "naive", "resume", "play", "ok",  "to",
                                        "be",    "or",    "not", "is",   "it",    "on",     "in",   "of",  "and",
                                        "for",   "new",   "day", "good", "time",  "we",     "you",  "he",  "she",
                                        "they",  "one",   "two", "three", "four", "five",   "six",  "seven", "eight"};
    std::uint64_t h = (i + 1) * 0x9E3779B97F4A7C15ULL;
    h ^= h >> 29;
    return words[h % (sizeof(words) / sizeof(words[0]))];
}

// The fixture words [first, end) joined with single spaces.
inline std::string fixture_words(std::size_t first, std::size_t end) {
    std::string out;
    for (std::size_t i = first; i < end; ++i) {
        if (i > first) out += ' ';
        out += fixture_word(i);
    }
    return out;
}

// `count` fixture words, twelve to a line and sixty lines to a page.
inline std::vector<std::vector<std::string>> word_pages(std::size_t count) {
    std::vector<std::vector<std::string>> pages(1);
    std::string line;
    for (std::size_t i = 0; i < count; ++i) {
        if (!line.empty()) line += ' ';
        line += fixture_word(i);
        if ((i + 1) % 12 == 0 || i + 1 == count) {
            if (pages.back().size() == 60) pages.emplace_back();
            pages.back().push_back(line);
            line.clear();
        }
    }
    return pages;
}

}  // namespace testpdf
