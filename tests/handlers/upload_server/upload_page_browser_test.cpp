// The upload page as a phone uses it, in Debian's chromium driven headless through its WebDriver
// (python3-selenium): it loads the page from the server, picks two files, presses "Upload Files",
// and the two files arrive as two "upload-complete" events. Skipped only when chromium is absent.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kit/child.h"
#include "upload_server_fixture.h"

namespace {

// Every address other than loopback goes to a dead proxy on 127.0.0.1 (Chromium never proxies
// loopback addresses), and background services are off, so the browser talks only to our server.
constexpr std::string_view kDriverScript = R"PY(
import sys
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

url, profile, *files = sys.argv[1:]
options = webdriver.ChromeOptions()
options.binary_location = "/usr/bin/chromium"
for argument in ["--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                 "--user-data-dir=" + profile, "--no-first-run", "--no-default-browser-check",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-extensions", "--disable-default-apps", "--no-pings",
                 "--disable-domain-reliability", "--disable-client-side-phishing-detection",
                 "--proxy-server=http://127.0.0.1:9", "--window-size=400,800"]:
    options.add_argument(argument)
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
try:
    driver.set_page_load_timeout(120)
    driver.get(url)
    WebDriverWait(driver, 120).until(lambda d: d.title == "Duzive File Upload")
    logo_loaded = driver.execute_script(
        "const img = document.querySelector('img.logo'); return img.complete && img.naturalWidth === 146;")
    print("logo", logo_loaded)
    picker = driver.find_element(By.ID, "files")
    upload = driver.find_element(By.ID, "upload")
    print("upload shown before choosing", upload.is_displayed())
    driver.execute_script("arguments[0].hidden = false;", picker)  # WebDriver types only into shown inputs
    picker.send_keys("\n".join(files))
    WebDriverWait(driver, 120).until(lambda d: upload.is_displayed() and upload.is_enabled())
    upload.click()
    WebDriverWait(driver, 180).until(lambda d: upload.text == "Upload Complete!")
    print("note", driver.find_element(By.ID, "note").is_displayed())
    WebDriverWait(driver, 120).until(lambda d: not upload.is_displayed())
    print("reset", driver.find_element(By.ID, "previews").get_property("childElementCount"))
    errors = [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
    print("errors", errors)
finally:
    driver.quit()
)PY";

using upload_test::UploadServerTest;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so another process can read it once this returns. Binary mode keeps the bytes as given.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The fixture's SetUp has already started the server and filled address_, so the body only has to
// drive the browser against it. The script's printed lines show what the page did; the events and
// the stored files show what the server did.
TEST_F(UploadServerTest, ChromiumUploadsTwoFilesFromThePage) {
    // Only the browser decides the skip: with chromium present, a missing chromedriver or selenium
    // makes the script exit non-zero and the test fail.
    if (!std::filesystem::exists("/usr/bin/chromium")) {
        GTEST_SKIP() << "chromium is not installed; bash scripts/setup installs it";
    }
    // The browser gets its own profile under the app's temporary directory, apart from any profile
    // the user has. Creating "profile" creates its parent too, which the writes below need.
    const std::filesystem::path work = app_->temp().path() / "browser";
    std::filesystem::create_directories(work / "profile");
    write_file(work / "driver.py", std::string(kDriverScript));
    // A picture signature followed by a few letters, with no image data behind it. A hex escape
    // takes in every hex digit that follows, so the text after \xe0 below must not begin with 0-9
    // or a-f; the "s" ends it.
    write_file(work / "first.png", "\x89PNG\r\n\x1a\nfirst");
    write_file(work / "Second.JPG", "\xff\xd8\xff\xe0second");

    // The order matters: the script unpacks the URL, then the profile, and takes all the rest as
    // files to pick. Its own waits could add up to 660 seconds, so the six minutes here is the
    // tighter limit.
    const auto run = testkit::run_with_deadline({"/usr/bin/python3", (work / "driver.py").string(), address_ + "/",
                                                 (work / "profile").string(), (work / "first.png").string(),
                                                 (work / "Second.JPG").string()},
                                                {}, std::chrono::minutes(6));
    ASSERT_TRUE(run.has_value()) << run.error();
    // A wait that times out in the script raises, its finally block quits the browser, and Python
    // exits with 1 and a traceback on stderr, hence both streams in the message.
    ASSERT_EQ(run->exit_code, 0) << run->out << run->err;
    EXPECT_NE(run->out.find("logo True"), std::string::npos) << run->out;
    EXPECT_NE(run->out.find("upload shown before choosing False"), std::string::npos) << run->out;
    EXPECT_NE(run->out.find("note True"), std::string::npos) << run->out;
    EXPECT_NE(run->out.find("reset 0"), std::string::npos) << run->out;
    EXPECT_NE(run->out.find("errors []"), std::string::npos) << run->out;

    // The loop ends as soon as two events are counted, and the exact check after it also fails on
    // a third.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (upload_events() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(upload_events(), 2u);
    std::vector<std::string> names;
    for (const auto& event : app_->shell().emitted()) {
        if (event.event == "upload-complete") names.push_back(event.payload["name"].get<std::string>());
    }
    // The picked "Second.JPG" is announced with its extension in lower case and its stem
    // unchanged. Comparing whole vectors checks the order as well as the names.
    EXPECT_EQ(names, (std::vector<std::string>{"first.png", "Second.jpg"})) << "in the order chosen";
    EXPECT_TRUE(std::filesystem::exists(images() / "first.png"));
    EXPECT_TRUE(std::filesystem::exists(images() / "Second.jpg"));
}

}  // namespace
