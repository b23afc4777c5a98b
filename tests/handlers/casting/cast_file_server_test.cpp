// The casting file server on loopback: the served path, HEAD, byte ranges, and that nothing but
// the current file is reachable.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "handlers/casting/cast_file_server.h"
#include "kit/temp_dir.h"

namespace {

namespace casting = handlers::casting;

// Members are destroyed in reverse order, so the server goes away before the temporary folder that
// holds the files it serves. Keep temp declared first.
class CastFileServerTest : public ::testing::Test {
protected:
    std::filesystem::path file(const std::string& name, const std::string& content) {
        const std::filesystem::path path = temp / name;
        // The stream is a temporary that closes at the end of this statement, so the content is on
        // disk before the path is returned. Writing a name a second time replaces the earlier
        // content.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // Serves `path` and answers its URL split into the origin and the path.
    std::pair<std::string, std::string> serve(const std::filesystem::path& path) {
        const auto prepared = casting::prepare_cast_file(path.string(), "127.0.0.1", 0);
        EXPECT_TRUE(prepared) << prepared.error();
        const auto url = server.serve(*prepared);
        EXPECT_TRUE(url) << url.error();
        const std::size_t slash = url->find('/', 7);
        return {url->substr(0, slash), url->substr(slash)};
    }

    testkit::TempDir temp;
    casting::CastFileServer server;
};

TEST_F(CastFileServerTest, ServesTheFileUnderARandomFolderEndingInItsName) {
    const auto [origin, path] = serve(file("Lesson 1 (final) é.mp4", "0123456789"));
    EXPECT_EQ(origin, "http://127.0.0.1:" + std::to_string(server.port()));
    // The length is a slash, a folder of 32 characters, another slash and the percent-encoded
    // name. The é takes two escapes because it is two bytes in UTF-8.
    EXPECT_EQ(path.size(), 1 + 32 + 1 + std::string("Lesson%201%20%28final%29%20%C3%A9.mp4").size()) << path;
    EXPECT_TRUE(path.ends_with("/Lesson%201%20%28final%29%20%C3%A9.mp4")) << path;

    httplib::Client client(origin);
    const httplib::Result whole = client.Get(path);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, "0123456789");
    EXPECT_EQ(whole->get_header_value("Content-Type"), "video/mp4");
    EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");

    const httplib::Result head = client.Head(path);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    // HEAD must report the size of the ten-byte file although it sends no body.
    EXPECT_EQ(head->get_header_value("Content-Length"), "10");
    EXPECT_TRUE(head->body.empty());
    // The DLNA header is sent only on request: this HEAD did not ask for it, the next one does.
    EXPECT_FALSE(head->has_header("contentFeatures.dlna.org"));

    const httplib::Result features = client.Head(path, {{"getcontentFeatures.dlna.org", "1"}});
    ASSERT_TRUE(features);
    EXPECT_EQ(features->get_header_value("contentFeatures.dlna.org"),
              "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000");
    EXPECT_EQ(features->get_header_value("transferMode.dlna.org"), "Streaming");
}

TEST_F(CastFileServerTest, AnswersByteRanges) {
    const auto [origin, path] = serve(file("clip.mp4", "0123456789"));
    httplib::Client client(origin);
    struct Case {
        std::string range;
        int status;
        std::string body;
        std::string content_range;
    };
    // With ten bytes the last offset is 9, so "-2" means 8 to 9 and "5-100" is cut to 5 to 9. A
    // start past the end gives 416 with only the size. Two ranges in one header get the whole file
    // with status 200 and no Content-Range, which reads as an empty string here.
    const std::vector<Case> cases = {
        {"bytes=0-0", 206, "0", "bytes 0-0/10"},
        {"bytes=3-", 206, "3456789", "bytes 3-9/10"},
        {"bytes=-2", 206, "89", "bytes 8-9/10"},
        {"bytes=5-100", 206, "56789", "bytes 5-9/10"},
        {"bytes=20-30", 416, "", "bytes */10"},
        {"bytes=0-1,4-5", 200, "0123456789", ""},
    };
    for (const Case& c : cases) {
        const httplib::Result reply = client.Get(path, {{"Range", c.range}});
        ASSERT_TRUE(reply) << c.range;
        EXPECT_EQ(reply->status, c.status) << c.range;
        EXPECT_EQ(reply->body, c.body) << c.range;
        EXPECT_EQ(reply->get_header_value("Content-Range"), c.content_range) << c.range;
    }
}

TEST_F(CastFileServerTest, NothingButTheCurrentFileIsReachable) {
    // This file lies in the same directory as the served one, so a server that mapped the URL
    // folder onto that directory would find it.
    file("secret.txt", "secret");
    const auto [origin, path] = serve(file("clip.mp4", "0123456789"));
    // The slash and the 32 characters of the folder, without the slash that follows.
    const std::string folder = path.substr(0, 33);
    httplib::Client client(origin);
    // The list covers the name without its folder, the folder without a name, a neighbouring file,
    // parent steps both plain and percent-encoded, a wrong folder of the right length, and the
    // correct path with one character added.
    for (const std::string& other :
         {std::string("/"), std::string("/clip.mp4"), folder, folder + "/", folder + "/secret.txt",
          folder + "/../secret.txt", folder + "/%2e%2e/secret.txt", std::string("/00000000000000000000000000000000/clip.mp4"),
          path + "x", path + "/"}) {
        const httplib::Result reply = client.Get(other);
        ASSERT_TRUE(reply) << other;
        EXPECT_EQ(reply->status, 404) << other;
    }
    // The URL stays the current one, so the 404 below must come from looking at the file when the
    // request arrives.
    std::filesystem::remove(temp / "clip.mp4");
    const httplib::Result removed = client.Get(path);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->status, 404) << "a file deleted after the cast is no longer served";
}

TEST_F(CastFileServerTest, EachCastGetsANewFolderOnTheSameServer) {
    const auto [origin, first] = serve(file("a.mp4", "a"));
    // The same file name is used again with new content, so the two paths can differ only in the
    // folder, and the 404 for the first cannot come from a missing file.
    const auto [same_origin, second] = serve(file("a.mp4", "b"));
    EXPECT_EQ(origin, same_origin);
    EXPECT_NE(first, second);
    httplib::Client client(origin);
    EXPECT_EQ(client.Get(first)->status, 404);
    EXPECT_EQ(client.Get(second)->body, "b");
}

TEST_F(CastFileServerTest, PreparingChecksTheFileAndTheAddress) {
    const std::string present = file("a.mp4", "a").string();
    EXPECT_EQ(casting::prepare_cast_file("", "127.0.0.1", 0).error(), "File '' does not exist");
    EXPECT_EQ(casting::prepare_cast_file(present + ".no", "127.0.0.1", 0).error(),
              "File '" + present + ".no' does not exist");
    // Only a complete dotted IPv4 address passes. Host names, IPv6, three-part addresses, numbers
    // above 255 and a trailing space are all refused.
    for (const std::string host : {"", "192.168.1", "::1", "999.1.1.1", "router.local", "10.0.0.1 "}) {
        EXPECT_EQ(casting::prepare_cast_file(present, host, 0).error(), "Failed to parse host address '" + host + "'");
    }
    EXPECT_TRUE(casting::prepare_cast_file(present, "192.168.1.20", 9000));
}

TEST(CastFileServerStop, DoesNotWaitForARendererThatStoppedReading) {
    testkit::TempDir temp;
    const std::filesystem::path movie = temp / "movie.mp4";
    std::ofstream(movie, std::ios::binary).put('x');
    // One byte is written and the file then extended to 256 MiB, far more than the socket buffers
    // hold, so the server cannot finish its reply while nobody reads.
    std::filesystem::resize_file(movie, std::uintmax_t{256} * 1024 * 1024);
    auto server = std::make_shared<casting::CastFileServer>();
    const auto prepared = casting::prepare_cast_file(movie.string(), "127.0.0.1", 0);
    ASSERT_TRUE(prepared);
    const auto url = server->serve(*prepared);
    ASSERT_TRUE(url) << url.error();

    // A renderer that reads the start of the reply and then pauses, leaving the server blocked
    // in a write with its long time-out.
    const int renderer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A small receive buffer fills quickly. It is set before connecting because the TCP window is
    // negotiated in the handshake.
    const int small = 4096;
    ::setsockopt(renderer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(server->port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(renderer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET " + url->substr(url->find('/', 7)) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(renderer, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    char head[1024];
    // Receiving something proves that the reply has begun, so the stop below meets a download in
    // progress.
    ASSERT_GT(::recv(renderer, head, sizeof head, 0), 0);

    std::promise<void> stopped;
    std::future<void> done = stopped.get_future();
    // The only reference moves into the thread, so reset() there runs the destructor. The thread
    // is detached because joining it would hang the test if stopping hung.
    std::thread([server = std::move(server), stopped = std::move(stopped)]() mutable {
        server.reset();
        stopped.set_value();
    }).detach();
    // The wait ends as soon as the server has stopped; 60 seconds is only the upper limit. The
    // renderer socket is closed afterwards, so that closing it cannot be what frees the server.
    EXPECT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "stopping waited for the paused download";
    ::close(renderer);
}

}  // namespace
