// Storing what the Wi-Fi server received: the failure texts as a table, a three-page PDF through a
// fake pdftoppm on PATH, white pages without any renderer, and the pure helpers (boundary, file
// extraction, PDF names, signatures) as tables.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "core/whole_file.h"
#include "fakes/pdf_renderer_fakes.h"
#include "handlers/memory_pages/page_fixtures.h"
#include "handlers/wifi/wifi_connection.h"
#include "handlers/wifi/wifi_processing.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace wifi = handlers::wifi;

// The value itself starts with four dashes, and a delimiter line puts two more in front, so six
// dashes open each part in the body.
const std::string kBoundary = "----WebKitFormBoundaryQ3x";

// Builds the whole request, head included, because process_wifi_upload gets the raw bytes as they
// were received. The parts passed in must end with a line break, as file_part does, so that the
// closing delimiter starts on its own line.
std::string upload(const std::string& parts) {
    return "POST /upload HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=" + kBoundary + "\r\n\r\n" + parts +
           "--" + kBoundary + "--\r\n";
}

// The line break after the content belongs to the next delimiter and not to the file: for content
// "x" the stored file has to be one byte long.
std::string file_part(const std::string& file_name, const std::string& content) {
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + file_name +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
}

// PATH holds nothing but the test's own folder, so an installed pdftoppm or convert is not found
// and each test decides which renderers exist. bin_ must be declared before path_, which takes its
// value from it.
class WifiProcessingTest : public ::testing::Test {
protected:
    // Processes the upload and answers the one event it sent.
    platform::HeadlessShell::EmittedEvent process(const std::string& data) {
        // Old events must go first, or a second call in the same test would find the event of the
        // first.
        app_.shell().clear_emitted();
        wifi::process_wifi_upload(app_.shell().app(), data, kBoundary);
        // Success is looked for first, so a failing upload costs the full 100 ms wait before its
        // file_error is found.
        for (const char* name : {"file_complete", "file_error"}) {
            if (auto event = app_.shell().wait_for_emitted(name, 100ms)) return *event;
        }
        // Marks the test as failed but does not stop it; the empty event returned next then fails
        // the caller's check of the event name as well.
        ADD_FAILURE() << "no event";
        return {};
    }

    testkit::TempDir bin_;
    testkit::ScopedEnv path_{"PATH", bin_.path().string()};
    testkit::TestApp app_;
};

TEST_F(WifiProcessingTest, FailuresGiveTheirTexts) {
    struct Case {
        const char* name;
        std::string data;
        std::string error;  // the whole text, or its start when `prefix`
        bool prefix = false;
    };
    // The first three cases show how the type is chosen. Bytes without a known signature fall back
    // on the file name, so scan.png reaches the image loader and fails there. The zip signature is
    // enough to refuse notes.zip, and data.bin gives no hint either way. A text field ahead of the
    // file makes the extraction fail even though a file part follows.
    const Case cases[] = {
        {"junk named as a picture", upload(file_part("scan.png", "these bytes are no picture at all")),
         "Failed to process image: Failed to load image: ", true},
        {"zip archive", upload(file_part("notes.zip", std::string("PK\x03\x04", 4) + "rest of the archive")),
         "Uploaded file is not an image or PDF. Detected type: application/zip"},
        {"unknown bytes and name", upload(file_part("data.bin", "plain words")), "Could not determine file type"},
        {"text field first",
         upload("--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n" +
                file_part("a.jpg", "x")),
         "Could not extract file from multipart data"},
        {"empty file (an empty content range)", upload(file_part("empty.jpg", "")), "Could not extract file from multipart data"},
        {"no delimiter at all", "POST /upload HTTP/1.1\r\n\r\nnothing", "Could not extract file from multipart data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto event = process(c.data);
        EXPECT_EQ(event.event, "file_error");
        // Falls back to an empty text when the key is absent, so the case fails with a readable
        // message instead of an exception.
        const std::string error = event.payload.value("error", "");
        if (c.prefix) {
            EXPECT_TRUE(error.starts_with(c.error)) << error;
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
}

TEST_F(WifiProcessingTest, TransparentPngIsStoredOpaque) {
    // The alpha of 0 makes every pixel fully transparent, while the green value of 200 stays in
    // the data for the check below.
    const std::string png = memory_pages_test::picture(40, 30, {10, 200, 30, 0});
    const auto event = process(upload(file_part("clear.png", png)));
    ASSERT_EQ(event.event, "file_complete") << event.payload.dump();
    // For a picture the event carries a path that can be opened directly; for a PDF it is
    // relative, as in "documents/Lecture".
    const auto stored = memory_pages_test::decode(core::read_whole_file(event.payload["filePath"].get<std::string>()).value());
    EXPECT_EQ(stored.bands, 3);
    EXPECT_EQ(stored.width, 40);
    // Blending onto white would give 255 and onto black 0, both far outside 200 ± 8.
    EXPECT_NEAR(stored.centre[1], 200, 8);  // the hidden colour stays, nothing is composited
}

TEST_F(WifiProcessingTest, ThreePagePdfBecomesFolderOriginalAndPages) {
    const fs::path pdf = bin_.path() / "source.pdf";
    memory_pages_test::text_pdf(pdf, 3);
    const fs::path page = bin_.path() / "page.png";
    // The fake renderer hands out this picture for the pages. Its width of 20 is how the test
    // later tells rendered pages from white ones, which are 2480 wide.
    std::ofstream(page, std::ios::binary) << memory_pages_test::picture(20, 28);
    testkit::write_fake_pdftoppm(bin_.path(), page);

    const auto event = process(upload(file_part("Lecture.pdf", core::read_whole_file(pdf).value())));
    ASSERT_EQ(event.event, "file_complete") << event.payload.dump();
    EXPECT_EQ(event.payload["filePath"], "documents/Lecture");
    EXPECT_EQ(event.payload["name"], "Lecture");
    const fs::path folder = app_.data_dir() / "user" / "images" / "documents" / "Lecture";
    // The original is kept byte for byte beside its pages.
    EXPECT_EQ(core::read_whole_file(folder / "Lecture.pdf").value(), core::read_whole_file(pdf).value());
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(memory_pages_test::decode(core::read_whole_file(folder / ("Lecture_page_" + std::to_string(i) + ".png")).value()).width, 20);
    }
    const std::string calls = core::read_whole_file(bin_.path() / "pdftoppm.args").value();
    // The fake records its arguments. Page 2 is asked for alone (-f 2 -l 2), so there is one run
    // per page, and the input is the stored copy in the folder, not the source file.
    EXPECT_NE(calls.find("-png -f 2 -l 2 -scale-to 2480 " + (folder / "Lecture.pdf").string()), std::string::npos) << calls;

    const auto images = app_.invoke("list_images").value();
    int pages_under_folder = 0;
    for (const auto& row : images) {
        if (row["id"] == event.payload["id"]) {
            EXPECT_EQ(row["entry_type"], "folder");
        }
        if (row["parent_id"] == event.payload["id"]) ++pages_under_folder;
    }
    // Three children for three pages: the original PDF lies in the same folder on disk but has no
    // row of its own under it.
    EXPECT_EQ(pages_under_folder, 3);
}

TEST_F(WifiProcessingTest, WithoutRenderersEveryPageIsWhite) {
    const fs::path pdf = bin_.path() / "source.pdf";
    memory_pages_test::text_pdf(pdf, 2);
    const fs::path page = bin_.path() / "page.png";
    std::ofstream(page, std::ios::binary) << memory_pages_test::picture(20, 28);
    // Both fakes exist but report failure, which covers the path where renderers are found and do
    // not work. The upload must still complete.
    testkit::write_fake_pdftoppm(bin_.path(), page, /*fail=*/true);
    testkit::write_fake_convert(bin_.path(), page, /*fail=*/true);

    // The upper-case extension is removed too, so the folder and the pages are named "notes".
    const auto event = process(upload(file_part("notes.PDF", core::read_whole_file(pdf).value())));
    ASSERT_EQ(event.event, "file_complete") << event.payload.dump();
    EXPECT_EQ(event.payload["name"], "notes");
    const fs::path folder = app_.data_dir() / "user" / "images" / "documents" / "notes";
    for (int i = 1; i <= 2; ++i) {
        const auto white = memory_pages_test::decode(core::read_whole_file(folder / ("notes_page_" + std::to_string(i) + ".png")).value());
        // The fake page is 20 by 28, so this size cannot come from a renderer.
        EXPECT_EQ(white.width, 2480);
        EXPECT_EQ(white.height, 3508);
        EXPECT_EQ(white.centre, (std::array<double, 3>{255, 255, 255}));
    }
}

TEST(WifiHelpers, FindsTheBoundaryAsTheServerReadsIt) {
    struct Case {
        const char* text;
        std::optional<std::string> boundary;
    };
    // Quotes around the value are removed. The header name is matched with its capitals: in the
    // third case the lower-case header is passed over and "xyz9" comes from the "--xyz9" line in
    // the body. The fourth case shows the limit of that fallback, where a line of six dashes
    // without a header gives no boundary.
    const Case cases[] = {
        {"POST /upload HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=abc123\r\n\r\n", "abc123"},
        {"POST /upload HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=\"quoted\"\r\n\r\n", "quoted"},
        {"POST /upload HTTP/1.1\r\ncontent-type: multipart/form-data; boundary=lower\r\n\r\n--xyz9\r\n", "xyz9"},
        {"POST /upload HTTP/1.1\r\n\r\n------WebKitFormBoundary\r\n", std::nullopt},
        {"POST /upload HTTP/1.1\r\nContent-Type: text/plain\r\n\r\nhello", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(wifi::find_boundary(c.text), c.boundary);
    }
}

TEST(WifiHelpers, NamesPdfsAndTellsTypesAndFindsSubslices) {
    EXPECT_EQ(wifi::pdf_upload_name("Lecture.pdf"), "Lecture");
    EXPECT_EQ(wifi::pdf_upload_name("report.PDF"), "report");
    // Just the all-lower and all-upper spellings are removed; mixed case stays in the name.
    EXPECT_EQ(wifi::pdf_upload_name("a.Pdf"), "a.Pdf");
    // One extension is removed, not all of them.
    EXPECT_EQ(wifi::pdf_upload_name("x.pdf.PDF"), "x.pdf");
    EXPECT_EQ(wifi::detect_media_type(std::string("\xff\xd8\xff\xe0", 4) + "JFIF"), "image/jpeg");
    EXPECT_EQ(wifi::detect_media_type("%PDF-1.7"), "application/pdf");
    // An empty text means that no signature matched.
    EXPECT_EQ(wifi::detect_media_type("hello"), "");
    EXPECT_EQ(wifi::find_subslice("abcabc", "ca"), 2u);
    // An empty needle is found at position 0, while one longer than the text gives no position.
    EXPECT_EQ(wifi::find_subslice("abc", ""), 0u);
    EXPECT_EQ(wifi::find_subslice("ab", "abc"), std::nullopt);
    EXPECT_EQ(wifi::upload_content_id("").size(), 64u);
    // A zero byte added to 999 bytes does not change the id, so a short input counts as if it were
    // padded with zeros.
    EXPECT_EQ(wifi::upload_content_id(std::string(999, 'a')), wifi::upload_content_id(std::string(999, 'a') + '\0'));
}

}  // namespace
