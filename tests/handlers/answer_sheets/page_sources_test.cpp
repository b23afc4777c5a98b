// Uploaded files made into page images with stand-in rasterisers on a controlled PATH (each case
// a different behaviour of pdftoppm and convert), and document text read from real office files,
// RTF and text, as one table.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/process.h"
#include "core/whole_file.h"
#include "handlers/answer_sheets/document_text.h"
#include "handlers/answer_sheets/page_images.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"

#include "../memory_pages/page_fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace ase = handlers::answer_sheets;

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

void write_program(const fs::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
}

// pdftoppm's last argument is the output prefix; convert's the output file.
const std::string kDraws = "for last; do :; done; cp \"$PAGE\" \"$last\"";
const std::string kPdftoppmDraws = "for last; do :; done; cp \"$PAGE\" \"$last-$3.png\"";

TEST(PageSources, PdfPagesAreDrawnByPdftoppmElseConvertWithinTheirDeadlineLeavingNoTempFolder) {
    struct Case {
        const char* name;
        std::string pdftoppm;  // empty: not installed
        std::string convert;
        std::string error;  // empty: two pages drawn
    };
    const Case cases[] = {
        {"pdftoppm works", kPdftoppmDraws, "exit 1", ""},
        {"pdftoppm fails, convert works", "exit 1", kDraws, ""},
        {"pdftoppm missing, convert works", "", kDraws, ""},
        {"both fail", "exit 3", "exit 1", "Failed to rasterize PDF page 1: install poppler-utils (pdftoppm) or ImageMagick"},
        {"pdftoppm hangs, convert works", "sleep 30", kDraws, ""},
        {"both hang", "sleep 30", "sleep 30",
         "Failed to rasterize PDF page 1: install poppler-utils (pdftoppm) or ImageMagick"},
    };
    testkit::TempDir dir;
    const fs::path pdf = dir / "two.pdf";
    memory_pages_test::text_pdf(pdf, 2);
    const std::string bytes = core::read_whole_file(pdf).value();
    const std::string png = memory_pages_test::picture(40, 30);
    write_file(dir / "page.png", png);
    testkit::ScopedEnv page("PAGE", (dir / "page.png").string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path bin = dir / "bin" / c.name;
        const fs::path tmp = dir / "tmp" / c.name;
        fs::create_directories(bin);
        fs::create_directories(tmp);
        if (!c.pdftoppm.empty()) write_program(bin / "pdftoppm", c.pdftoppm);
        write_program(bin / "convert", c.convert);
        write_program(bin / "cp", "exec /bin/cp \"$@\"");
        write_program(bin / "sleep", "exec /bin/sleep \"$@\"");
        testkit::ScopedEnv path("PATH", bin.string());
        testkit::ScopedEnv temp("TMPDIR", tmp.string());
        const auto started = std::chrono::steady_clock::now();
        // Long enough for a fake program to start on a loaded machine; short beside "sleep 30".
        auto set = ase::document_to_page_images(bytes, "two.pdf", std::chrono::milliseconds(2000));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        if (c.error.empty()) {
            ASSERT_TRUE(set) << set.error();
            EXPECT_EQ(set->kind, "pdf");
            ASSERT_EQ(set->pages.size(), 2u);
            EXPECT_EQ(set->pages[1], png);
        } else {
            ASSERT_FALSE(set);
            EXPECT_EQ(set.error(), c.error);
        }
        EXPECT_TRUE(fs::is_empty(tmp)) << "a temp folder was left";
    }
}

TEST(PageSources, TheRealPdftoppmDrawsEachPageAndBrokenUploadsFailWithTheirTexts) {
    testkit::TempDir dir;
    const fs::path pdf = dir / "three.pdf";
    memory_pages_test::text_pdf(pdf, 3);
    auto set = ase::document_to_page_images(core::read_whole_file(pdf).value(), "three.pdf");
    ASSERT_TRUE(set) << set.error();
    ASSERT_EQ(set->pages.size(), 3u);
    const auto page = memory_pages_test::decode(set->pages[2]);
    EXPECT_EQ(page.loader, "pngload_buffer");
    EXPECT_EQ(std::max(page.width, page.height), 2480);

    EXPECT_EQ(ase::document_to_page_images("", "a.pdf").error(), "Uploaded file is empty");
    EXPECT_TRUE(ase::document_to_page_images("not a pdf", "SCAN.PDF").error().starts_with("Failed to load PDF: "));
    EXPECT_TRUE(ase::document_to_page_images("not a picture", "a.jpg").error().starts_with("Failed to process image: "));
    auto photo = ase::document_to_page_images(memory_pages_test::picture(4500, 3000, {9, 9, 9, 255}, ".jpg"), "p.jpg");
    ASSERT_TRUE(photo) << photo.error();
    EXPECT_EQ(photo->kind, "image");
    EXPECT_EQ(memory_pages_test::decode(photo->pages[0]).width, 3000);
}

// An office document written by python3's zipfile: the given entries, deflated.
void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string script = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n";
    std::vector<std::string> argv = {"python3", "-c", "", path.string()};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        script += "z.writestr(sys.argv[" + std::to_string(2 + 2 * i) + "], sys.argv[" + std::to_string(3 + 2 * i) +
                  "].encode())\n";
        argv.push_back(entries[i].first);
        argv.push_back(entries[i].second);
    }
    script += "z.close()\n";
    argv[2] = script;
    auto run = core::run_process(core::ProcessSpec{.argv = argv}, std::chrono::seconds(30));
    ASSERT_TRUE(run && run->exit_code == 0) << (run ? run->err : run.error());
}

std::string slide(const std::string& text) { return "<p:sld><a:p><a:r><a:t>" + text + "</a:t></a:r></a:p></p:sld>"; }

TEST(DocumentText, ReadsEachKindOfDocument) {
    testkit::TempDir dir;
    struct Case {
        const char* name;
        std::string file;
        std::string expected;  // the text, or the error text
        bool fails = false;
    };
    write_zip(dir / "key.docx", {{"word/document.xml",
                                  "<w:document><w:body><w:p><w:r><w:t>a</w:t></w:r><w:r><w:tab/></w:r><w:r><w:t>b "
                                  "&amp;lt;</w:t></w:r></w:p><w:p/><w:p></w:p><w:p><w:r><w:t>c</w:t></w:r></w:p>"
                                  "</w:body></w:document>"}});
    write_zip(dir / "deck.pptx", {{"ppt/slides/slide10.xml", slide("ten")},
                                  {"ppt/slides/slide2.xml", slide("two")},
                                  {"ppt/slides/slide1.xml", slide("one")},
                                  {"ppt/slides/_rels/slide1.xml.rels", "<r>rel</r>"}});
    write_zip(dir / "numbers.xlsx", {{"xl/worksheets/sheet1.xml", "<row><c><v>1</v></c><c><v>2</v></c></row>"},
                                     {"xl/sharedStrings.xml", "<sst></sst>"}});
    write_zip(dir / "key.odt", {{"content.xml", "<office:text><text:p>Answer<text:tab/>1</text:p><text:h>H</text:h>"
                                                "</office:text>"}});
    write_file(dir / "key.rtf",
               "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\*\\generator Hidden;}\\f0 Price \\u8364? 5\\par \\'93Hi\\'94}");
    write_file(dir / "old.docx", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "rest");
    write_file(dir / "nul.txt", std::string("a\0b", 3));
    write_file(dir / "long.txt", std::string(200000, 'x'));
    write_file(dir / "notes.txt", "line one   \n\n\n\n\nline two\n");
    write_file(dir / "broken.docx", "PK\x03\x04 broken");
    const Case cases[] = {
        {"docx", "key.docx", "a\tb &lt;\n\nc"},
        {"pptx", "deck.pptx", "one\n\ntwo\n\nten"},
        {"xlsx of numbers", "numbers.xlsx", "No text was found in this file.", true},
        {"odt", "key.odt", "Answer\t1\nH"},
        {"rtf", "key.rtf", "Price \u20AC 5\n\u201CHi\u201D"},
        {"doc named docx", "old.docx",
         "Old Office files (.doc, .xls, .ppt) cannot be read. Save it as .docx or PDF and add it again.", true},
        {"nul", "nul.txt", "This file has no readable text. Use a text, Word, PDF or image file.", true},
        {"200,000 characters", "long.txt", std::string(120000, 'x')},
        {"text", "notes.txt", "line one\n\nline two"},
        {"broken zip", "broken.docx", "This file could not be opened as a document.", true},
        {"missing", "none.txt", "Failed to read file: No such file or directory", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = ase::ase_extract_document_text((dir / c.file).string());
        if (c.fails) {
            ASSERT_FALSE(text);
            EXPECT_EQ(text.error(), c.expected);
        } else {
            ASSERT_TRUE(text) << text.error();
            EXPECT_EQ(*text, c.expected);
        }
    }
}

TEST(DocumentText, APartInflatingPastTheCapFailsWithoutReadingOn) {
    testkit::TempDir dir;
    const std::string script =
        "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
        "z.writestr('word/document.xml', b'a' * (3 * 1024 * 1024))\nz.close()\n";
    auto run = core::run_process(core::ProcessSpec{.argv = {"python3", "-c", script, (dir / "bomb.docx").string()}},
                                 std::chrono::seconds(30));
    ASSERT_TRUE(run && run->exit_code == 0);
    EXPECT_LT(fs::file_size(dir / "bomb.docx"), 64u * 1024);
    testkit::ScopedEnv cap("DOZEZAVIV_ASE_DOCUMENT_PART_MAX_BYTES", "1048576");
    auto text = ase::ase_extract_document_text((dir / "bomb.docx").string());
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "Failed to read the document: part too large");
}

TEST(PageData, DecodesDataUrlsAndBareTextAlike) {
    EXPECT_EQ(ase::decode_page_data("data:image/png;base64, aGk=").value(), "hi");
    EXPECT_EQ(ase::decode_page_data("a,b,aGk=").value(), "hi");
    EXPECT_EQ(ase::decode_page_data(" aGk=\n").value(), "hi");
    EXPECT_TRUE(ase::decode_page_data("a,@@").error().starts_with("Invalid page data: "));
}

}  // namespace
