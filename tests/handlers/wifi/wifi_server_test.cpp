// The Wi-Fi upload server through its commands, over raw sockets on 127.0.0.2: the command
// answers, the fixed reply bytes of every route, the upload's completion rules (Content-Length or
// end marker, a body that stops short, duplicates while one arrives) and an upload stored end to
// end.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "handlers/memory_pages/page_fixtures.h"
#include "handlers/upload_server/upload_server_fixture.h"
#include "handlers/wifi/wifi_connection.h"
#include "handlers/wifi/wifi_state.h"
#include "core/whole_file.h"
#include "kit/scoped_env.h"
#include "kit/test_app.h"
#include "platform/lan_address.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using upload_test::raw_exchange;

// Ends with a line break, so it can be set between other header lines as it is.
const std::string kCors =
    "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
    "Access-Control-Allow-Headers: Content-Type\r\n";
const std::string kBoundary = "----WebKitFormBoundaryWifi7MA4YWxk";

// The replies are compared whole, so the order of the header lines here is part of what is tested:
// type, then the access headers, then the length.
std::string json_reply(const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\n" + kCors +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A complete body with one file and the end marker, the boundary followed by two more dashes.
// Tests that cut the request short lose this marker along with the last bytes.
std::string multipart(const std::string& file_name, const std::string& content) {
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + file_name +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + kBoundary + "--\r\n";
}

// Writes all of `bytes` to the socket.
void send_all(int fd, std::string_view bytes) {
    // One call may take just part of the data, so the loop drops what was sent and goes on with
    // the rest.
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a connection closed by the server into an error return. Without it
        // the signal would end the whole test program.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // Gives up silently, because the server may answer and close before it has read
        // everything; the reply is what the tests judge.
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Everything the server sends until it closes (or 30 s pass).
std::string read_reply(int fd, std::chrono::milliseconds timeout = 30s) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Waits in steps of 100 ms, so the deadline is checked again even when nothing arrives.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero means that the server closed and a negative value is an error such as a reset; in
        // both cases the bytes read so far are returned.
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// The settings are plain members, so they are in place before SetUp builds the app and starts the
// server. app_ is declared after them and is therefore destroyed while they still hold.
class WifiServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = std::make_unique<testkit::TestApp>();
        start();
    }

    // Tests call this again after changing a setting or stopping the server. It refreshes link_,
    // port_ and origin_ together, since port 0 may give another port on each start. A failed
    // assertion here leaves just this method, not the test that called it.
    void start() {
        auto answer = app_->invoke("start_wifi_server");
        ASSERT_TRUE(answer.has_value()) << answer.error();
        link_ = answer->get<std::string>();
        ASSERT_TRUE(link_.starts_with("http://127.0.0.2:") && link_.ends_with("/upload")) << link_;
        // stoi stops at the first character that is no digit, so "40123/upload" gives 40123.
        port_ = std::stoi(link_.substr(std::string("http://127.0.0.2:").size()));
        origin_ = "http://127.0.0.2:" + std::to_string(port_);
    }

    // origin_line is put in as it stands, so it may be empty, one complete header line or two of
    // them, with their line breaks. Without the length, the server has to recognise the end of the
    // body by the end marker.
    std::string upload_request(const std::string& body, const std::string& origin_line, bool with_length = true) {
        std::string request = "POST /upload HTTP/1.1\r\nHost: 127.0.0.2\r\n" + origin_line +
                              "Content-Type: multipart/form-data; boundary=" + kBoundary + "\r\n";
        if (with_length) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return request + "\r\n" + body;
    }
    // The usual case: the origin that a browser would send from the server's own page.
    std::string upload_request(const std::string& body) { return upload_request(body, "Origin: " + origin_ + "\r\n"); }

    // Opens a connection of its own for the request. A failed connect gives an empty reply, which
    // no expected text matches.
    std::string exchange(const std::string& request) {
        const int fd = upload_test::connect_from("", "127.0.0.2", port_);
        if (fd < 0) return "";
        send_all(fd, request);
        std::string reply = read_reply(fd);
        ::close(fd);
        return reply;
    }

    testkit::ScopedEnv lan_{std::string(platform::kLanAddressVariable), "127.0.0.2"};
    testkit::ScopedEnv port_env_{std::string(handlers::wifi::kWifiPortVariable), "0"};
    // Kept short so that the test with a body that stops halfway gets its answer quickly. Tests
    // that need a pause in the middle of an upload raise it and start the server again.
    testkit::ScopedEnv chunk_{std::string(handlers::wifi::kWifiChunkTimeoutVariable), "300"};
    std::unique_ptr<testkit::TestApp> app_;
    std::string link_;
    std::string origin_;
    int port_ = 0;
};

TEST_F(WifiServerTest, AnswersEachRouteWithItsFixedBytes) {
    const std::string accepted = json_reply("200 OK", R"({"success":1,"processing":true})");
    const std::string no_boundary = json_reply("400 Bad Request", R"({"error":"Could not identify multipart boundary"})");
    const std::string forbidden = json_reply("403 Forbidden", R"({"error":"Origin not allowed"})");
    const std::string not_found = "HTTP/1.1 404 Not Found\r\n" + kCors + "Content-Length: 0\r\n\r\n";
    const std::string bad_name = "HTTP/1.1 400 Bad Request\r\n" + kCors + "Content-Length: 0\r\n\r\n";
    // Has the right origin, so it passes that check and is refused for its missing boundary.
    const std::string plain_post = "POST /upload HTTP/1.1\r\nHost: x\r\nOrigin: " + origin_ +
                                   "\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello";
    const std::string own = "Origin: " + origin_ + "\r\n";
    struct Case {
        const char* name;
        std::string request;
        std::string reply;  // the whole reply, or its start when `prefix`
        bool prefix = false;
    };
    // "accepted" sends content that is no picture and still gets 200, because the reply goes out
    // before the file is examined; a bad file shows up later as an event. The repeated request
    // without a boundary gets 400 again, so a refused request does not linger as a duplicate. Two
    // origin lines are refused even when both are right. The oversized case sends a head and no
    // body, so the declared length alone decides.
    const Case cases[] = {
        {"options", "OPTIONS /upload HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\n" + kCors + "Content-Length: 0\r\n\r\n"},
        {"page", "GET /upload HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n" + kCors, true},
        {"page with query", "GET /upload?accept=images HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", true},
        {"page by prefix", "GET /uploads HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", true},
        {"root", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", not_found},
        {"bundle escape", "GET /peerlink-wasm/../secret HTTP/1.1\r\n\r\n", bad_name},
        {"bundle subfolder", "GET /peerlink-wasm/a/b.js HTTP/1.1\r\n\r\n", bad_name},
        {"bundle missing", "GET /peerlink-wasm/nothing_here.wasm HTTP/1.1\r\n\r\n", not_found},
        {"ticket without an origin", "POST /peerlink-ticket HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", forbidden},
        {"accepted", upload_request(multipart("a.jpg", "abc")), accepted},
        {"no boundary", plain_post, no_boundary},
        {"no boundary again, not a duplicate", plain_post, no_boundary},
        {"foreign origin", upload_request(multipart("b.jpg", "x"), "Origin: http://evil.example\r\n"), forbidden},
        {"missing origin", upload_request(multipart("c.jpg", "x"), ""), forbidden},
        {"repeated origin", upload_request(multipart("d.jpg", "x"), own + own), forbidden},
        {"our app's origin", upload_request(multipart("e.jpg", "abc"), "Origin: dozezaviv://localhost\r\n"), accepted},
        {"declared too large",
         "POST /upload HTTP/1.1\r\nOrigin: " + origin_ + "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
             "\r\nContent-Length: 52428700\r\n\r\n",
         json_reply("413 Payload Too Large", R"({"error":"Upload too large"})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reply = exchange(c.request);
        if (c.prefix) {
            EXPECT_TRUE(reply.starts_with(c.reply)) << reply.substr(0, 300);
        } else {
            EXPECT_EQ(reply, c.reply);
        }
    }
    // A bundle file beside the executable comes whole, with its type and cache header.
    const fs::path bundles = fs::read_symlink("/proc/self/exe").parent_path() / "peerlink-wasm";
    // The process id keeps test programs that run at the same time from using each other's file.
    const std::string name = "probe_" + std::to_string(::getpid()) + ".wasm";
    fs::create_directories(bundles);
    { std::ofstream(bundles / name, std::ios::binary).write("\0asm", 4); }
    const std::string bundle = exchange("GET /peerlink-wasm/" + name + " HTTP/1.1\r\n\r\n");
    // Removed before the comparison, so no probe file is left beside the executable when the check
    // fails.
    fs::remove(bundles / name);
    // The length of 4 must be given, because the content starts with a zero byte and would
    // otherwise be taken as an empty text.
    EXPECT_EQ(bundle, "HTTP/1.1 200 OK\r\nContent-Type: application/wasm\r\n" + kCors +
                          "Cache-Control: public, max-age=86400\r\nContent-Length: 4\r\n\r\n" + std::string("\0asm", 4));
}

TEST_F(WifiServerTest, BodyThatStopsShortGets408AndIsNotProcessed) {
    const std::string request = upload_request(multipart("half.jpg", std::string(4000, 'x')));
    // Cuts off the last 2000 bytes. That leaves the body below its Content-Length and also removes
    // the end marker, so neither completion rule can apply.
    const std::string half = request.substr(0, request.size() - 2000);
    const std::string timed_out = json_reply("408 Request Timeout", R"({"error":"Upload timed out"})");
    // The same bytes are sent in both rounds, and the second gets 408 again rather than 409, so an
    // upload that timed out must give up its place as the one arriving.
    for (const bool close_early : {false, true}) {
        SCOPED_TRACE(close_early ? "peer closes its side" : "peer goes silent");
        const int fd = upload_test::connect_from("", "127.0.0.2", port_);
        ASSERT_GE(fd, 0);
        send_all(fd, half);
        // Closes just the sending side: the server sees the end of the data, yet its reply can
        // still be read.
        if (close_early) ::shutdown(fd, SHUT_WR);
        EXPECT_EQ(read_reply(fd), timed_out);
        ::close(fd);
    }
    // After 300 ms without a file_error, a file_complete would have arrived as well, so the second
    // wait can be minimal.
    EXPECT_FALSE(app_->shell().wait_for_emitted("file_error", 300ms).has_value());
    EXPECT_FALSE(app_->shell().wait_for_emitted("file_complete", 1ms).has_value());
}

TEST_F(WifiServerTest, IdenticalUploadIsRefusedOnlyWhileTheFirstArrives) {
    // With the fixture's short timeout the first upload would be given up while the second is
    // being tried.
    testkit::ScopedEnv patient_chunks(std::string(handlers::wifi::kWifiChunkTimeoutVariable), "10000");
    start();
    const std::string request = upload_request(multipart("same.jpg", std::string(3000, 'y')));
    const std::string accepted = json_reply("200 OK", R"({"success":1,"processing":true})");
    const int first = upload_test::connect_from("", "127.0.0.2", port_);
    ASSERT_GE(first, 0);
    send_all(first, request.substr(0, 2000));
    // The first is still arriving once its content id is taken.
    const auto processed = app_->shell().app().state<handlers::wifi::ProcessedRequests>();
    // The id of the first 2000 bytes must equal that of the whole request, or the second upload
    // would not be recognised. This works because the id does not depend on the bytes that come
    // later.
    const std::string id = handlers::wifi::upload_content_id(request.substr(0, 2000));
    // Nothing signals that the first part has been read, so the shared state is polled. Sending
    // the second request earlier could let it take the id first and turn the outcome round.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!processed->contains(id) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(processed->contains(id));
    // The second request is complete and still refused, as the first one holds the id.
    EXPECT_EQ(exchange(request), json_reply("409 Conflict", R"({"error":"Duplicate upload detected"})"));
    // The refusal must not disturb the first upload, which is completed here and accepted.
    send_all(first, request.substr(2000));
    EXPECT_EQ(read_reply(first), accepted);
    ::close(first);
    // Once the first is done the same bytes are welcome again, so sending a photo twice in a row
    // is allowed.
    EXPECT_EQ(exchange(request), accepted);
}

TEST_F(WifiServerTest, EndMarkerInsideALargeLastChunkIsAnsweredAtOnce) {
    // With a long timeout, a server that waited for more data after the last chunk would break the
    // 20 s limit below instead of passing by luck.
    testkit::ScopedEnv slow_chunks(std::string(handlers::wifi::kWifiChunkTimeoutVariable), "60000");
    start();
    const std::string body = multipart("large.jpg", std::string(2'000'000, 'z'));
    // The second round leaves out the length, so the end marker is the one sign that the body is
    // complete.
    for (const bool with_length : {true, false}) {
        SCOPED_TRACE(with_length ? "Content-Length" : "end marker");
        const std::string request = upload_request(body, "Origin: " + origin_ + "\r\n", with_length);
        // The 4 covers the blank line, so the first write is exactly the head and the second
        // exactly the body.
        const std::size_t head = request.find("\r\n\r\n") + 4;
        const int fd = upload_test::connect_from("", "127.0.0.2", port_);
        ASSERT_GE(fd, 0);
        send_all(fd, request.substr(0, head));
        std::this_thread::sleep_for(50ms);  // the body comes as later chunks
        // Taken after the pause, so the limit measures the body and the reply alone.
        const auto sent = std::chrono::steady_clock::now();
        send_all(fd, request.substr(head));
        const std::string reply = read_reply(fd);
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 20s);
        EXPECT_EQ(reply, json_reply("200 OK", R"({"success":1,"processing":true})"));
        ::close(fd);
    }
}

TEST_F(WifiServerTest, CommandsFollowTheServerThroughStartsAndStops) {
    EXPECT_EQ(app_->invoke("get_wifi_server_address").value(), link_);
    // Must be saved before start(), which overwrites port_.
    const int old_port = port_;
    start();  // a second start leaves one listener
    const int old = upload_test::connect_from("", "127.0.0.2", old_port);
    // The system may hand out the same port again. The old port has to accept a connection in that
    // case and refuse it in any other, so the two conditions are compared with each other.
    EXPECT_EQ(old >= 0, old_port == port_);
    if (old >= 0) ::close(old);
    EXPECT_EQ(app_->invoke("get_wifi_server_address").value(), link_);
    EXPECT_TRUE(app_->invoke("stop_wifi_server").value().is_null());
    EXPECT_EQ(app_->invoke("get_wifi_server_address").error(), "Server not running");
    const int stopped = upload_test::connect_from("", "127.0.0.2", port_);
    EXPECT_LT(stopped, 0);
    if (stopped >= 0) ::close(stopped);
    // Stopping a server that is not running is no error and gives null as before.
    EXPECT_TRUE(app_->invoke("stop_wifi_server").value().is_null());
    // Answers an empty list, not an error, although the server is stopped.
    EXPECT_EQ(app_->invoke("get_transfers").value(), core::Json::array());
}

// Does not use the fixture, whose SetUp would already have started a server.
TEST(WifiServerCommands, AnswerNotRunningBeforeAStartAndPortInUseWhenTaken) {
    testkit::ScopedEnv lan(std::string(platform::kLanAddressVariable), "127.0.0.2");
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
    // The port in the zeroed address is 0, so the system picks a free one, which getsockname reads
    // back below. The socket stays open until the end to keep the port taken.
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string port = std::to_string(ntohs(address.sin_port));
    testkit::ScopedEnv port_env(std::string(handlers::wifi::kWifiPortVariable), port);
    testkit::TestApp app;
    EXPECT_EQ(app.invoke("get_wifi_server_address").error(), "Server not running");
    EXPECT_EQ(app.invoke("start_wifi_server").error(), "Port " + port + " is in use. Please restart the application.");
    // A failed start must not leave an address behind.
    EXPECT_EQ(app.invoke("get_wifi_server_address").error(), "Server not running");
    ::close(taken);
}

TEST_F(WifiServerTest, PhotoUploadIsStoredAsBoundedJpegWithTransferThatSurvivesARestart) {
    // The content is a JPEG although the upload below is named IMG_1.HEIC, so the file must be
    // handled by its bytes. Neither the sent name nor its extension appears in the stored name.
    const std::string photo = memory_pages_test::picture(4000, 3000, {200, 30, 30, 255}, ".jpg");
    ASSERT_FALSE(photo.empty());
    EXPECT_EQ(exchange(upload_request(multipart("IMG_1.HEIC", photo))),
              json_reply("200 OK", R"({"success":1,"processing":true})"));
    // The reply says that processing goes on, so the stored file exists only once this event has
    // come.
    const auto event = app_->shell().wait_for_emitted("file_complete", 60s);
    ASSERT_TRUE(event.has_value());
    const std::string id = event->payload["id"].get<std::string>();
    const std::string name = event->payload["name"].get<std::string>();
    EXPECT_EQ(name, "image_" + id + ".jpg");
    const std::filesystem::path stored = app_->data_dir() / "user" / "images" / name;
    EXPECT_EQ(event->payload["filePath"].get<std::string>(), stored.string());
    const std::string jpeg = core::read_whole_file(stored).value_or("");
    const auto decoded = memory_pages_test::decode(jpeg);
    // The longer side is brought down to 3000 and the shape is kept: 3000 × 3000 / 4000 = 2250.
    EXPECT_EQ(decoded.width, 3000);
    EXPECT_EQ(decoded.height, 2250);
    EXPECT_EQ(decoded.loader, "jpegload_buffer");

    auto images = app_->invoke("list_images").value();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]["id"], id);
    EXPECT_EQ(images[0]["parent_id"], "0");
    // The list gives the path relative to the data folder, while the event above gives it in full.
    EXPECT_EQ(images[0]["path"], "user/images/" + name);

    // The size is that of the stored, reduced JPEG and not of the bytes that were uploaded.
    const core::Json expected = core::Json::array(
        {core::Json{{"id", id}, {"name", name}, {"size", jpeg.size()}, {"progress", 100.0}}});
    EXPECT_EQ(app_->invoke("get_transfers").value(), expected);
    // The server is stopped and started within the same app, and the transfer must still be listed
    // with the same values.
    app_->invoke("stop_wifi_server");
    start();
    EXPECT_EQ(app_->invoke("get_transfers").value(), expected);
}

}  // namespace
