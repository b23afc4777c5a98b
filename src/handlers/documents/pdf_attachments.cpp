// PDF attachments (see pdf_attachments.h). The re-write (qpdf) and the text (poppler) are done by
// the codecs module, which loads on first use.
#include "handlers/documents/pdf_attachments.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/json_record.h"
#include "core/logging.h"
#include "handlers/codecs/codec_loader.h"

namespace handlers::documents {

namespace {

// Turns a PDF on disk into the record an AI chat sends, or just into its text. Both entry points
// read through the same checks; the size then decides whether the original bytes go as they are, a
// smaller re-written copy replaces them, or extracted text is added. Re-writing and text
// extraction ask for the codec table on each call, so a codec module that cannot load is an
// ordinary error. When preparing an attachment, such an error leads to a fallback, not a failure.
constexpr std::string_view kLogTarget = "DozezaViv::pdf_attachments";
constexpr std::uint64_t kDefaultThresholdMb = 12;

core::Result<std::string> read_attachment(const std::string& path) {
    std::error_code ec;
    // The file is opened through a C string, which ends at the first NUL, so such a path could
    // name a different file than the one given.
    if (path.find('\0') != std::string::npos) return core::fail("Failed to read PDF attachment: invalid path");
    // On Linux a directory can be opened for reading and fails only later, so it is refused here.
    // A missing path answers false and fails at the open below.
    if (std::filesystem::is_directory(path, ec)) return core::fail("Failed to read PDF attachment: Is a directory");
    // The stream need not set errno when it fails to open; cleared first, a leftover value cannot
    // be reported, and zero is read as ENOENT.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return core::fail("Failed to read PDF attachment: " + std::string(std::strerror(errno ? errno : ENOENT)));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return core::fail("Failed to read PDF attachment: read error");
    std::string data = bytes.str();
    if (data.empty()) return core::fail("Selected PDF is empty");
    if (!data.starts_with("%PDF")) return core::fail("Selected file is not a valid PDF");
    return data;
}

}  // namespace

constexpr auto json_fields(core::RecordTag<PdfAttachment>) {
    using A = PdfAttachment;
    return core::json_table(
        "PdfAttachment", core::json_field("base64Data", &A::base64_data), core::json_field("sizeBytes", &A::size_bytes),
        core::json_field("originalSizeBytes", &A::original_size_bytes),
        core::json_field("isEncrypted", &A::is_encrypted), core::json_field("wasCompressed", &A::was_compressed),
        core::json_field("useFileUpload", &A::use_file_upload),
        core::json_field("compressionStrategy", &A::compression_strategy),
        core::json_field("extractedText", &A::extracted_text));
}

void to_json(core::Json& out, const PdfAttachment& attachment) { out = core::write_record(attachment); }

core::Result<std::string> rewrite_pdf_losslessly(std::string_view pdf) {
    auto table = codecs::codec_table();
    if (!table) return core::fail("Failed to parse PDF for optimization: " + table.error());
    return (*table)->rewrite_pdf_losslessly(pdf);
}

core::Result<std::string> pdf_text_for_ai(std::string_view pdf) {
    auto table = codecs::codec_table();
    if (!table) return core::fail("Failed to extract PDF text for AI: " + table.error());
    return (*table)->pdf_text_for_ai(pdf);
}

core::Result<PdfAttachment> prepare_pdf_attachment(const std::string& pdf_path, std::optional<std::uint64_t> threshold_mb) {
    auto read = read_attachment(pdf_path);
    if (!read) return core::fail(read.error());
    const std::string& original = *read;
    const std::uint64_t mb = threshold_mb.value_or(kDefaultThresholdMb);
    constexpr std::uint64_t kMiB = 1048576;
    // Saturates instead of wrapping: from 17592186044416 MB on, the product would not fit in 64
    // bits. The default of 12 gives 12582912 bytes.
    const std::uint64_t threshold = mb > std::numeric_limits<std::uint64_t>::max() / kMiB
                                        ? std::numeric_limits<std::uint64_t>::max()
                                        : mb * kMiB;
    const std::uint64_t length = original.size();

    PdfAttachment answer;
    answer.original_size_bytes = length;
    // A search of the raw bytes, not a parse: it tells that the marker occurs somewhere in the
    // file.
    answer.is_encrypted = original.find("/Encrypt") != std::string::npos;
    // Sets data and size together, so size_bytes is the length before base64 encoding.
    const auto send = [&answer](const std::string& bytes, bool compressed) {
        answer.base64_data = core::base64_encode(bytes);
        answer.size_bytes = bytes.size();
        answer.was_compressed = compressed;
    };
    // Text replaces the upload only when extraction succeeds; otherwise the kept strategy and the
    // upload stand. The base64 data stays filled either way.
    const auto choose = [&answer](const std::string& bytes, const char* kept_strategy, bool try_text) {
        answer.compression_strategy = kept_strategy;
        answer.use_file_upload = true;
        if (!try_text) return;
        if (auto text = pdf_text_for_ai(bytes)) {
            answer.compression_strategy = "ai-text-fallback";
            answer.use_file_upload = false;
            answer.extracted_text = std::move(*text);
        }
    };

    // The limit is inclusive: a file of exactly the threshold goes unchanged, and the codecs are
    // not asked for.
    if (length <= threshold) {
        send(original, false);
        answer.compression_strategy = "original";
        return answer;
    }
    auto rewritten = rewrite_pdf_losslessly(original);
    // A failed re-write and one that is not strictly smaller both only log, then fall through to
    // sending the original below.
    if (!rewritten) {
        core::log::warn(kLogTarget, "Lossless PDF optimization failed, using original bytes: " + rewritten.error());
    } else if (rewritten->size() >= length) {
        core::log::info(kLogTarget, "Lossless PDF optimization produced no savings, using original bytes: " +
                                        std::to_string(length));
    } else {
        core::log::info(kLogTarget, "Optimized PDF attachment losslessly: " + std::to_string(length) + " -> " +
                                        std::to_string(rewritten->size()) + " bytes");
        send(*rewritten, true);
        // With a 12 MB threshold, a 20 MB file re-written to 10 MB is uploaded; re-written to 15
        // MB, its text is tried first.
        choose(*rewritten, "lossless-sorvane", rewritten->size() > threshold);
        return answer;
    }
    send(original, false);
    // The original is over the threshold here, so text is tried unless the encryption marker was
    // found.
    choose(original, "original", !answer.is_encrypted);
    return answer;
}

core::Result<std::string> extract_pdf_text_attachment(const std::string& pdf_path) {
    auto read = read_attachment(pdf_path);
    if (!read) return core::fail(read.error());
    return pdf_text_for_ai(*read);
}

}  // namespace handlers::documents
