// The codecs module's entry point: the one symbol it exports (everything else is hidden).
#include "codecs/codec_parts.h"

namespace {

// Gathers the module's functions into one constant table and hands its address out through a
// single exported function. The host looks up one name and makes its calls through the table's
// pointers. The table has static storage, so the address stays good for as long as the module
// stays loaded.
const codecs::CodecTable kTable{
    .version = codecs::kCodecTableVersion,
    .check_decodes = codecs::check_decodes,
    .import_as_jpeg = codecs::import_as_jpeg,
    .avif_to_png = codecs::avif_to_png,
    .picture_size = codecs::picture_size,
    .picture_bands = codecs::picture_bands,
    .picture_to_png = codecs::picture_to_png,
    .rewrite_pdf_losslessly = codecs::rewrite_pdf_losslessly,
    .pdf_text_for_ai = codecs::pdf_text_for_ai,
    .pdf_page_texts = codecs::pdf_page_texts,
    .pdf_outline = codecs::pdf_outline,
    .page_jpeg = codecs::page_jpeg,
    .pack_pdf = codecs::pack_pdf,
    .slice_pdf = codecs::slice_pdf,
    .pdf_plain_text = codecs::pdf_plain_text,
    .recognize_lines = codecs::recognize_lines,
    .file_pixels = codecs::file_pixels,
    .pixels_to_png = codecs::pixels_to_png,
};

}  // namespace

// C linkage keeps the name unmangled, so it matches the text in kCodecEntryPoint.
extern "C" __attribute__((visibility("default"))) const codecs::CodecTable* dozezaviv_codec_table() { return &kTable; }
