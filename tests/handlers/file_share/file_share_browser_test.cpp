// The file-share pages as a phone uses them, in Debian's chromium driven headless through its
// WebDriver (python3-selenium): the download page shows the name and size and its button
// downloads the file, an expired link shows the notice, the player plays "/files/<id>", and a
// podcast folder named like markup shows as its title text. Skipped only when chromium is absent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "handlers/file_share/file_share_fixture.h"
#include "kit/child.h"

namespace {

using file_share_test::FileShareTest;

// Every address other than loopback goes to a dead proxy on 127.0.0.1 (Chromium never proxies
// loopback addresses), and background services are off, so the browser talks only to our server.
constexpr std::string_view kDriverScript = R"PY(
import os, sys, time
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

base, profile, downloads, live, expired, track, podcast = sys.argv[1:]
options = webdriver.ChromeOptions()
options.binary_location = "/usr/bin/chromium"
for argument in ["--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                 "--user-data-dir=" + profile, "--no-first-run", "--no-default-browser-check",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-extensions", "--disable-default-apps", "--no-pings",
                 "--disable-domain-reliability", "--disable-client-side-phishing-detection",
                 "--autoplay-policy=no-user-gesture-required",
                 "--proxy-server=http://127.0.0.1:9", "--window-size=400,800"]:
    options.add_argument(argument)
options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                          "download.prompt_for_download": False})
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
try:
    driver.set_page_load_timeout(120)
    driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    driver.get(base + "/share/" + live)
    size = driver.find_element(By.ID, "file-size")
    WebDriverWait(driver, 60).until(lambda d: size.text.startswith("Size: "))
    print("name", driver.find_element(By.ID, "file-name").text)
    print("size", size.text)
    driver.find_element(By.ID, "download-button").click()
    target = os.path.join(downloads, "big.bin")
    WebDriverWait(driver, 120).until(lambda d: os.path.exists(target) and os.path.getsize(target) == 1572864)
    print("downloaded", os.path.getsize(target))

    driver.get(base + "/share/" + expired)
    notice = driver.find_element(By.ID, "expired-notice")
    WebDriverWait(driver, 60).until(lambda d: notice.is_displayed())
    print("expired", notice.text, driver.find_element(By.ID, "download-button").is_displayed())

    driver.get(base + "/mobile-player/" + track)
    WebDriverWait(driver, 60).until(lambda d: d.execute_script(
        "return window.duzivePlayer.currentTime > 0.2"))
    print("playing", driver.execute_script("return new URL(window.duzivePlayer.currentSrc).pathname"))

    driver.get(base + "/mobile-player/" + podcast)
    print("title", driver.find_element(By.ID, "track-title").text)
    # The folder itself is no audio file, so its "/files/" fetch gets no reply; favicons are 404.
    errors = [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"
              and "favicon" not in entry["message"] and podcast not in entry["message"]]
    print("errors", errors)
finally:
    driver.quit()
)PY";

// A mono 8 kHz 16-bit WAV of `seconds` of a quiet tone.
std::string wav(int seconds) {
    const std::uint32_t rate = 8000;
    // For 4 seconds this is 32,000 samples, or 64,000 bytes of data at two bytes each.
    const std::uint32_t samples = rate * static_cast<std::uint32_t>(seconds);
    std::string out;
    // Writes the lowest byte first, as WAV requires, whatever the byte order of the machine.
    const auto u32 = [&out](std::uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i))); };
    const auto u16 = [&out](std::uint16_t v) { for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>(v >> (8 * i))); };
    out += "RIFF";
    // The RIFF size counts what follows this field: 4 bytes for "WAVE", 24 for the format chunk, 8
    // for the data chunk's header, then the samples. Four seconds give 64,036.
    u32(36 + samples * 2);
    out += "WAVEfmt ";
    // The length of the format chunk's body. The fields after it must keep this order: format 1
    // (PCM), one channel, sample rate, bytes per second, bytes per sample frame and bits per
    // sample.
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out += "data";
    u32(samples * 2);
    // The sign flips every 8 samples, so one period is 16 samples and the tone is a 500 Hz square
    // wave. The cast stores -800 in two's complement, as 16-bit samples need.
    for (std::uint32_t i = 0; i < samples; ++i) u16(static_cast<std::uint16_t>((i / 8) % 2 ? 800 : -800));
    return out;
}

TEST_F(FileShareTest, ChromiumDownloadsPlaysAndShowsTheNotice) {
    if (!std::filesystem::exists("/usr/bin/chromium")) {
        GTEST_SKIP() << "chromium is not installed; bash scripts/setup installs it";
    }
    start();
    // Shared before the clock moves, because a share's expiry is fixed from the time at which it
    // is made.
    const std::string expired = share(write_file("old.txt", "old"))["id"];
    // One second past the 3600-second lifetime, so the first share has expired while those made
    // below are fresh.
    now_ += 3601;
    // This is 1.5 times 1024 times 1024 bytes, which the page shows as "1.5 MB". The driver script
    // waits for exactly this size, so the two numbers must change together.
    const std::string live = share(write_file("big.bin", std::string(1'572'864, 'b')))["id"];
    // Long enough for the player to get past the 0.2 seconds the script waits for.
    const std::string track = share(write_file("episode.wav", wav(4)))["id"];
    // The slashes in the name are path separators on disk, so create_directories makes three
    // nested folders. The title is still expected to show the whole text.
    const std::string folder = "</script><script>alert(1)</script>";
    std::filesystem::create_directories(app_->data_dir() / "user" / "resources" / "podcasts" / folder);
    auto podcast = app_->invoke("share_podcast_folder", core::Json{{"folderPath", folder}, {"currentFile", ""}});
    ASSERT_TRUE(podcast.has_value()) << podcast.error();
    const std::string url = (*podcast)["url"].get<std::string>();
    // Taken from this answer and not from url_, because sharing a podcast folder restarts the
    // server, possibly on another port. The earlier shares must outlive that restart, as the
    // script opens them under this address.
    const std::string base = url.substr(0, url.find("/mobile-player/"));

    const std::filesystem::path work = app_->temp().path() / "browser";
    std::filesystem::create_directories(work / "profile");
    std::filesystem::create_directories(work / "downloads");
    // The temporary stream is closed at the end of the statement, so the script is fully written
    // before Python reads it.
    std::ofstream(work / "driver.py", std::ios::binary) << kDriverScript;
    // The arguments follow the order in which the script unpacks sys.argv; a missing or extra one
    // makes it fail at once. The six minutes bound the whole run, while single waits inside the
    // script end after one or two minutes.
    const auto run = testkit::run_with_deadline(
        {"/usr/bin/python3", (work / "driver.py").string(), base, (work / "profile").string(),
         (work / "downloads").string(), live, expired, track, (*podcast)["id"].get<std::string>()},
        {}, std::chrono::minutes(6));
    ASSERT_TRUE(run.has_value()) << run.error();
    // A wait that times out raises in the script, which still quits the browser and then exits
    // with a nonzero code. The output printed here shows how far it got.
    ASSERT_EQ(run->exit_code, 0) << run->out << run->err;
    // These are the script's printed lines. "False" after the notice is Python's answer to whether
    // the download button is displayed.
    const std::string expected[] = {
        "name big.bin\n",
        "size Size: 1.5 MB\n",
        "downloaded 1572864\n",
        "expired This link has expired or the file is no longer available. False\n",
        "playing /files/" + track + "\n",
        "title " + folder + "\n",
        "errors []\n",
    };
    // Each line is looked for on its own, so one mismatch does not hide the others. The newline at
    // its end keeps a longer value from matching.
    for (const std::string& line : expected) EXPECT_NE(run->out.find(line), std::string::npos) << line << run->out;
}

}  // namespace
