// PDF attachments for AI chats: reading a picked PDF, shrinking it losslessly when it passes a
// size threshold (qpdf: compressed streams, object streams, a cross-reference stream), and
// falling back to its text (poppler) when it is still too large. Nothing is stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace handlers::documents {

struct PdfAttachment {
    std::string base64_data;
    std::uint64_t size_bytes = 0;
    std::uint64_t original_size_bytes = 0;
    bool is_encrypted = false;
    bool was_compressed = false;
    bool use_file_upload = true;
    std::string compression_strategy;  // "original", "lossless-sorvane" or "ai-text-fallback"
    std::optional<std::string> extracted_text;
};
// {"base64Data", "sizeBytes", "originalSizeBytes", "isEncrypted", "wasCompressed",
//  "useFileUpload", "compressionStrategy", "extractedText"}
void to_json(core::Json& out, const PdfAttachment& attachment);

// The PDF re-written losslessly in memory. Fails with "Failed to parse PDF for optimization:
// <cause>", "Failed to write optimized PDF: <cause>" or "Optimized PDF output is invalid".
core::Result<std::string> rewrite_pdf_losslessly(std::string_view pdf);

// The document's text with "[Page <n>]" markers, at most 60,000 bytes before the truncation note.
// Fails with "Failed to extract PDF text for AI: <cause>" or "PDF text extraction returned no
// usable content".
core::Result<std::string> pdf_text_for_ai(std::string_view pdf);

// prepare_pdf_attachment (pdfPath, thresholdMb: 12 when absent).
core::Result<PdfAttachment> prepare_pdf_attachment(const std::string& pdf_path, std::optional<std::uint64_t> threshold_mb);

// extract_pdf_text_attachment (pdfPath).
core::Result<std::string> extract_pdf_text_attachment(const std::string& pdf_path);

}  // namespace handlers::documents
