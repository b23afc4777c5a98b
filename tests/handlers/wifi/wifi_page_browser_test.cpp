// The Wi-Fi upload page as a phone uses it, in Debian's chromium driven headless through its
// WebDriver (python3-selenium): it opens the link start_wifi_server answers, stages two photos
// from the gallery input and sends them, then picks a PDF, which goes at once; three
// "file_complete" events come. Skipped only when chromium is absent.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "handlers/memory_pages/page_fixtures.h"
#include "handlers/wifi/wifi_state.h"
#include "kit/child.h"
#include "kit/scoped_env.h"
#include "kit/test_app.h"
#include "platform/lan_address.h"

namespace {

// Every address other than loopback goes to a dead proxy on 127.0.0.1 (Chromium never proxies
// loopback addresses), and background services are off, so the browser talks only to our server.
constexpr std::string_view kDriverScript = R"PY(
import sys
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

url, profile, photo1, photo2, pdf = sys.argv[1:]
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
    WebDriverWait(driver, 120).until(lambda d: d.title == "DI-Rorevo \u00b7 Upload")
    for name in ["galleryInput", "fileInput"]:  # WebDriver types only into shown inputs
        driver.execute_script("arguments[0].classList.remove('hidden');", driver.find_element(By.ID, name))
    driver.find_element(By.ID, "galleryInput").send_keys(photo1 + "\n" + photo2)
    send = driver.find_element(By.ID, "send")
    WebDriverWait(driver, 60).until(lambda d: send.is_displayed())
    print("send label", send.text)
    send.click()
    queue = driver.find_element(By.ID, "queue")
    WebDriverWait(driver, 180).until(lambda d: queue.text == "Sent 2 files")
    driver.find_element(By.ID, "fileInput").send_keys(pdf)
    WebDriverWait(driver, 180).until(lambda d: queue.text == "Sent 1 file")
    print("status", driver.find_element(By.ID, "status").text)
    errors = [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
    print("errors", errors)
finally:
    driver.quit()
)PY";

// The stream is a temporary that closes at the end of the statement, so the bytes are on disk
// before the browser run starts. Binary mode keeps the pictures unchanged.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(WifiUploadPage, ChromiumSendsTwoPhotosAndAPdf) {
    // Looks for the browser alone: with chromium present, a missing chromedriver or selenium fails
    // the test instead of skipping it.
    if (!std::filesystem::exists("/usr/bin/chromium")) {
        GTEST_SKIP() << "chromium is not installed; bash scripts/setup installs it";
    }
    testkit::ScopedEnv lan(std::string(platform::kLanAddressVariable), "127.0.0.2");
    // Port 0 lets the system choose a free port; the browser learns the real one from the link.
    testkit::ScopedEnv port(std::string(handlers::wifi::kWifiPortVariable), "0");
    testkit::TestApp app;
    const auto link = app.invoke("start_wifi_server");
    ASSERT_TRUE(link.has_value()) << link.error();

    const std::filesystem::path work = app.temp().path() / "browser";
    // Creates the work folder along with the profile inside it, which the files written next
    // depend on.
    std::filesystem::create_directories(work / "profile");
    write_file(work / "driver.py", std::string(kDriverScript));
    write_file(work / "first.jpg", memory_pages_test::picture(64, 48, {200, 40, 40, 255}, ".jpg"));
    write_file(work / "second.png", memory_pages_test::picture(48, 64));
    memory_pages_test::text_pdf(work / "lecture.pdf", 1);

    // The arguments after the script must keep the order in which it unpacks them: url, profile,
    // two photos, PDF. One too many or too few makes the unpacking raise. The script's own limits
    // add up to 120 + 120 + 60 + 180 + 180 = 660 s, so six minutes caps a run that is slow at
    // several steps.
    const auto run = testkit::run_with_deadline(
        {"/usr/bin/python3", (work / "driver.py").string(), link->get<std::string>(), (work / "profile").string(),
         (work / "first.jpg").string(), (work / "second.png").string(), (work / "lecture.pdf").string()},
        {}, std::chrono::minutes(6));
    ASSERT_TRUE(run.has_value()) << run.error();
    // A wait that times out raises in Python, which closes the browser and ends with a non-zero
    // code, so reaching this point with 0 means that all the steps went through.
    ASSERT_EQ(run->exit_code, 0) << run->out << run->err;
    EXPECT_NE(run->out.find("send label Upload 2 pages"), std::string::npos) << run->out;
    EXPECT_NE(run->out.find("status lecture.pdf sent"), std::string::npos) << run->out;
    // The script prints the console entries of level SEVERE as a Python list, so "[]" means that
    // the page logged none.
    EXPECT_NE(run->out.find("errors []"), std::string::npos) << run->out;

    std::vector<std::string> names;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Storing can go on after the page has reported a file as sent, so the events are polled for
    // up to 60 s. The list is read from its start on each round, which is why the names are
    // cleared first.
    while (names.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        names.clear();
        for (const auto& event : app.shell().emitted()) {
            if (event.event == "file_complete") names.push_back(event.payload["name"].get<std::string>());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Guards the indexing below if the deadline passed with fewer events.
    ASSERT_EQ(names.size(), 3u);
    EXPECT_TRUE(names[0].starts_with("image_"));
    EXPECT_TRUE(names[1].starts_with("image_"));
    // The PDF is picked after the page has reported both photos sent, so its event is expected
    // last. It keeps its own name without the extension, whereas the photos get generated ones.
    EXPECT_EQ(names[2], "lecture");
    // Three uploads leave two transfers: the photos are listed, the PDF is not.
    EXPECT_EQ(app.invoke("get_transfers").value().size(), 2u);
}

}  // namespace
