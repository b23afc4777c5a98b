// qpdf and poppler behind pdf_attachments.h.
// qpdf's own pointer type is std::shared_ptr from here on.
#define POINTERHOLDER_TRANSITION 4
#include "handlers/documents/pdf_attachments.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "core/base64.h"
#include "core/json_record.h"
#include "core/logging.h"

namespace handlers::documents {

namespace {

constexpr std::string_view kLogTarget = "DozezaViv::pdf_attachments";
constexpr std::size_t kTextLimit = 60000;
constexpr std::uint64_t kDefaultThresholdMb = 12;
constexpr std::string_view kWhitespace = " \t\r\n\f\v";

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(kWhitespace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kWhitespace);
    return text.substr(first, last - first + 1);
}

// Cuts `text` to at most `limit` bytes, at the start of the UTF-8 character byte `limit` falls in.
void cut_at_char_boundary(std::string& text, std::size_t limit) {
    if (text.size() <= limit) return;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
}

core::Result<std::string> read_attachment(const std::string& path) {
    std::error_code ec;
    if (path.find('\0') != std::string::npos) return core::fail("Failed to read PDF attachment: invalid path");
    if (std::filesystem::is_directory(path, ec)) return core::fail("Failed to read PDF attachment: Is a directory");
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
    QPDF document;
    try {
        document.setSuppressWarnings(true);
        document.processMemoryFile("attachment.pdf", pdf.data(), pdf.size());
    } catch (const std::exception& error) {
        return core::fail("Failed to parse PDF for optimization: " + std::string(error.what()));
    }
    std::string out;
    try {
        QPDFWriter writer(document);
        writer.setOutputMemory();
        writer.setCompressStreams(true);
        writer.setStreamDataMode(qpdf_s_compress);
        writer.setObjectStreamMode(qpdf_o_generate);  // object streams and a cross-reference stream
        writer.write();
        std::unique_ptr<Buffer> buffer(writer.getBuffer());
        out.assign(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    } catch (const std::exception& error) {
        return core::fail("Failed to write optimized PDF: " + std::string(error.what()));
    }
    if (out.empty() || !out.starts_with("%PDF")) return core::fail("Optimized PDF output is invalid");
    return out;
}

core::Result<std::string> pdf_text_for_ai(std::string_view pdf) {
    const auto failed = [](const std::string& cause) { return core::fail("Failed to extract PDF text for AI: " + cause); };
    if (pdf.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return failed("document too large");
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(pdf.data(), static_cast<int>(pdf.size())));
    if (!document) return failed("the document could not be loaded");
    if (document->is_locked()) return failed("the document is encrypted");

    std::string text;
    const int pages = document->pages();
    for (int index = 0; index < pages; ++index) {
        std::unique_ptr<poppler::page> page(document->create_page(index));
        if (!page) continue;
        const poppler::byte_array raw = page->text().to_utf8();
        const std::string page_text(raw.begin(), raw.end());
        std::string joined;
        std::istringstream lines(page_text);
        for (std::string line; std::getline(lines, line);) {
            const std::string_view kept = trim(line);
            if (kept.empty()) continue;
            if (!joined.empty()) joined += '\n';
            joined += kept;
        }
        if (joined.empty()) continue;
        if (!text.empty()) text += "\n\n";
        text += "[Page " + std::to_string(index + 1) + "]\n" + joined;
        if (text.size() >= kTextLimit) {
            cut_at_char_boundary(text, kTextLimit);
            text += "\n\n[Document truncated for AI context due to length.]";
            break;
        }
    }
    const std::string result(trim(text));
    if (result.empty()) return core::fail("PDF text extraction returned no usable content");
    return result;
}

core::Result<PdfAttachment> prepare_pdf_attachment(const std::string& pdf_path, std::optional<std::uint64_t> threshold_mb) {
    auto read = read_attachment(pdf_path);
    if (!read) return core::fail(read.error());
    const std::string& original = *read;
    const std::uint64_t mb = threshold_mb.value_or(kDefaultThresholdMb);
    constexpr std::uint64_t kMiB = 1048576;
    const std::uint64_t threshold = mb > std::numeric_limits<std::uint64_t>::max() / kMiB
                                        ? std::numeric_limits<std::uint64_t>::max()
                                        : mb * kMiB;
    const std::uint64_t length = original.size();

    PdfAttachment answer;
    answer.original_size_bytes = length;
    answer.is_encrypted = original.find("/Encrypt") != std::string::npos;
    const auto send = [&answer](const std::string& bytes, bool compressed) {
        answer.base64_data = core::base64_encode(bytes);
        answer.size_bytes = bytes.size();
        answer.was_compressed = compressed;
    };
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

    if (length <= threshold) {
        send(original, false);
        answer.compression_strategy = "original";
        return answer;
    }
    auto rewritten = rewrite_pdf_losslessly(original);
    if (!rewritten) {
        core::log::warn(kLogTarget, "Lossless PDF optimization failed, using original bytes: " + rewritten.error());
    } else if (rewritten->size() >= length) {
        core::log::info(kLogTarget, "Lossless PDF optimization produced no savings, using original bytes: " +
                                        std::to_string(length));
    } else {
        core::log::info(kLogTarget, "Optimized PDF attachment losslessly: " + std::to_string(length) + " -> " +
                                        std::to_string(rewritten->size()) + " bytes");
        send(*rewritten, true);
        choose(*rewritten, "lossless-sorvane", rewritten->size() > threshold);
        return answer;
    }
    send(original, false);
    choose(original, "original", !answer.is_encrypted);
    return answer;
}

core::Result<std::string> extract_pdf_text_attachment(const std::string& pdf_path) {
    auto read = read_attachment(pdf_path);
    if (!read) return core::fail(read.error());
    return pdf_text_for_ai(*read);
}

}  // namespace handlers::documents
