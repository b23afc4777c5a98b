// The phone page as a learner uses it, in Debian's chromium driven headless at a phone's size
// through its WebDriver (python3-selenium): the page opens from the session's link, two photos
// picked as files are shrunk, sent and arrive as two "page" events, the waiting view shows after
// sending, and the teacher's feedback appears in the result view as plain text. Skipped only when
// chromium is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "core/base64.h"
#include "kit/child.h"
#include "note_scan_fixture.h"

namespace {

// Every address other than loopback goes to a dead proxy on 127.0.0.1 (Chromium never proxies
// loopback addresses), and background services are off, so the browser talks only to our server.
constexpr std::string_view kDriverScript = R"PY(
import struct, sys, zlib
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

url, profile, *files = sys.argv[1:]

def png(path, width, height, rgb):
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                  + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))

png(files[0], 2400, 1200, (200, 30, 90))
png(files[1], 300, 400, (20, 120, 220))

options = webdriver.ChromeOptions()
options.binary_location = "/usr/bin/chromium"
for argument in ["--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                 "--user-data-dir=" + profile, "--no-first-run", "--no-default-browser-check",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-extensions", "--disable-default-apps", "--no-pings",
                 "--disable-domain-reliability", "--disable-client-side-phishing-detection",
                 "--proxy-server=http://127.0.0.1:9", "--window-size=390,844"]:
    options.add_argument(argument)
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
try:
    driver.set_page_load_timeout(120)
    driver.get(url)
    WebDriverWait(driver, 120).until(lambda d: d.title == "Show me your notes")
    line = driver.find_element(By.ID, "line")
    WebDriverWait(driver, 120).until(lambda d: line.text == "Connected to your teacher")
    print("task", driver.find_element(By.ID, "task").text)
    picker = driver.find_element(By.ID, "photos-input")
    driver.execute_script("arguments[0].hidden = false;", picker)  # WebDriver types only into shown inputs
    picker.send_keys("\n".join(files))
    send = driver.find_element(By.ID, "send")
    WebDriverWait(driver, 120).until(
        lambda d: send.is_displayed() and send.is_enabled() and send.text == "Send 2 pages to my teacher")
    send.click()
    waiting = driver.find_element(By.ID, "waiting")
    WebDriverWait(driver, 120).until(lambda d: waiting.is_displayed())
    print("waiting shown", flush=True)
    result = driver.find_element(By.ID, "result")
    WebDriverWait(driver, 180).until(lambda d: result.is_displayed())
    print("title", driver.find_element(By.ID, "result-title").text)
    print("feedback", driver.find_element(By.ID, "feedback").text)
    print("images in result", driver.execute_script("return document.querySelectorAll('#result img').length;"))
    print("redo", driver.find_element(By.ID, "redo").text)
    errors = [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
    print("errors", errors)
finally:
    driver.quit()
)PY";

using note_scan_test::NoteScanTest;

// If the page put this in as markup, it would create an image whose failed load runs the script.
// Shown as text, it comes back from the browser character for character, angle brackets included.
constexpr std::string_view kFeedback = "<img src=x onerror=alert(1)>";

// Width and height from a JPEG's start-of-frame segment; {0, 0} when there is none.
std::pair<int, int> jpeg_size(const std::vector<uint8_t>& bytes) {
    // The walk starts after the two-byte start-of-image marker and goes from one segment to the
    // next.
    std::size_t at = 2;
    // The bound keeps every index used below, up to at + 8, inside the data. A segment that does
    // not start with 0xFF ends the walk, and so does running out of bytes.
    while (at + 9 < bytes.size() && bytes[at] == 0xFF) {
        const uint8_t marker = bytes[at + 1];
        // The length is big-endian and counts its own two bytes but not the two of the marker,
        // hence the 2 + length step at the end of the loop. A segment with length 16 at offset 2
        // leads to offset 20.
        const std::size_t length = (static_cast<std::size_t>(bytes[at + 2]) << 8) | bytes[at + 3];
        // These three markers are the baseline, extended and progressive frames. After marker and
        // length comes one byte of sample precision, then height and then width, so the two are
        // swapped to return width first. Bytes 07 08 at offset 7 give 7 * 256 + 8 = 1800.
        if (marker >= 0xC0 && marker <= 0xC2) {
            return {(bytes[at + 7] << 8) | bytes[at + 8], (bytes[at + 5] << 8) | bytes[at + 6]};
        }
        at += 2 + length;
    }
    return {0, 0};
}

TEST_F(NoteScanTest, ChromiumSendsTwoPhotosAndShowsTheFeedbackAsText) {
    if (!std::filesystem::exists("/usr/bin/chromium")) {
        GTEST_SKIP() << "chromium is not installed; bash scripts/setup installs it";
    }
    const core::Json link = open(core::Json{{"title", "Fractions"}, {"prompt", "Solve the sums on page 12."}});
    const std::string token = link["token"];
    // The script, the browser's profile and the generated pictures all live in the app's temporary
    // folder, so the run uses no existing browser profile.
    const std::filesystem::path work = app_->temp().path() / "browser";
    std::filesystem::create_directories(work / "profile");
    // The unnamed stream closes at the end of this statement, so the whole script is on disk
    // before Python starts.
    std::ofstream(work / "driver.py") << kDriverScript;

    // The script runs on its own thread because it waits for feedback that this thread sends; run
    // in line, each side would wait for the other. The future's destructor waits for that thread,
    // and link and work are declared before it, so the references it captures stay valid even when
    // an assertion leaves the test early.
    auto run = std::async(std::launch::async, [&] {
        // The arguments follow the script's order: link, profile folder, then the two pictures,
        // which the script draws itself before it opens the browser.
        return testkit::run_with_deadline({"/usr/bin/python3", (work / "driver.py").string(), link["url"],
                                           (work / "profile").string(), (work / "wide.png").string(),
                                           (work / "tall.png").string()},
                                          {}, std::chrono::minutes(6));
    });

    // The teacher answers once the pages are submitted.
    bool submitted = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    // wait_for is both the 50 ms pause between looks and the check for a script that has already
    // ended. A script that fails early therefore ends the loop at once and not after five minutes.
    while (!submitted && std::chrono::steady_clock::now() < deadline &&
           run.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        // events() returns everything sent so far on each pass, so the flag is only ever raised
        // and a later event of another kind cannot clear it.
        for (const core::Json& event : events()) submitted = submitted || event["kind"] == "submitted";
    }
    ASSERT_TRUE(submitted);
    // The command answers true only when it knows the token, so this also shows that the session
    // is still open after the submit.
    ASSERT_EQ(app_->invoke("note_scan_result", core::Json{{"token", token},
                                                          {"status", "done"},
                                                          {"correct", true},
                                                          {"feedback", kFeedback},
                                                          {"score", 1}})
                  .value(),
              true);

    const auto outcome = run.get();
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    // A wait that times out in the script raises an exception and gives a non-zero exit code, so
    // both output streams are printed to show how far it came.
    ASSERT_EQ(outcome->exit_code, 0) << outcome->out << outcome->err;
    const std::string& out = outcome->out;
    EXPECT_NE(out.find("task Solve the sums on page 12."), std::string::npos) << out;
    EXPECT_NE(out.find("waiting shown"), std::string::npos) << out;
    EXPECT_NE(out.find("title Well done"), std::string::npos) << out;
    // The driver reports the text as rendered, so the tag can appear here only if the page treated
    // it as text. The count of images in the result view checks the same from the other side.
    EXPECT_NE(out.find("feedback " + std::string(kFeedback)), std::string::npos) << out;
    EXPECT_NE(out.find("images in result 0"), std::string::npos) << out;
    EXPECT_NE(out.find("redo Send different pages"), std::string::npos) << out;
    EXPECT_NE(out.find("errors []"), std::string::npos) << out;

    // Two "page" events carrying the shrunk JPEGs, the same bytes the server keeps.
    std::vector<core::Json> pages;
    // This stays null if no "submitted" event came. A null value has size 0, so the size check
    // below then fails.
    core::Json submitted_ids;
    for (const core::Json& event : events()) {
        if (event["kind"] == "page") pages.push_back(event);
        if (event["kind"] == "submitted") submitted_ids = event["pages"];
    }
    ASSERT_EQ(pages.size(), 2U);
    ASSERT_EQ(submitted_ids.size(), 2U);
    std::vector<std::pair<int, int>> sizes;
    for (const core::Json& page : pages) {
        EXPECT_EQ(page["mime"], "image/jpeg");
        const auto bytes = core::base64_decode(page["data"].get<std::string>());
        ASSERT_TRUE(bytes.has_value());
        // The size is checked before the first bytes are indexed, and an assertion is used so that
        // a short page ends the test here.
        ASSERT_GT(bytes->size(), 3U);
        // 0xFF 0xD8 opens every JPEG. The script made PNG files, so finding it shows that the page
        // encoded the pictures anew before sending them.
        EXPECT_EQ((*bytes)[0], 0xFF);
        EXPECT_EQ((*bytes)[1], 0xD8);
        // The ids in the "submitted" event must be those of the pages sent earlier, since that is
        // how the two kinds of event are matched.
        EXPECT_NE(std::find(submitted_ids.begin(), submitted_ids.end(), page["id"]), submitted_ids.end());
        sizes.push_back(jpeg_size(*bytes));
    }
    // Sorting makes the comparison independent of the order in which the photos arrived. Pairs
    // compare by width first, so 300 by 400 comes before the wide one, which was scaled by 1800 /
    // 2400 = 0.75 from 2400 by 1200 to 1800 by 900.
    std::sort(sizes.begin(), sizes.end());
    // The wide photo shrunk to 1,800 px on its longer side, the small one never enlarged.
    EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{300, 400}, {1800, 900}}));
}

}  // namespace
