// The scan page as a phone uses it, in Debian's chromium driven headless through its WebDriver
// (python3-selenium) at a phone's window size: it opens the link, waits for the page finder's
// hint, adds two photos with "Add from photos" and sends the student. Once with both scripts
// installed, once with the vision script missing (its route answers 404), where the page sends
// the photos as taken. Skipped only when chromium is absent.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/whole_file.h"
#include "kit/child.h"
#include "kit/temp_dir.h"
#include "phone_scan_fixture.h"

#include "../memory_pages/page_fixtures.h"

namespace phone_scan_test {
namespace {

// Every address other than loopback goes to a dead proxy on 127.0.0.1 (Chromium never proxies
// loopback addresses), and background services are off, so the browser talks only to our server.
constexpr std::string_view kDriverScript = R"PY(
import sys
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

url, profile, hint, *photos = sys.argv[1:]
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
    WebDriverWait(driver, 180).until(lambda d: d.find_element(By.ID, "hint").text == hint)
    print("hint", driver.find_element(By.ID, "hint").text)
    print("heading", driver.find_element(By.ID, "heading").text)
    driver.find_element(By.ID, "student-name").send_keys("  Amy Pond ")
    picker = driver.find_element(By.ID, "photos")
    driver.execute_script("arguments[0].style.display = 'block';", picker)  # WebDriver types only into shown inputs
    picker.send_keys("\n".join(photos))
    send = driver.find_element(By.ID, "send")
    WebDriverWait(driver, 120).until(lambda d: send.text == "Send this student (2 pages)" and send.is_enabled())
    send.click()
    WebDriverWait(driver, 180).until(lambda d: d.find_element(By.ID, "status").text == "Sent. Ready for the next student.")
    print("after", send.text, send.is_enabled(), repr(driver.find_element(By.ID, "student-name").get_property("value")))
finally:
    driver.quit()
)PY";

// The stream is a temporary, so the file is flushed and closed when the statement ends, before the
// child process that reads it is started.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST_F(PhoneScanTest, ChromiumSendsAStudentOfTwoPhotosWithAndWithoutThePageFinder) {
    if (!std::filesystem::exists("/usr/bin/chromium")) {
        GTEST_SKIP() << "chromium is not installed; bash scripts/setup installs it";
    }
    // Read before the loop sets the assets variable, so this is the folder the surrounding
    // environment names and not one of the two test folders.
    const auto installed = handlers::phone_scan::PhoneScanSettings::from_environment().assets;
    ASSERT_TRUE(std::filesystem::exists(installed / "opencv.js")) << "bash scripts/setup fetches the scripts";
    const testkit::TempDir without_vision;  // jscanify only: the vision route answers 404
    // This overload of copy_file throws on failure, so a missing jscanify.js fails the test here
    // and cannot turn the second case into one with no script at all.
    std::filesystem::copy_file(installed / "jscanify.js", without_vision.path() / "jscanify.js");

    struct Case {
        std::filesystem::path assets;
        std::string hint;
    };
    // The hint is what tells the two modes apart. The driver waits for exactly this text, so a
    // page that settles in the other mode makes the wait time out and the script fail.
    const std::vector<Case> cases = {{installed, "Pages are found and straightened automatically."},
                                     {without_vision.path(), "Photos are sent as taken."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hint);
        // Declared inside the loop so that it is in place before open() and for as long as the
        // browser fetches the scripts.
        testkit::ScopedEnv assets(std::string(handlers::phone_scan::kPhoneScanAssetsVariable), c.assets.string());
        // Both passes share one app, and events() counts whatever the shell has recorded. With the
        // first pass's events still there, the wait for the bundle would end at once and the
        // counts would read 4 and 2 instead of 2 and 1.
        app_->shell().clear_emitted();
        const std::string id = assessment("Biology");
        const Link link = open(id);
        // The token differs for each link, so the second pass gets a new browser profile and new
        // photo files.
        const std::filesystem::path work = app_->temp().path() / ("browser-" + link.token);
        std::filesystem::create_directories(work / "profile");
        write_file(work / "driver.py", std::string(kDriverScript));
        // 3000 pixels is over the 2200 limit checked below, so this photo has to be shrunk on its
        // way to the store. The second is within the limit but is a PNG, so it has to be
        // converted.
        write_file(work / "first.jpg", memory_pages_test::picture(3000, 2000, {200, 200, 200, 255}, ".jpg"));
        write_file(work / "second.png", memory_pages_test::picture(800, 1000));

        // The arguments follow the order in which the script unpacks them: url, profile, hint,
        // then every remaining one as a photo. The eight minutes cap the run as a whole, and can
        // end it before the script's own waits, which add up to ten.
        const auto run = testkit::run_with_deadline(
            {"/usr/bin/python3", (work / "driver.py").string(), link.url, (work / "profile").string(), c.hint,
             (work / "first.jpg").string(), (work / "second.png").string()},
            {}, std::chrono::minutes(8));
        ASSERT_TRUE(run.has_value()) << run.error();
        // A wait that times out raises in Python, which still quits the browser in its finally
        // block and then exits non-zero. The printed lines show how far the page got.
        ASSERT_EQ(run->exit_code, 0) << run->out << run->err;
        EXPECT_NE(run->out.find("heading Biology"), std::string::npos) << run->out;
        // The script prints the button's text, is_enabled() and the repr of the name field, so
        // False and '' mean that the form was emptied and the button disabled for the next
        // student.
        EXPECT_NE(run->out.find("after Send this student False ''"), std::string::npos) << run->out;

        // The check does not rely on the bundle event being recorded by the time the driver exits.
        // If it never comes, the loop gives up after 30 seconds and the counts below fail.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (events("bundle") < 1 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(events("page"), 2u);
        EXPECT_EQ(events("bundle"), 1u);
        const Json bundles = ok("ase_list_bundles", {{"assessmentId", id}});
        ASSERT_EQ(bundles.size(), 1u);
        // The driver typed the name with spaces around it, and they must be gone from the stored
        // sheet.
        EXPECT_EQ(bundles[0]["sheet"]["student_name"], "Amy Pond");
        ASSERT_EQ(bundles[0]["pages"].size(), 2u);
        // Only the format and the limit are checked, since a page that was cut out and
        // straightened need not keep its photo's proportions.
        for (const Json& page : bundles[0]["pages"]) {
            const auto bytes = core::read_whole_file(app_->data_dir() / page["file_path"].get<std::string>());
            ASSERT_TRUE(bytes);
            const memory_pages_test::Decoded decoded = memory_pages_test::decode(*bytes);
            EXPECT_EQ(decoded.loader, "jpegload_buffer");
            EXPECT_GT(decoded.width, 0);
            EXPECT_LE(std::max(decoded.width, decoded.height), 2200);
        }
        // This was the only open link, so closing it stops the server and the next pass starts a
        // new one under its own assets folder.
        ok("ase_scan_close", {{"token", link.token}});
    }
}

}  // namespace
}  // namespace phone_scan_test
