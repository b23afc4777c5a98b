// Tests for downloads: the body goes to a partial file that becomes the destination only when
// complete; anything that ends a download early leaves at most the partial file.
#include <algorithm>
#include <future>
#include <latch>

#include <gtest/gtest.h>

#include "kit/fake_http_server.h"
#include "kit/raw_http_server.h"
#include "kit/temp_dir.h"
#include "net/http_async.h"
#include "net/http_client.h"
#include "net/reason_phrase.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using net::FailureKind;
using net::Request;
using testkit::FakeHttpServer;
using testkit::RawHttpServer;
using testkit::RawReply;
using testkit::Reply;

std::string pattern(size_t size) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i * 31 % 253);
    return out;
}

// The names in `folder`, sorted.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
    std::ranges::sort(out);
    return out;
}

class DownloadTest : public ::testing::Test {
protected:
    Request request(const std::string& path) {
        Request r;
        r.url = server_.base_url() + path;
        return r;
    }
    net::DownloadOptions to(const std::string& name) { return net::DownloadOptions{.destination = dir_ / name}; }

    FakeHttpServer server_;
    testkit::TempDir dir_;
};

TEST_F(DownloadTest, MovesTheCompleteBodyIntoPlaceWithProgress) {
    const std::string body = pattern(3 * 1024 * 1024 + 17);
    server_.on("GET", "/model.gguf", Reply{.body = body, .content_type = "application/octet-stream"});
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    net::DownloadOptions options = to("model.gguf");
    options.on_progress = [&](std::uint64_t downloaded, std::uint64_t total) {
        // The partial file is being written, the destination does not exist yet.
        EXPECT_TRUE(fs::exists(dir_ / "model.gguf.part"));
        EXPECT_FALSE(fs::exists(dir_ / "model.gguf"));
        progress.emplace_back(downloaded, total);
        return true;
    };

    const auto done = net::download(request("/model.gguf"), options);
    ASSERT_TRUE(done) << done.error().cause;
    EXPECT_EQ(done->bytes, body.size());
    EXPECT_EQ(done->path, dir_ / "model.gguf");
    EXPECT_EQ(done->head.status, 200);
    EXPECT_TRUE(testkit::read_file(dir_ / "model.gguf") == body);
    EXPECT_EQ(listing(dir_.path()), std::vector<std::string>{"model.gguf"});
    EXPECT_EQ(fs::status(dir_ / "model.gguf").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(std::uint64_t{body.size()}, std::uint64_t{body.size()}));
    EXPECT_TRUE(std::ranges::is_sorted(progress));
}

TEST_F(DownloadTest, AChunkedReplyAnnouncesNoTotal) {
    server_.on("GET", "/f", Reply{.chunks = {"ab", "cd", "ef"}});
    std::uint64_t last_total = 99;
    net::DownloadOptions options = to("f.bin");
    options.on_progress = [&](std::uint64_t, std::uint64_t total) { return (last_total = total) == 0; };
    const auto done = net::download(request("/f"), options);
    ASSERT_TRUE(done) << done.error().cause;
    EXPECT_EQ(last_total, 0u);
    EXPECT_EQ(testkit::read_file(dir_ / "f.bin"), "abcdef");
}

TEST_F(DownloadTest, AnErrorStatusCreatesNoFile) {
    for (const int status : {404, 500, 302}) {
        SCOPED_TRACE(status);
        server_.on("GET", "/gone", Reply{.status = status, .body = "nope"});
        const auto done = net::download(request("/gone"), to("model.gguf"));
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().kind, FailureKind::status);
        EXPECT_EQ(done.error().status, status);
        EXPECT_EQ(done.error().cause, net::status_text(status));
        EXPECT_TRUE(listing(dir_.path()).empty());
    }
}

TEST_F(DownloadTest, ABodyInterruptedMidwayLeavesOnlyThePartialFile) {
    RawHttpServer cut(RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(400, 'x')});
    Request r;
    r.url = cut.base_url() + "/model.gguf";
    const auto done = net::download(r, to("model.gguf"));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, FailureKind::body) << done.error().cause;
    EXPECT_EQ(listing(dir_.path()), std::vector<std::string>{"model.gguf.part"});
    EXPECT_EQ(fs::file_size(dir_ / "model.gguf.part"), 400u);

    net::DownloadOptions removing = to("model.gguf");
    removing.remove_part_on_failure = true;
    EXPECT_FALSE(net::download(r, removing));
    EXPECT_TRUE(listing(dir_.path()).empty());
}

TEST_F(DownloadTest, ACancelledDownloadLeavesOnlyThePartialFile) {
    server_.on("GET", "/slow", Reply{.chunks = {"first piece", "never"}, .chunk_delay = 60s});
    Request r = request("/slow");
    std::latch first_piece(1);
    net::DownloadOptions options = to("slow.bin");
    options.on_progress = [&](std::uint64_t, std::uint64_t) {
        first_piece.count_down();
        return true;
    };
    auto running = std::async(std::launch::async, [&] { return net::download(r, options); });
    first_piece.wait();
    r.cancel.cancel();
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    const auto done = running.get();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, FailureKind::cancelled);
    EXPECT_EQ(listing(dir_.path()), std::vector<std::string>{"slow.bin.part"});
    EXPECT_EQ(testkit::read_file(dir_ / "slow.bin.part"), "first piece");
}

TEST_F(DownloadTest, ProgressThatReturnsFalseStopsLikeACancel) {
    server_.on("GET", "/f", Reply{.chunks = {"a", "b", "c"}, .chunk_delay = 10ms});
    net::DownloadOptions options = to("f.bin");
    options.on_progress = [](std::uint64_t, std::uint64_t) { return false; };
    options.remove_part_on_failure = true;
    const auto done = net::download(request("/f"), options);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, FailureKind::cancelled);
    EXPECT_TRUE(listing(dir_.path()).empty());
}

TEST_F(DownloadTest, StartsOverAStalePartialFileAndReplacesTheDestination) {
    testkit::write_file(dir_ / "m.gguf.part", std::string(5000, 'z'));
    testkit::write_file(dir_ / "m.gguf", "old model");
    server_.on("GET", "/m", Reply{.body = "new model"});
    ASSERT_TRUE(net::download(request("/m"), to("m.gguf")));
    EXPECT_EQ(testkit::read_file(dir_ / "m.gguf"), "new model");
    EXPECT_EQ(listing(dir_.path()), std::vector<std::string>{"m.gguf"});
}

TEST_F(DownloadTest, UsesTheGivenPartialFileName) {
    server_.on("GET", "/ae", Reply{.body = "weights"});
    net::DownloadOptions options = to("ae.safetensors");
    options.part_path = dir_ / "ae.part";
    bool saw_part = false;
    options.on_progress = [&](std::uint64_t, std::uint64_t) { return saw_part = fs::exists(dir_ / "ae.part"); };
    ASSERT_TRUE(net::download(request("/ae"), options));
    EXPECT_TRUE(saw_part);
    EXPECT_EQ(listing(dir_.path()), std::vector<std::string>{"ae.safetensors"});
}

TEST_F(DownloadTest, LocalFileProblemsAreFileFailures) {
    server_.on("GET", "/f", Reply{.body = "data"});
    const auto no_folder = net::download(request("/f"), net::DownloadOptions{.destination = dir_ / "missing" / "f.bin"});
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().kind, FailureKind::file);
    EXPECT_TRUE(no_folder.error().cause.starts_with("Cannot create ")) << no_folder.error().cause;

    fs::create_directory(dir_ / "taken");  // a folder where the file should go cannot be replaced by it
    testkit::write_file(dir_ / "taken" / "inside", "x");
    const auto onto_folder = net::download(request("/f"), to("taken"));
    ASSERT_FALSE(onto_folder);
    EXPECT_EQ(onto_folder.error().kind, FailureKind::file);
    EXPECT_TRUE(fs::is_directory(dir_ / "taken"));

    net::DownloadOptions same = to("f.bin");
    same.part_path = same.destination;
    EXPECT_EQ(net::download(request("/f"), same).error().kind, FailureKind::invalid_request);
    EXPECT_EQ(net::download(request("/f"), net::DownloadOptions{}).error().kind, FailureKind::invalid_request);
}

TEST_F(DownloadTest, DownloadsOnTheRuntime) {
    server_.on("GET", "/f", Reply{.body = "pooled"});
    core::Runtime runtime;
    auto done = net::download_async(runtime, request("/f"), to("f.bin")).get();
    ASSERT_TRUE(done) << done.error().cause;
    EXPECT_EQ(testkit::read_file(dir_ / "f.bin"), "pooled");
}

}  // namespace
