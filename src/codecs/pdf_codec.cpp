// qpdf and poppler behind the codecs module's PDF functions.
// qpdf's own pointer type is std::shared_ptr from here on.
#define POINTERHOLDER_TRANSITION 4
#include "codecs/codec_parts.h"

#include <limits>
#include <map>
#include <set>
#include <memory>
#include <sstream>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace codecs {

namespace {

// Rewrites PDFs more compactly, reads their text and lists their bookmarks, using qpdf for
// structure and poppler for text. Nothing is kept between calls: each one opens its own document.
// qpdf throws, so its calls sit in try blocks that become failures; poppler answers a null
// document or a locked one, and both are checked before pages are read. For bookmarks the pages
// are numbered first, because the walk through the outline tree looks its destinations up in that
// map.
constexpr std::size_t kTextLimit = 60000;
constexpr std::string_view kWhitespace = " \t\r\n\f\v";

// Answers a view into the caller's text, so that text has to outlive the result. Text of white
// space alone gives an empty view.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(kWhitespace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kWhitespace);
    return text.substr(first, last - first + 1);
}

// Cuts `text` to at most `limit` bytes, at the start of the UTF-8 character byte `limit` falls in.
void cut_at_char_boundary(std::string& text, std::size_t limit) {
    if (text.size() <= limit) return;
    // Reading text[limit] is within bounds because the text is longer than that. With a limit of 4
    // and "abcéd", byte 4 is the second half of "é", so the cut moves back to 3 and leaves "abc".
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
}

}  // namespace

core::Result<std::string> rewrite_pdf_losslessly(std::string_view pdf) {
    QPDF document;
    try {
        document.setSuppressWarnings(true);
        // The name only labels qpdf's messages. The bytes are not copied, so they have to stay
        // valid for as long as the document is in use.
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
    // The result is given out only if it starts with the PDF header.
    if (out.empty() || !out.starts_with("%PDF")) return core::fail("Optimized PDF output is invalid");
    return out;
}

core::Result<std::string> pdf_text_for_ai(std::string_view pdf) {
    const auto failed = [](const std::string& cause) { return core::fail("Failed to extract PDF text for AI: " + cause); };
    // poppler takes the length as an int, so a larger size would not survive the cast below.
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
            // The view points into `line`, so it is copied to `joined` before the next getline
            // overwrites it.
            const std::string_view kept = trim(line);
            if (kept.empty()) continue;
            if (!joined.empty()) joined += '\n';
            joined += kept;
        }
        // A page without text gets no marker, but the numbers still follow the document: with text
        // on pages 1 and 3 only, the markers are [Page 1] and [Page 3].
        if (joined.empty()) continue;
        if (!text.empty()) text += "\n\n";
        text += "[Page " + std::to_string(index + 1) + "]\n" + joined;
        // The limit covers markers and text; the note is added on top of it. Reaching exactly
        // 60,000 bytes cuts nothing but still adds the note and ends the loop.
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

core::Result<std::vector<std::string>> pdf_page_texts(const std::filesystem::path& file) {
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(file.string()));
    if (!document) return core::fail("the document could not be loaded");
    if (document->is_locked()) return core::fail("the document is encrypted");
    std::vector<std::string> texts;
    const int pages = document->pages();
    // A negative count cast to size_t would ask for an enormous reservation.
    texts.reserve(static_cast<std::size_t>(pages > 0 ? pages : 0));
    for (int index = 0; index < pages; ++index) {
        std::unique_ptr<poppler::page> page(document->create_page(index));
        if (!page) {
            // The empty text holds the place of a page that cannot be opened, so texts[i] remains
            // page i + 1.
            texts.emplace_back();
            continue;
        }
        const poppler::byte_array raw = page->text().to_utf8();
        texts.emplace_back(raw.begin(), raw.end());
    }
    return texts;
}

namespace {

// Goes depth first and adds an item before its children, which gives document order. `seen` and
// `out` are shared by the whole recursion.
void collect_outline(std::vector<QPDFOutlineObjectHelper> items, unsigned level,
                     const std::map<QPDFObjGen, unsigned>& page_numbers, std::vector<OutlineEntry>& out,
                     std::set<QPDFObjGen>& seen) {
    for (auto& item : items) {
        // A damaged outline may link back to an item already read; each is read once.
        const QPDFObjGen id = item.getObjectHandle().getObjGen();
        // Direct objects have no number of their own and would all look alike, so only indirect
        // ones are remembered.
        if (id.isIndirect() && !seen.insert(id).second) continue;
        OutlineEntry entry;
        entry.title = item.getTitle();
        entry.level = level;
        QPDFObjectHandle page = item.getDestPage();
        if (page.isDictionary()) {
            const auto found = page_numbers.find(page.getObjGen());
            // A destination outside the page tree is not in the map, and the entry keeps page 0.
            if (found != page_numbers.end()) entry.page = found->second;
        } else if (page.isInteger()) {
            // A destination naming the page by its 0-based number (remote-style, seen in the wild).
            const long long number = page.getIntValue();
            // In a document of 10 pages, 0 becomes page 1 and 9 becomes page 10, while 10 is out
            // of range and leaves 0.
            if (number >= 0 && number < static_cast<long long>(page_numbers.size())) entry.page = static_cast<unsigned>(number + 1);
        }
        out.push_back(std::move(entry));
        collect_outline(item.getKids(), level + 1, page_numbers, out, seen);
    }
}

}  // namespace

core::Result<std::vector<OutlineEntry>> pdf_outline(const std::filesystem::path& file) {
    std::vector<OutlineEntry> entries;
    try {
        QPDF document;
        document.setSuppressWarnings(true);
        document.processFile(file.string().c_str());
        // Destinations refer to page objects, not page numbers, so the pages are numbered by
        // object id in document order.
        std::map<QPDFObjGen, unsigned> page_numbers;
        unsigned number = 0;
        for (auto& page : QPDFPageDocumentHelper(document).getAllPages())
            page_numbers.emplace(page.getObjectHandle().getObjGen(), ++number);
        QPDFOutlineDocumentHelper outlines(document);
        // A document without bookmarks is a success with an empty list, not a failure.
        if (!outlines.hasOutlines()) return entries;
        std::set<QPDFObjGen> seen;
        collect_outline(outlines.getTopLevelOutlines(), 1, page_numbers, entries, seen);
    } catch (const std::exception& error) {
        return core::fail(std::string(error.what()));
    }
    return entries;
}

}  // namespace codecs
