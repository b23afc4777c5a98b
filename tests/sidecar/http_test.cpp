// The HTTP service of `vadovedad`, the built program on a loopback port, driven by curl over
// HTTP/1.1 and over HTTP/2 with prior knowledge.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/process.h"
#include "kit/fake_http_server.h"
#include "kit/temp_dir.h"
#include "sidecar_test_support.h"

namespace {

namespace fs = std::filesystem;

struct CurlAnswer {
    int exit_code = -1;
    std::string status;
    std::string headers;
    std::string body;
};

class VadovedadHttp : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& [name, x0] : {std::pair{"first.png", 2u}, {"second.png", 2u}, {"crop.png", 2u}}) {
            ASSERT_TRUE(sidecar::save_image(sidecar_test::picture(8, 8, x0, 3, 4, 6), dir_ / name).has_value());
        }
        ASSERT_TRUE(sidecar::save_image(sidecar_test::picture(8, 8, 9, 9, 9, 9), dir_ / "empty.png").has_value());
        testkit::write_file(dir_ / "x.gif", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 13));
        port_ = testkit::closed_port();
        auto child = core::Child::spawn({.argv = {DOZEZAVIV_VADOVEDAD, "--http", "-a", "127.0.0.1", "-p",
                                                  std::to_string(port_), "-m", sidecar_test::model("echo_8").string()},
                                         .cwd = dir_.path()});
        ASSERT_TRUE(child.has_value());
        child_.emplace(std::move(*child));
        auto line = child_->read_line(std::chrono::seconds(30));
        ASSERT_TRUE(line.has_value() && line->has_value());
        ASSERT_EQ(**line, "Listening on http://127.0.0.1:" + std::to_string(port_) + "/");
    }

    // The rest of the service's standard output once it is stopped.
    std::string stop() {
        child_->kill(SIGTERM);
        std::string out;
        while (true) {
            auto line = child_->read_line(std::chrono::seconds(10));
            if (!line || !line->has_value()) break;
            out += **line + "\n";
        }
        return out;
    }

    CurlAnswer curl(const std::string& protocol, const std::string& path, std::vector<std::string> extra) {
        std::vector<std::string> argv = {"curl", "-sS", protocol, "-D", (dir_ / "head").string(), "-o",
                                         (dir_ / "body").string(), "-w", "%{http_code}", "--max-time", "30"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back("http://127.0.0.1:" + std::to_string(port_) + path);
        fs::remove(dir_ / "head");
        fs::remove(dir_ / "body");
        auto run = core::run_process({.argv = argv, .cwd = dir_.path()}, std::chrono::seconds(60));
        EXPECT_TRUE(run.has_value());
        CurlAnswer answer;
        answer.exit_code = run->exit_code;
        answer.status = run->out;
        answer.headers = fs::exists(dir_ / "head") ? testkit::read_file(dir_ / "head") : "";
        answer.body = fs::exists(dir_ / "body") ? testkit::read_file(dir_ / "body") : "";
        for (char& c : answer.headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return answer;
    }

    testkit::TempDir dir_;
    int port_ = 0;
    std::optional<core::Child> child_;
};

TEST_F(VadovedadHttp, AnswersOverHttp1AndHttp2) {
    const struct {
        const char* name;
        const char* path;
        std::vector<std::string> extra;
        bool dropped;
        const char* status;
        const char* body;  // "PNG" for a picture
        bool cors;
        const char* cropbox;  // "" for none
        std::uint32_t width;
    } cases[] = {
        {"no content type", "/", {}, false, "400", "Bad Request: Invalid content type", false, "", 0},
        {"capitalised type", "/", {"-H", "Content-Type: Multipart/Form-Data; boundary=x", "--data-binary", "--x--"},
         false, "400", "Bad Request: Invalid content type", false, "", 0},
        {"text fields", "/", {"-F", "a=1", "-F", "b=2"}, false, "200", "File uploaded successfully", false, "", 0},
        {"two files", "/", {"-F", "f=@first.png", "-F", "g=@second.png"}, false, "200", "PNG", true, "", 8},
        {"gif", "/", {"-F", "f=@x.gif"}, true, "", "", false, "", 0},
        {"crop with query", "/crop?x=1", {"-F", "f=@crop.png"}, false, "200", "PNG", true, "2,3,3,4", 3},
        {"crop slash", "/crop/", {"-F", "f=@crop.png"}, false, "200", "PNG", true, "", 8},
        {"no foreground", "/crop", {"-F", "f=@empty.png"}, false, "200", "PNG", true, "", 1},
    };
    for (const std::string protocol : {"--http1.1", "--http2-prior-knowledge"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(protocol + " " + c.name);
            const CurlAnswer answer = curl(protocol, c.path, c.extra);
            if (c.dropped) {
                EXPECT_NE(answer.exit_code, 0);
                EXPECT_TRUE(answer.body.empty());
                continue;
            }
            ASSERT_EQ(answer.exit_code, 0);
            EXPECT_EQ(answer.status, c.status);
            EXPECT_EQ(answer.headers.find("content-type:"), std::string::npos) << answer.headers;
            EXPECT_EQ(answer.headers.find("access-control-allow-origin: *") != std::string::npos, c.cors) << answer.headers;
            EXPECT_EQ(answer.headers.find(std::string("x-cropbox: ") + c.cropbox + "\r\n") != std::string::npos,
                      *c.cropbox != '\0')
                << answer.headers;
            if (std::string(c.body) != "PNG") {
                EXPECT_EQ(answer.body, c.body);
                continue;
            }
            auto picture = sidecar::decode_jpeg_or_png(answer.body);
            ASSERT_TRUE(picture.has_value());
            EXPECT_EQ(picture->width(), c.width);
        }
    }
    const std::string out = stop();
    const auto count = [&](const std::string& text) {
        std::size_t found = 0;
        for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++found;
        return found;
    };
    EXPECT_EQ(count("f: first.png\n"), 2u) << out;  // once per protocol
    EXPECT_EQ(count("f: second.png"), 0u) << out;
    EXPECT_EQ(count("f: x.gif"), 0u) << out;
    EXPECT_EQ(count("found NONE (4294967295, 4294967295, 0, 0)\n"), 2u) << out;
}

TEST(VadovedadHttpAddress, AHostNameIsRefusedAndTheFolderModeRuns) {
    testkit::TempDir dir;
    fs::create_directory(dir / "images");
    ASSERT_TRUE(sidecar::save_image(sidecar_test::picture(8, 8, 1, 1, 2, 2), dir / "images" / "a.png").has_value());
    auto run = core::run_process({.argv = {DOZEZAVIV_VADOVEDAD, "--http", "--address", "localhost", "-m",
                                           sidecar_test::model("echo_8").string()},
                                  .cwd = dir.path()},
                                 std::chrono::seconds(60));
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->exit_code, 0) << run->err;
    EXPECT_TRUE(run->out.starts_with("Invalid IP address\nProcessed images/a.png in ")) << run->out;
    EXPECT_TRUE(fs::exists(dir / "output_images" / "a_nbg.png"));
}

}  // namespace
