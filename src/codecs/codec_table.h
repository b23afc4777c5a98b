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
inline constexpr int kCodecTableVersion = 2;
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
};

}  // namespace codecs

extern "C" {
using dozezaviv_codec_table_fn = const codecs::CodecTable* (*)();
}
