// Fixtures the memory page tests make at run time: solid pictures of a given size (libvips, with
// any stored colour under any alpha), PDFs with real text and pages of text rendered for the
// recogniser (cairo, DejaVu), and what a written PDF holds (qpdf).
#pragma once

#include <cairo-pdf.h>
#include <cairo.h>
#include <vips/vips.h>

#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace memory_pages_test {

namespace fs = std::filesystem;

// A PNG (or, with suffix ".jpg", a JPEG) of one colour, RGBA when `alpha` is below 255 or `rgba`.
inline std::string picture(int width, int height, std::array<unsigned char, 4> rgba = {90, 140, 200, 255},
                           const char* suffix = ".png") {
    static const bool ready = VIPS_INIT("dozezaviv-tests") == 0;
    if (!ready) return {};
    const int bands = rgba[3] == 255 ? 3 : 4;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * bands);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = rgba[i % static_cast<std::size_t>(bands)];
    VipsImage* image = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height, bands,
                                                       VIPS_FORMAT_UCHAR);
    VipsImage* tagged = nullptr;
    vips_copy(image, &tagged, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
    void* data = nullptr;
    size_t length = 0;
    std::string out;
    if (vips_image_write_to_buffer(tagged, suffix, &data, &length, nullptr) == 0) {
        out.assign(static_cast<const char*>(data), length);
        g_free(data);
    }
    g_object_unref(tagged);
    g_object_unref(image);
    return out;
}

struct Decoded {
    int width = 0;
    int height = 0;
    int bands = 0;
    std::string loader;
    std::array<double, 3> centre{};
};
inline Decoded decode(const std::string& bytes) {
    Decoded out;
    VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
    if (image == nullptr) return out;
    out.width = image->Xsize;
    out.height = image->Ysize;
    out.bands = image->Bands;
    const char* loader = nullptr;
    if (vips_image_get_string(image, "vips-loader", &loader) == 0 && loader) out.loader = loader;
    double* values = nullptr;
    int n = 0;
    if (vips_getpoint(image, &values, &n, out.width / 2, out.height / 2, nullptr) == 0) {
        for (int i = 0; i < 3 && i < n; ++i) out.centre[static_cast<std::size_t>(i)] = values[i];
        g_free(values);
    }
    g_object_unref(image);
    return out;
}

// A PDF of `pages` A5 pages; page n says "Page<n> marker" and then `words` more words.
inline void text_pdf(const fs::path& path, int pages, int words = 50) {
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 420, 595);
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 10);
    for (int page = 1; page <= pages; ++page) {
        cairo_move_to(cr, 30, 40);
        cairo_show_text(cr, ("Page" + std::to_string(page) + " marker").c_str());
        for (int w = 0; w < words; ++w) {
            cairo_move_to(cr, 30 + (w % 6) * 60, 60 + (w / 6) * 14);
            cairo_show_text(cr, ("word" + std::to_string(w)).c_str());
        }
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// A white page `width` x `height` pixels with `lines` of black DejaVu text at `font_px`.
inline void text_page_png(const fs::path& path, int width, int height, const std::vector<std::string>& lines,
                          double font_px) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, font_px);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        cairo_move_to(cr, font_px * 4, font_px * 5 + static_cast<double>(i) * font_px * 2);
        cairo_show_text(cr, lines[i].c_str());
    }
    cairo_surface_write_to_png(surface, path.c_str());
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

struct PdfPageBox {
    double width = 0;
    double height = 0;
};
// The pages of a PDF with their MediaBox sizes in points; empty when it does not load.
inline std::vector<PdfPageBox> pdf_pages(const fs::path& path) {
    std::vector<PdfPageBox> boxes;
    try {
        QPDF pdf;
        pdf.processFile(path.c_str());
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            QPDFObjectHandle box = page.getObjectHandle().getKey("/MediaBox");
            boxes.push_back({box.getArrayItem(2).getNumericValue(), box.getArrayItem(3).getNumericValue()});
        }
    } catch (const std::exception&) {
        return {};
    }
    return boxes;
}

}  // namespace memory_pages_test
