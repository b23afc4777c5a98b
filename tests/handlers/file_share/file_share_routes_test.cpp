// The file-share server's routes over raw sockets on loopback: the exact header bytes of the file
// replies, the not-found cases, expiry, the pages, a request line in two pieces and hostile names.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "handlers/file_share/file_share_fixture.h"
#include "handlers/file_share/file_share_routes.h"

namespace {

using file_share_test::FileShareTest;
using handlers::file_share::kNotFoundReply;

// Compares the server's replies byte for byte with header text assembled here, so the order of the
// header lines is fixed as well as their values. The constants hold blocks that several replies
// share, and files_head() and stream_head() join them around a type and a length. Tests start the
// server, share files to get ids, and then send raw requests for those ids. Expiry follows the
// fixture's clock, so no test waits for real time to pass.
const std::string kFilesCommon =
    "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, OPTIONS, HEAD\r\n"
    "Access-Control-Allow-Headers: Content-Type, Range\r\nCache-Control: no-cache\r\nConnection: keep-alive\r\n";
// Must stay above kMedia and kPlain, which copy it: strings at namespace scope in one file are
// initialized from top to bottom.
const std::string kNoSniff = "Content-Type-Options: nosniff\r\nX-Content-Type-Options: nosniff\r\n";
const std::string kMedia = kNoSniff +
                           "Content-Disposition: inline\r\nAccept-Ranges: bytes\r\n"
                           "Access-Control-Expose-Headers: Content-Range\r\n";
const std::string kPlain = kNoSniff + "Accept-Ranges: bytes\r\n";

// The added block comes last and must end with its own line break, since the final "\r\n" here is
// the blank line that closes the header.
std::string files_head(const std::string& type, std::size_t length, const std::string& added) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(length) + "\r\n" +
           kFilesCommon + added + "\r\n";
}

// Unlike in files_head(), the added block sits in the middle, before Cache-Control. Moving it
// would break the exact comparison even with the same header lines.
std::string stream_head(const std::string& type, std::size_t length, const std::string& added) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(length) +
           "\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, OPTIONS, HEAD\r\n"
           "Access-Control-Allow-Headers: Content-Type, Range\r\n"
           "Access-Control-Expose-Headers: Content-Length, Content-Range, Content-Type\r\n" +
           added + "Cache-Control: no-cache, must-revalidate\r\nPragma: no-cache\r\nConnection: keep-alive\r\n\r\n";
}

TEST_F(FileShareTest, FileRepliesCarryTheHeaderOfTheirExtension) {
    start();
    // More than 64 KiB, so a reply cut off at one buffer of that size would show.
    const std::string content(70'000, 'a');
    struct Case {
        std::string name;
        std::string files_type;
        std::string files_added;
        std::string stream_type;
        std::string stream_added;
    };
    // The two routes know different types: .m4a and .aac have an audio type only under /stream/,
    // and .wav is "audio/wav" in one and "audio/wave" in the other. Extensions match by exact
    // case, so a.MP3 falls back to the plain type. The .opus stream names a fixed "audio.opus",
    // not the shared file's name.
    const Case cases[] = {
        {"a.opus", "audio/ogg; codecs=opus", kMedia, "audio/ogg",
         kNoSniff + "Content-Disposition: inline; filename=\"audio.opus\"\r\nAccept-Ranges: bytes\r\n"},
        {"a.wav", "audio/wav", kMedia, "audio/wave",
         kNoSniff + "Content-Disposition: inline\r\nAccept-Ranges: bytes\r\nX-Content-Duration: 0\r\n"},
        {"a.wave", "audio/wav", kMedia, "audio/wave",
         kNoSniff + "Content-Disposition: inline\r\nAccept-Ranges: bytes\r\nX-Content-Duration: 0\r\n"},
        {"a.mp3", "audio/mpeg", kMedia, "audio/mpeg", kPlain},
        {"a.MP3", "application/octet-stream", kPlain, "application/octet-stream", kPlain},
        {"a.m4a", "application/octet-stream", kPlain, "audio/mp4", kPlain},
        {"a.aac", "application/octet-stream", kPlain, "audio/aac", kPlain},
        {"noextension", "application/octet-stream", kPlain, "application/octet-stream", kPlain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = share(write_file(c.name, content))["id"];
        EXPECT_EQ(get("/files/" + id), files_head(c.files_type, content.size(), c.files_added) + content);
        EXPECT_EQ(get("/stream/" + id), stream_head(c.stream_type, content.size(), c.stream_added) + content);
    }
}

TEST_F(FileShareTest, RequestsThatFindNothingGetTheNotFoundReply) {
    start();
    const std::string id = share(write_file("a.mp3", "abc"))["id"];
    // The first three use a valid id, so it is the form of the request that fails: a query string
    // is not dropped before the lookup, and HEAD and OPTIONS are not served.
    const std::string requests[] = {
        "GET /files/" + id + "?x=1 HTTP/1.1\r\n\r\n",
        "HEAD /files/" + id + " HTTP/1.1\r\n\r\n",
        "OPTIONS /files/" + id + " HTTP/1.1\r\n\r\n",
        "GET /other HTTP/1.1\r\n\r\n",
        "GET /files/unknown HTTP/1.1\r\n\r\n",
        "GET /download/unknown HTTP/1.1\r\n\r\n",
        "GET /stream/unknown HTTP/1.1\r\n\r\n",
    };
    for (const std::string& request : requests) {
        SCOPED_TRACE(request);
        const auto reply = send(request);
        // The reply was split at the blank line, so it is joined again to compare with the whole
        // constant.
        EXPECT_EQ(reply.head + "\r\n\r\n" + reply.body, kNotFoundReply);
        EXPECT_TRUE(reply.closed);
    }
}

TEST_F(FileShareTest, ExpiryStopsTheDownloadAndStatusButNotTheFile) {
    start();
    const std::string id = share(write_file("report.pdf", "12345"))["id"];
    const std::string download = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                 "Content-Disposition: attachment; filename=\"report.pdf\"\r\nContent-Length: 5\r\n\r\n"
                                 "12345";
    const std::string status_live = R"({"exists":true,"name":"report.pdf","size":5})";
    EXPECT_EQ(get("/download/" + id), download);
    EXPECT_EQ(get("/api/file-status/" + id), "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                                 std::to_string(status_live.size()) + "\r\n\r\n" + status_live);
    // With the clock starting at 1,800,000,000, the share expires at 1,800,003,600. This step
    // lands exactly on that second, and the next step of one goes past it.
    now_ += 3600;  // the last second still counts
    EXPECT_EQ(get("/download/" + id), download);
    now_ += 1;
    EXPECT_EQ(get("/download/" + id), kNotFoundReply);
    // An expired share answers 200 with a short JSON body, not the not-found reply, so the page
    // can read the result. The body is 16 characters long.
    EXPECT_EQ(get("/api/file-status/" + id),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 16\r\n\r\n{\"exists\":false}");
    // The expired id still works here, so the share stays in the state and /files/ does not look
    // at its expiry.
    EXPECT_EQ(send("GET /files/" + id + " HTTP/1.1\r\n\r\n").body, "12345");
}

TEST_F(FileShareTest, TheShareRouteAnswersThePageForAnyId) {
    start();
    // This id was never shared, yet the page comes with status 200; the notice text is already in
    // its HTML.
    const auto reply = send("GET /share/never-shared HTTP/1.1\r\n\r\n");
    EXPECT_EQ(reply.status, 200);
    // The length is taken from the body received, so changes to the page's text do not break the
    // test. Comparing only the start leaves room for further headers.
    EXPECT_TRUE(reply.head.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                       std::to_string(reply.body.size())))
        << reply.head;
    EXPECT_NE(reply.body.find("This link has expired or the file is no longer available."), std::string::npos);
}

TEST_F(FileShareTest, RangeIsIgnoredAndASplitRequestLineIsServed) {
    start();
    const std::string content(1000, 'r');
    const std::string id = share(write_file("big.bin", content))["id"];
    // Asks for the first 100 bytes but gets all 1000 with status 200 instead of a partial reply.
    const auto ranged = send("GET /files/" + id + " HTTP/1.1\r\nRange: bytes=0-99\r\n\r\n");
    EXPECT_EQ(ranged.status, 200);
    EXPECT_EQ(ranged.body, content);

    // Opened by hand so that the request line can be sent in two parts, cut in the middle of the
    // route's name.
    const int fd = upload_test::connect_from("", "127.0.0.1", port_);
    ASSERT_GE(fd, 0);
    // MSG_NOSIGNAL turns a connection closed by the server into an error that the assertion
    // reports; otherwise SIGPIPE could end the whole test program.
    ASSERT_EQ(::send(fd, "GET /fi", 7, MSG_NOSIGNAL), 7);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // two TCP segments
    const std::string rest = "les/" + id + " HTTP/1.1\r\n\r\n";
    ASSERT_EQ(::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL), static_cast<ssize_t>(rest.size()));
    std::string received;
    char buffer[65536];
    // Reads until the server closes the connection. If it stayed open after the reply, this loop
    // would block.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    EXPECT_TRUE(received.starts_with("HTTP/1.1 200 OK\r\n")) << received.substr(0, 80);
    EXPECT_TRUE(received.ends_with("\r\n\r\n" + content));
}

TEST_F(FileShareTest, HostileNamesStayText) {
    start();
    // Linux allows quotes and line breaks in file names. Copied as they are into
    // Content-Disposition, they would end the quoted value and start a header of their own.
    const std::string name = "a\"\r\nSet-Cookie: x=1.txt";
    const std::string id = share(write_file(name, "data"))["id"];
    const auto reply = send("GET /download/" + id + " HTTP/1.1\r\n\r\n");
    // The quote, the carriage return and the line feed each become one underscore, which gives
    // "a___Set-Cookie".
    EXPECT_EQ(reply.head, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                          "Content-Disposition: attachment; filename=\"a___Set-Cookie: x=1.txt\"\r\nContent-Length: 4");
    EXPECT_EQ(reply.body, "data");
    // The name itself stays unchanged in the status.
    const auto status = core::parse_json(send("GET /api/file-status/" + id + " HTTP/1.1\r\n\r\n").body);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ((*status)["name"], name);

    const std::string folder = "</script><script>alert(1)</script>";
    std::filesystem::create_directories(app_->data_dir() / "user" / "resources" / "podcasts" / folder);
    auto shared = app_->invoke("share_podcast_folder", core::Json{{"folderPath", folder}, {"currentFile", ""}});
    ASSERT_TRUE(shared.has_value()) << shared.error();
    // Sharing the folder restarted the server, perhaps on another port, and send() connects to
    // port_, so it must be updated before the next request.
    port_ = std::stoi((*shared)["url"].get<std::string>().substr(std::string("http://127.0.0.1:").size()));
    const auto page = send("GET /mobile-player/" + (*shared)["id"].get<std::string>() + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body.find("alert(1)</script>"), std::string::npos);
    EXPECT_NE(page.body.find(R"(title: "\u003c/script>\u003cscript>alert(1)\u003c/script>")"), std::string::npos);
    // An unknown player id gets no reply at all.
    const auto unknown = send("GET /mobile-player/unknown HTTP/1.1\r\n\r\n");
    // An empty head with a closed connection means that the server hung up without even a status
    // line, unlike the not-found reply of the file routes.
    EXPECT_TRUE(unknown.head.empty());
    EXPECT_TRUE(unknown.closed);
}

}  // namespace
