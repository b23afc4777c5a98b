// Feedback screenshots and cached advert media with the real GTK shell under the private X server:
// a screenshot of the main window showing a solid colour decodes back to that colour, and the
// address of a cached advert's file loads in our page (and nothing else of the data folder does).
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <webp/decode.h>

#include "gtk_test_support.h"
#include "handlers/ads/ads_upkeep.h"
#include "handlers/feedback/feedback_recording.h"
#include "handlers/feedback/webp_file.h"

namespace {

namespace fs = std::filesystem;
using gtktest::page_value;
using gtktest::page_value_becomes;
using gtktest::page_window;
using gtktest::pump_for;
using gtktest::pump_until;
using namespace std::chrono_literals;

class GtkFeedbackAdsTest : public gtktest::ShellTest {
protected:
    fs::path data_dir() const { return temp_.path() / "data"; }
};

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

Decoded decode(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string bytes = text.str();
    Decoded out;
    uint8_t* rgba =
        WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &out.width, &out.height);
    if (rgba == nullptr) return {};
    out.pixels.assign(rgba, rgba + static_cast<size_t>(out.width) * out.height * 4);
    WebPFree(rgba);
    return out;
}

TEST_F(GtkFeedbackAdsTest, AScreenshotOfTheMainWindowShowsWhatThePageShows) {
    ASSERT_TRUE(shell_.create_window("main", page_window("index.html")));
    ASSERT_TRUE(page_value_becomes(shell_, "main", "return location.href + \" \" + document.readyState;",
                                   R"("dozezaviv://localhost/index.html complete")"));
    ASSERT_TRUE(page_value(shell_, "main", R"js(
        document.body.replaceChildren();
        for (const e of [document.documentElement, document.body]) {
            e.style.background = "rgb(10, 200, 30)";
            e.style.margin = "0";
            e.style.height = "100%";
        }
        return true;)js"));

    std::unique_ptr<handlers::feedback::ScreenCapture> capture = handlers::feedback::make_x11_screen_capture();
    handlers::feedback::FeedbackContext context{
        data_dir(),
        [this]() -> std::optional<handlers::feedback::WindowRect> {
            const auto state = shell_.window_state("main");
            if (!state) return std::nullopt;
            return handlers::feedback::WindowRect{state->position.x, state->position.y, state->size.width,
                                                  state->size.height};
        },
        capture.get()};
    ASSERT_TRUE(handlers::feedback::start_feedback_recording_body(context, "live_1"));

    // The page paints when it paints: take screenshots until one shows the colour at its centre.
    std::string last;
    const bool shows_colour = pump_until(
        [&] {
            pump_for(50ms);
            const core::Result<std::string> path =
                handlers::feedback::capture_feedback_screenshot_body(context, "live_1");
            if (!path) {
                last = path.error();
                return false;
            }
            const Decoded image = decode(*path);
            if (image.width < 100 || image.height < 100) return false;
            const size_t centre = (static_cast<size_t>(image.height / 2) * image.width + image.width / 2) * 4;
            last = fmt::format("{}x{} centre {},{},{},{}", image.width, image.height, image.pixels[centre],
                               image.pixels[centre + 1], image.pixels[centre + 2], image.pixels[centre + 3]);
            return image.pixels[centre] == 10 && image.pixels[centre + 1] == 200 && image.pixels[centre + 2] == 30 &&
                   image.pixels[centre + 3] == 255;
        },
        gtktest::kPatience);
    EXPECT_TRUE(shows_colour) << last;
    const auto state = shell_.window_state("main");
    ASSERT_TRUE(state);
    const auto info = handlers::feedback::get_feedback_session_info_body(context, "live_1");
    ASSERT_TRUE(info);
    EXPECT_GE((*info)["screenshot_count"].get<int>(), 1);
}

TEST_F(GtkFeedbackAdsTest, ACachedAdvertsAddressLoadsInOurPage) {
    fs::create_directories(data_dir() / "ads_cache");
    handlers::feedback::RgbaImage picture{4, 3, std::vector<uint8_t>(48, 128)};
    ASSERT_TRUE(handlers::feedback::save_webp_image(picture, data_dir() / "ads_cache" / "a1_pic.webp"));
    std::ofstream(data_dir() / "secret.txt") << "secret";

    handlers::ads::AdsContext context{{}, data_dir()};
    const core::Result<std::string> address = handlers::ads::get_local_ad_url_body(context, "a1_pic.webp");
    ASSERT_TRUE(address) << address.error();

    ASSERT_TRUE(shell_.create_window("main", page_window("index.html")));
    ASSERT_TRUE(page_value_becomes(shell_, "main", "return location.href + \" \" + document.readyState;",
                                   R"("dozezaviv://localhost/index.html complete")"));
    const std::string load_image = R"js(
        const reply = await fetch(ADDRESS);
        const bytes = new Uint8Array(await reply.arrayBuffer());
        const size = await new Promise((done) => {
            const image = new Image();
            image.onload = () => done([image.naturalWidth, image.naturalHeight]);
            image.onerror = () => done("error");
            image.src = ADDRESS;
        });
        return [reply.status, reply.headers.get("content-type"), String.fromCharCode(...bytes.slice(8, 16)), size];)js";
    std::string with_address = load_image;
    for (size_t at = with_address.find("ADDRESS"); at != std::string::npos; at = with_address.find("ADDRESS")) {
        with_address.replace(at, 7, "\"" + *address + "\"");
    }
    EXPECT_EQ(page_value(shell_, "main", with_address), R"([200,"image/webp","WEBPVP8L",[4,3]])");
    EXPECT_EQ(page_value(shell_, "main", R"(
        const statuses = [];
        for (const p of ["/ads_cache/a1_pic.webp", "/ads_cache/../secret.txt", "/ads_cache/..%2fsecret.txt",
                         "/secret.txt", "/ads_cache/missing.webp"]) {
            statuses.push((await fetch(p)).status);
        }
        return statuses;)"),
              "[200,404,404,404,404]");
}

}  // namespace
