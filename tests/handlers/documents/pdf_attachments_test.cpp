// PDF attachments for AI through the dispatcher, on PDFs made by the test and passed through qpdf
// uncompressed: the threshold, the lossless re-write, the text fallback with page markers and the
// 60,000-byte limit, and the refusals of unreadable input.
#define POINTERHOLDER_TRANSITION 4

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "core/base64.h"
#include "handlers/image_tree/image_tree_fixtures.h"
#include "handlers/content_test_support.h"

namespace {

namespace fs = std::filesystem;
using core::Json;
using image_tree_test::write_bytes;

// A PDF whose pages show the given lines (an empty list makes an empty page), written loosely and
// then normalised by qpdf with uncompressed streams and a classic cross-reference table.
std::string make_pdf(const std::vector<std::vector<std::string>>& pages) {
    std::vector<std::string> objects;
    std::string kids;
    // Objects 1 to 3 are the catalog, the page tree and the font. Each page then takes two
    // numbers, itself and its content stream: page i is object 4 + 2i and its content 5 + 2i.
    // Three pages give the kids 4, 6 and 8 with contents 5, 7 and 9. The push_back order below
    // must keep to this, since numbers come from positions in the vector.
    const std::size_t first_page = 4;
    for (std::size_t i = 0; i < pages.size(); ++i) kids += std::to_string(first_page + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        std::string content;
        if (!pages[i].empty()) {
            // Text starts at y = 830 and drops 7 points a line, so 80 lines end at 830 - 79 * 7 =
            // 277, still on the page. Lines are inserted unescaped, so they must not contain
            // backslashes or unbalanced parentheses.
            content = "BT /F1 6 Tf 10 830 Td 7 TL\n";
            for (const std::string& line : pages[i]) content += "(" + line + ") Tj T*\n";
            content += "ET\n";
        }
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> "
                          "/Contents " + std::to_string(first_page + 2 * i + 1) + " 0 R >>");
        // Length counts the content alone. Its last line already ends in a newline, which puts
        // endstream on a line of its own.
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
    }
    std::string pdf = "%PDF-1.4\n";
    for (std::size_t i = 0; i < objects.size(); ++i) pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    // Size is the highest object number plus one: three pages make 9 objects and a Size of 10.
    pdf += "trailer\n<< /Root 1 0 R /Size " + std::to_string(objects.size() + 1) + " >>\n%%EOF\n";

    QPDF document;
    document.setSuppressWarnings(true);
    // QPDF reads from this memory without copying it, so pdf must outlive document; being declared
    // earlier, it does.
    document.processMemoryFile("fixture.pdf", pdf.data(), pdf.size());  // recovers the missing xref
    QPDFWriter writer(document);
    writer.setOutputMemory();
    writer.setStreamDataMode(qpdf_s_uncompress);
    // Without object streams the fixture contains no /ObjStm or /XRef, so finding them later
    // proves that the handler re-wrote the file.
    writer.setObjectStreamMode(qpdf_o_disable);
    writer.write();
    // getBuffer hands ownership to the caller, hence the unique_ptr; the bytes are copied into the
    // string before it is freed.
    std::unique_ptr<Buffer> buffer(writer.getBuffer());
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// `count` pages of 80 lines of 100 characters: about 8,000 bytes of text each.
std::vector<std::vector<std::string>> long_pages(int count) {
    std::vector<std::vector<std::string>> pages(static_cast<std::size_t>(count));
    for (int p = 0; p < count; ++p) {
        // On pages 1 to 9 a line is 1 + 1 + 97 = 99 characters, or 100 with its newline, which
        // gives the 8,000 bytes a page that the truncation test counts on.
        for (int l = 0; l < 80; ++l) pages[static_cast<std::size_t>(p)].push_back("p" + std::to_string(p + 1) + std::string(97, 'x'));
    }
    return pages;
}

class PdfAttachments : public handlers_test::ContentTest {
protected:
    // Files go beside the data folder and not into it, like a document the user picked from
    // elsewhere.
    std::string put(const std::string& name, const std::string& bytes) {
        const fs::path path = app.data_dir().parent_path() / "picked" / name;
        write_bytes(path, bytes);
        return path.string();
    }
};

TEST_F(PdfAttachments, ThreePagesWithAnEmptyMiddleGiveMarkersOfPagesOneAndThree) {
    const std::string path = put("three.pdf", make_pdf({{"  first line  ", "second"}, {}, {"third"}}));
    // Spaces around a line are trimmed, and the empty page gets no marker but still counts, so the
    // third page keeps its number.
    EXPECT_EQ(call("extract_pdf_text_attachment", {{"pdfPath", path}}), "[Page 1]\nfirst line\nsecond\n\n[Page 3]\nthird");
    // When no page has text the command fails and does not answer an empty string.
    EXPECT_EQ(rejection("extract_pdf_text_attachment", {{"pdfPath", put("blank.pdf", make_pdf({{}, {}}))}}),
              "PDF text extraction returned no usable content");
}

TEST_F(PdfAttachments, SmallFileIsSentAsReadUnderTheDefaultThreshold) {
    // The added line follows the end of the PDF and is only a comment, yet isEncrypted comes out
    // true below: the mere mention of /Encrypt in the bytes sets the flag.
    const std::string bytes = make_pdf({{"hello"}}) + "% /Encrypt mention\n";
    const Json answer = call("prepare_pdf_attachment", {{"pdfPath", put("small.pdf", bytes)}});
    EXPECT_EQ(answer["compressionStrategy"], "original");
    EXPECT_EQ(answer["wasCompressed"], false);
    EXPECT_EQ(answer["useFileUpload"], true);
    EXPECT_EQ(answer["isEncrypted"], true);
    // The key is present with a null value, not left out, as the key list below confirms.
    EXPECT_TRUE(answer["extractedText"].is_null());
    EXPECT_EQ(answer["sizeBytes"], bytes.size());
    EXPECT_EQ(answer["base64Data"], core::base64_encode(bytes));
    const std::vector<std::string> keys = {"base64Data", "sizeBytes", "originalSizeBytes", "isEncrypted",
                                           "wasCompressed", "useFileUpload", "compressionStrategy", "extractedText"};
    std::vector<std::string> seen;
    for (const auto& item : answer.items()) seen.push_back(item.key());
    // The expected order is not alphabetical, so this also holds core::Json to keeping keys in
    // insertion order.
    EXPECT_EQ(seen, keys);
}

TEST_F(PdfAttachments, AboveTheThresholdTheRewriteShrinksAndTextIsTheFallback) {
    const std::string bytes = make_pdf(long_pages(10));
    ASSERT_GT(bytes.size(), 60000u);
    // A threshold of 0 puts any non-empty file above the limit, so the test needs no file of
    // several megabytes.
    const Json answer = call("prepare_pdf_attachment", {{"pdfPath", put("long.pdf", bytes)}, {"thresholdMb", 0}});
    EXPECT_EQ(answer["compressionStrategy"], "ai-text-fallback");
    EXPECT_EQ(answer["wasCompressed"], true);
    EXPECT_EQ(answer["useFileUpload"], false);
    EXPECT_LT(answer["sizeBytes"].get<std::uint64_t>(), bytes.size());
    EXPECT_EQ(answer["originalSizeBytes"], bytes.size());
    // The re-written bytes are a compact PDF: compressed object streams and a cross-reference stream.
    auto decoded = core::base64_decode(answer["base64Data"].get<std::string>());
    ASSERT_TRUE(decoded);
    const std::string rewritten(decoded->begin(), decoded->end());
    EXPECT_TRUE(rewritten.starts_with("%PDF"));
    EXPECT_NE(rewritten.find("/ObjStm"), std::string::npos);
    EXPECT_NE(rewritten.find("/XRef"), std::string::npos);

    const std::string text = answer["extractedText"];
    EXPECT_TRUE(text.ends_with("\n\n[Document truncated for AI context due to length.]"));
    // The 52 is the length of the truncation note: two newlines and 50 characters. The limit
    // applies to the text before the note is added.
    EXPECT_LE(text.size(), 60000u + 52u);
    // A page takes about 8,010 bytes with its marker and separator. Page 8 thus starts near 7 *
    // 8,010 = 56,070, inside the limit, and page 9 near 64,080, beyond it.
    EXPECT_NE(text.find("[Page 8]"), std::string::npos);
    EXPECT_EQ(text.find("[Page 9]"), std::string::npos);
}

TEST_F(PdfAttachments, UnparsablePdfAboveTheThresholdIsSentAsRead) {
    // The header is enough to pass as a PDF, but there is nothing to parse, so neither a re-write
    // nor text can be had. The command then answers with the original bytes and does not fail.
    const std::string bytes = "%PDF-1.7 but nothing else";
    const Json answer = call("prepare_pdf_attachment", {{"pdfPath", put("bad.pdf", bytes)}, {"thresholdMb", 0}});
    EXPECT_EQ(answer["compressionStrategy"], "original");
    EXPECT_EQ(answer["useFileUpload"], true);
    EXPECT_EQ(answer["wasCompressed"], false);
    EXPECT_TRUE(answer["extractedText"].is_null());
    EXPECT_EQ(answer["sizeBytes"], bytes.size());
}

TEST_F(PdfAttachments, UnreadableInputIsRefusedByBothCommands) {
    struct Case {
        std::string path, error;
    };
    // The files are written while this array is built. The third path has a suffix added after
    // put() returned, so it names a file that does not exist; the fourth is a folder, which must
    // fail as unreadable and not as empty.
    const Case cases[] = {
        {put("pic.png", "%PNG...."), "Selected file is not a valid PDF"},
        {put("empty.pdf", ""), "Selected PDF is empty"},
        {put("none.pdf", "x") + "-missing", "Failed to read PDF attachment: "},
        {app.data_dir().string(), "Failed to read PDF attachment: "},
    };
    for (const Case& c : cases) {
        for (const char* command : {"prepare_pdf_attachment", "extract_pdf_text_attachment"}) {
            // Only the start is compared, because the read errors go on with a cause after the
            // colon.
            EXPECT_TRUE(rejection(command, {{"pdfPath", c.path}}).starts_with(c.error)) << command << " " << c.path;
        }
    }
}

}  // namespace
