// The functions of the codecs module (libdozezaviv-codecs.so): picture work over libvips and PDF
// work over qpdf and poppler. Those libraries and the ones only they pull in (some thirty) would
// otherwise load before main on every start; the module keeps them out of the executable and is
// loaded on the first picture or PDF operation (handlers/codecs/codec_loader.h). This header is
// the whole interface between the two sides: plain types only, so it stays light.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace codecs {

// The table's layout; a module of another build with another layout is refused.
inline constexpr int kCodecTableVersion = 3;
// The module's one exported function: `const CodecTable* dozezaviv_codec_table()`.
inline constexpr const char* kCodecEntryPoint = "dozezaviv_codec_table";
inline constexpr const char* kCodecModuleFile = "libdozezaviv-codecs.so";

// One entry of a PDF's outline (bookmarks): its title as stored, its nesting depth (1 = top) and
// the 1-based number of the page it leads to (0 when it leads to no page of the document).
struct OutlineEntry {
    std::string title;
    unsigned level = 1;
    unsigned page = 0;
};

struct PictureSize {
    int width = 0;
    int height = 0;
};

// Raw 8-bit pixels, row by row, `bands` samples per pixel (3: RGB, 4: RGBA).
struct Pixels {
    int width = 0;
    int height = 0;
    int bands = 0;
    std::string data;
};

// A page image re-encoded for a page or a thumbnail: JPEG data and its size in pixels.
struct PageJpeg {
    std::string jpeg;
    int width = 0;
    int height = 0;
};

// One page of a packed PDF: the JPEG drawn over the whole page (width_pt x height_pt), after the
// content `before_image` (PDF operators that may use the font /F1, Helvetica with
// WinAnsiEncoding, which the document then carries once).
struct PdfImagePage {
    PageJpeg image;
    double width_pt = 0;
    double height_pt = 0;
    std::string before_image;
};

// A source PDF with only its pages first..last (1-based, inclusive) kept; `kept` is 0 when the
// range misses the document's `total` pages (and `pdf` is then empty).
struct SlicedPdf {
    std::string pdf;
    int kept = 0;
    int total = 0;
};

// One line of text found on a page: its left edge and its top edge as fractions of the image
// (x from the left, top from the bottom, so a larger top is higher on the page).
struct TextLine {
    std::string text;
    double x = 0;
    double top = 0;
};

// The texts of the failures are the ones image_codec.h and pdf_attachments.h document.
struct CodecTable {
    int version = kCodecTableVersion;
    // Decodes the picture fully (the first frame of an animation).
    core::Result<void> (*check_decodes)(const std::filesystem::path& file);
    // The picture scaled (Lanczos3) to what `fit` answers for its size, grey made colour, alpha
    // dropped, as JPEG of quality 85.
    core::Result<std::string> (*import_as_jpeg)(const std::filesystem::path& file, PictureSize (*fit)(PictureSize));
    // An 8-bit RGB or RGBA AVIF still picture as PNG.
    core::Result<std::string> (*avif_to_png)(std::string_view avif_bytes);
    core::Result<PictureSize> (*picture_size)(std::string_view bytes);
    core::Result<int> (*picture_bands)(std::string_view bytes);
    // Picture data of a still format decoded in full (the first frame of an animation) and encoded
    // as PNG keeping its bands and its 8- or 16-bit samples.
    core::Result<std::string> (*picture_to_png)(std::string_view bytes);
    // qpdf's lossless re-write.
    core::Result<std::string> (*rewrite_pdf_losslessly)(std::string_view pdf);
    // poppler's text with "[Page <n>]" markers, at most 60,000 bytes before the truncation note.
    core::Result<std::string> (*pdf_text_for_ai)(std::string_view pdf);
    // poppler's plain text of every page, one text per page in page order. Failures are the
    // cause alone: "the document could not be loaded", "the document is encrypted".
    core::Result<std::vector<std::string>> (*pdf_page_texts)(const std::filesystem::path& file);
    // qpdf's outline in document order (children after their parent), destinations resolved
    // through names as well; a document without an outline answers no entries.
    core::Result<std::vector<OutlineEntry>> (*pdf_outline)(const std::filesystem::path& file);

    // Encoded picture bytes (format told by their content) scaled to what `fit` answers for their
    // size and `limit` (Lanczos3), grey made colour, alpha dropped, as JPEG of `quality`. Fails
    // with "Decode page image failed: <cause>" or "JPEG encode failed: <cause>".
    core::Result<PageJpeg> (*page_jpeg)(std::string_view bytes, int limit, int quality,
                                        PictureSize (*fit)(PictureSize, int));
    // A PDF of these pages, each JPEG embedded unchanged (DCT), the title in the document
    // information. Fails with "Write PDF failed: <cause>".
    core::Result<std::string> (*pack_pdf)(const std::vector<PdfImagePage>& pages, std::string_view title);
    // The source with the pages outside first..last removed (all kept when `keep_all`),
    // unreachable objects dropped and uncompressed streams compressed. Fails with "Load source
    // PDF failed: <cause>" or `write_failure` followed by the cause.
    core::Result<SlicedPdf> (*slice_pdf)(const std::filesystem::path& source, int first, int last, bool keep_all,
                                         std::string_view write_failure);
    // poppler's plain text of every page. Fails with the cause.
    core::Result<std::string> (*pdf_plain_text)(const std::filesystem::path& pdf);
    // tesseract's lines of the page image, in the order it found them. `data_dir` is its language
    // data folder (its own default when empty). Fails with tesseract's cause.
    core::Result<std::vector<TextLine>> (*recognize_lines)(const std::filesystem::path& image,
                                                           const std::string& data_dir);
    // The picture file decoded (libvips picks the decoder), resampled with Lanczos3 to `size`
    // when it has one (0 x 0 keeps the picture's size) in its own layout, then made 8-bit sRGB
    // with `bands` 3 (alpha dropped, not blended) or 4 (opaque when it had none). Fails with
    // the decoder's cause.
    core::Result<Pixels> (*file_pixels)(const std::filesystem::path& file, PictureSize size, int bands);
    // Raw RGB or RGBA pixels as PNG data. Fails with the encoder's cause.
    core::Result<std::string> (*pixels_to_png)(const Pixels& pixels);
};

}  // namespace codecs

extern "C" {
using dozezaviv_codec_table_fn = const codecs::CodecTable* (*)();
}
