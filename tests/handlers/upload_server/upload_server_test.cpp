// The phone upload server over real loopback HTTP: starting once, the page and logo routes, the
// checks that refuse a request before its body is read, preflights, and uploads end to end
// (stored names, image-tree rows, "upload-complete" events, replies).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "upload_server_fixture.h"
#include "kit/scoped_env.h"
#include "db/store.h"
#include "kit/test_app.h"

namespace {

using upload_test::Part;
using upload_test::RawReply;
using upload_test::UploadServerTest;
using upload_test::kBoundary;
using upload_test::multipart_body;

// A file that cannot be opened gives an empty string rather than an error, so comparing with the
// expected content fails for a missing file as well. Binary mode keeps the bytes exactly as they
// were stored.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The error_code overload turns a folder that does not exist into an empty set instead of an
// exception. Tests that expect nothing stored therefore pass both when the image folder was never
// made and when it is there but empty.
std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) names.insert(entry.path().filename());
    return names;
}

// Parsing needs a JSON body, so tests whose reply might be empty assert that the body has content
// before they call this.
core::Json reply_json(const RawReply& reply) { return core::Json::parse(reply.body); }

TEST_F(UploadServerTest, SecondStartAnswersTheSameAddressAndStartsNothing) {
    auto again = app_->invoke("start_upload_server");
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->get<std::string>(), address_);
    EXPECT_TRUE(app_->headless().app().state<handlers::upload_server::UploadServerState>()->started.load());
}

// Two calls at once start one server: with a port picked by the system, a second server would
// answer a different port.
TEST(UploadServerStart, TwoCallsAtOnceStartOneServer) {
    testkit::ScopedEnv lan(std::string(platform::kLanAddressVariable), "127.0.0.2");
    testkit::ScopedEnv host(std::string(handlers::upload_server::kUploadServerHostVariable), "127.0.0.2");
    testkit::ScopedEnv port(std::string(handlers::upload_server::kUploadServerPortVariable), "0");
    testkit::TestApp app;
    // Sized up front so that each thread writes an element of its own: no lock is needed, and the
    // vector never reallocates under a running thread.
    std::vector<std::string> answers(4);
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        // i is captured by value because the loop goes on changing it. Everything else is captured
        // by reference, which holds because the threads are joined before those locals go away.
        callers.emplace_back([&, i] {
            auto answer = app.invoke("start_upload_server");
            // An error lands in the same slot as an address would, so one failed call shows up as
            // a mismatch in the comparison below.
            answers[i] = answer ? answer->get<std::string>() : answer.error();
        });
    }
    for (auto& caller : callers) caller.join();
    // The system picks the port, so only the prefix can be checked. Without this line, four calls
    // failing with the same error would pass the equality check that follows.
    EXPECT_TRUE(answers[0].starts_with("http://127.0.0.2:")) << answers[0];
    for (const std::string& answer : answers) EXPECT_EQ(answer, answers[0]);
    // The server is stopped while the app that owns its state still exists.
    app.headless().app().state<handlers::upload_server::UploadServerState>()->stop();
}

TEST(UploadServerStart, RefusesLoopbackAndUnreadableAddresses) {
    struct Case {
        std::string lan;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", "Could not find a valid network interface"},
        {"not-an-address", "Failed to get local IP: DOZEZAVIV_LAN_ADDRESS is not an IPv4 address"},
    };
    for (const Case& c : cases) {
        testkit::ScopedEnv lan(std::string(platform::kLanAddressVariable), c.lan);
        // Each address gets an app of its own, built after the variable is set, so neither case
        // can see state left by the other.
        testkit::TestApp app;
        auto answer = app.invoke("start_upload_server");
        ASSERT_FALSE(answer.has_value()) << c.lan;
        EXPECT_EQ(answer.error(), c.error);
        auto state = app.headless().app().state<handlers::upload_server::UploadServerState>();
        // The state may not exist at all when the call is refused early. A null state and a state
        // whose flag is false both count as not started.
        EXPECT_FALSE(state && state->started.load()) << "no server is started for " << c.lan;
    }
}

TEST_F(UploadServerTest, ServesThePageAndTheLogo) {
    struct Case {
        std::string request_line;
        int status;
        std::string content_type;
        std::string body_contains;
    };
    // The page route matches whole path segments: /upload/x gets the page, while /uploadx is a
    // 404. The DELETE row shows that the logo is answered whatever the method is.
    const std::vector<Case> cases = {
        {"GET / HTTP/1.1", 200, "text/html; charset=utf-8", "<title>Duzive File Upload</title>"},
        {"GET /upload HTTP/1.1", 200, "text/html; charset=utf-8", "Upload Files"},
        {"GET /upload/x HTTP/1.1", 200, "text/html; charset=utf-8", "Select Files"},
        {"GET /duzivenewlogo.svg HTTP/1.1", 200, "image/svg+xml", "width=\"146\" height=\"50\""},
        {"DELETE /duzivenewlogo.svg HTTP/1.1", 200, "image/svg+xml", "<svg"},
        {"GET /other HTTP/1.1", 404, "", ""},
        {"GET /uploadx HTTP/1.1", 404, "", ""},
    };
    // An empty content_type skips the header check, and an empty body_contains is found at
    // position 0 of any body, so the two 404 rows check the status alone.
    for (const Case& c : cases) {
        const RawReply reply = send(c.request_line + "\r\nHost: 127.0.0.2\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(reply.status, c.status) << c.request_line;
        if (!c.content_type.empty()) {
            EXPECT_NE(reply.head.find("Content-Type: " + c.content_type), std::string::npos) << c.request_line;
        }
        EXPECT_NE(reply.body.find(c.body_contains), std::string::npos) << c.request_line;
    }
    // POST / is no route: refused without storing anything.
    const RawReply post_root = post("/", multipart_body({{"file", "a.png", "x"}}));
    EXPECT_EQ(post_root.status, 404);
    EXPECT_TRUE(names_in(images()).empty());
}

// Each refused request sends its head only: the answer arrives although the body never does,
// which shows the checks run before the body is read.
TEST_F(UploadServerTest, RefusesUploadsBeforeReadingTheBody) {
    const std::string multipart = "multipart/form-data; boundary=" + kBoundary;
    struct Case {
        std::string name;
        std::vector<std::string> headers;
        int status;
        std::string message;
    };
    // Each row leaves the rest of the request acceptable, so the answer comes from the one check
    // it names. The chunked row has no Content-Length either, yet gets 400 rather than 411:
    // Transfer-Encoding is looked at before the missing length. The length with 23 digits does not
    // fit in 64 bits and is reported as invalid, not as too large, while 50000001 is readable and
    // just one above the limit of 50000000.
    const std::vector<Case> cases = {
        {"no Origin", {"Content-Length: 100", "Content-Type: " + multipart}, 403, "Origin not allowed"},
        {"another site's Origin",
         {"Origin: http://evil.example", "Content-Length: 100", "Content-Type: " + multipart}, 403,
         "Origin not allowed"},
        {"null Origin", {"Origin: null", "Content-Length: 100", "Content-Type: " + multipart}, 403, "Origin not allowed"},
        {"no Content-Length", {"Origin: $own", "Content-Type: " + multipart}, 411, "Content-Length required"},
        {"chunked", {"Origin: $own", "Transfer-Encoding: chunked", "Content-Type: " + multipart}, 400,
         "Transfer-Encoding is not accepted"},
        {"one byte above the limit", {"Origin: $own", "Content-Length: 50000001", "Content-Type: " + multipart}, 413,
         "Upload too large: at most 50000000 bytes"},
        {"a huge length", {"Origin: $own", "Content-Length: 99999999999999999999999", "Content-Type: " + multipart},
         400, "Invalid Content-Length"},
        {"negative length", {"Origin: $own", "Content-Length: -1", "Content-Type: " + multipart}, 400,
         "Invalid Content-Length"},
        {"two lengths", {"Origin: $own", "Content-Length: 10", "Content-Length: 20", "Content-Type: " + multipart},
         400, "Invalid Content-Length"},
        {"not multipart", {"Origin: $own", "Content-Length: 100", "Content-Type: application/json"}, 400,
         "Expected multipart/form-data"},
        {"no boundary", {"Origin: $own", "Content-Length: 100", "Content-Type: multipart/form-data"}, 400,
         "Expected multipart/form-data"},
        {"no Content-Type", {"Origin: $own", "Content-Length: 100"}, 400, "Expected multipart/form-data"},
    };
    for (const Case& c : cases) {
        std::string request = "POST /upload HTTP/1.1\r\nHost: 127.0.0.2\r\n";
        // Copied rather than referenced, because the placeholder is replaced in place and the
        // table is const.
        for (std::string header : c.headers) {
            // The server's own origin contains a port known only at run time, so the table writes
            // $own and the four characters are swapped for address_ here.
            if (const auto at = header.find("$own"); at != std::string::npos) header.replace(at, 4, address_);
            request += header + "\r\n";
        }
        request += "\r\n";  // and no body
        const RawReply reply = send(request);
        EXPECT_EQ(reply.status, c.status) << c.name;
        // An assertion, not an expectation: parsing an empty body on the next line would end the
        // test with an exception that does not name the case.
        ASSERT_FALSE(reply.body.empty()) << c.name;
        const core::Json json = reply_json(reply);
        EXPECT_EQ(json.value("status", ""), "error") << c.name;
        EXPECT_EQ(json.value("message", ""), c.message) << c.name;
        EXPECT_TRUE(reply.closed) << c.name << ": the unread body cannot carry another request";
    }
    EXPECT_TRUE(names_in(images()).empty());
    EXPECT_EQ(upload_events(), 0u);
}

// A refused request's body is never read; it must not be taken for a second request either, or
// a page of another site could smuggle an upload with a forged Origin inside a refused one.
TEST_F(UploadServerTest, NeverTakesARefusedBodyForAnotherRequest) {
    // Larger than one read of the server, so the rest is still waiting on the socket afterwards.
    const std::string inner_body = multipart_body({{"file", "smuggled.png", std::string(20000, 'x')}});
    // Taken by itself the inner request is one the server would accept: its own Origin, a matching
    // boundary and a correct length. If it were ever parsed as a request, smuggled.png would
    // appear in the folder and an event would be emitted.
    const std::string inner = "POST /upload HTTP/1.1\r\nHost: 127.0.0.2\r\nOrigin: " + address_ +
                              "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
                              "\r\nContent-Length: " + std::to_string(inner_body.size()) + "\r\n\r\n" + inner_body;
    // The outer Content-Length covers the inner request exactly, so all of those bytes belong to
    // the refused body.
    const RawReply reply = send("POST /upload HTTP/1.1\r\nHost: 127.0.0.2\r\nOrigin: http://evil.example\r\n"
                                "Content-Type: text/plain\r\nContent-Length: " +
                                std::to_string(inner.size()) + "\r\n\r\n" + inner);
    EXPECT_EQ(reply.status, 403);
    // Whatever follows the first reply's head ends up in body, so a second status line there would
    // mean that the inner request had been answered.
    EXPECT_EQ(reply.body.find("HTTP/1.1"), std::string::npos) << "a second reply followed: " << reply.body;
    EXPECT_TRUE(names_in(images()).empty());
    EXPECT_EQ(upload_events(), 0u);
}

// The declared 60000000 bytes exceed the limit of 50000000, so the final 413 has to come at once.
// An interim "100 Continue" would invite the client to send a body that is going to be refused.
TEST_F(UploadServerTest, ExpectContinueIsRefusedWithTheSameChecks) {
    const RawReply reply = send("POST /upload HTTP/1.1\r\nHost: 127.0.0.2\r\nOrigin: " + address_ +
                                "\r\nExpect: 100-continue\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                                "Content-Length: 60000000\r\n\r\n");
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.head.find("100 Continue"), std::string::npos);
}

TEST_F(UploadServerTest, AnswersPreflightsOnlyForOurOrigins) {
    struct Case {
        std::string origin;
        std::string method;
        std::string headers;
        int status;
    };
    // Header names are compared without regard to case, and a preflight that asks for no headers
    // passes. One extra header or another method is enough for a 400, and an origin that is
    // foreign or absent gets a 403.
    const std::vector<Case> cases = {
        {"$own", "POST", "content-type", 200},
        {"$own", "POST", "Content-Type", 200},
        {"dozezaviv://localhost", "POST", "content-type", 200},
        {"$own", "GET", "", 200},
        {"$own", "POST", "content-type, x-token", 400},
        {"$own", "PUT", "content-type", 400},
        {"http://evil.example", "POST", "content-type", 403},
        {"", "POST", "content-type", 403},
    };
    for (const Case& c : cases) {
        const std::string origin = c.origin == "$own" ? address_ : c.origin;
        std::string request = "OPTIONS /upload HTTP/1.1\r\nHost: 127.0.0.2\r\nConnection: close\r\n";
        if (!origin.empty()) request += "Origin: " + origin + "\r\n";
        request += "Access-Control-Request-Method: " + c.method + "\r\n";
        // The line is left out when there is nothing to ask for, so the GET row tests a missing
        // header rather than an empty one.
        if (!c.headers.empty()) request += "Access-Control-Request-Headers: " + c.headers + "\r\n";
        const RawReply reply = send(request + "\r\n");
        EXPECT_EQ(reply.status, c.status) << origin << " " << c.method << " " << c.headers;
        // With an empty origin the searched text is just the header name, the colon and a space,
        // so the row without an Origin also fails if the server allows some other origin.
        const bool allowed = reply.head.find("Access-Control-Allow-Origin: " + origin) != std::string::npos;
        // A 400 still names the allowed origin, since there only the method or a header was
        // refused. A 403 must not carry it.
        EXPECT_EQ(allowed, c.status == 200 || (c.status == 400 && !origin.empty())) << origin;
        if (c.status == 200) {
            EXPECT_NE(reply.head.find("Access-Control-Allow-Methods: POST, GET, OPTIONS"), std::string::npos);
            EXPECT_NE(reply.head.find("Access-Control-Allow-Headers: content-type"), std::string::npos);
            EXPECT_EQ(reply.head.find("Access-Control-Allow-Credentials"), std::string::npos);
            EXPECT_EQ(reply.head.find("Access-Control-Max-Age"), std::string::npos);
        }
    }
    // A page of another site gets the page but no CORS answer.
    const RawReply page = send("GET / HTTP/1.1\r\nHost: 127.0.0.2\r\nOrigin: http://evil.example\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.head.find("Access-Control-Allow-Origin"), std::string::npos);
}

TEST_F(UploadServerTest, StoresRecordsAndAnnouncesAnUpload) {
    // The mixed case is deliberate input: the stem keeps its capital while the extension is
    // lowered, so Photo.JPG is stored and reported as Photo.jpg.
    const RawReply reply = post("/upload", multipart_body({{"file", "Photo.JPG", "picture bytes"}}));
    ASSERT_EQ(reply.status, 200) << reply.head;
    EXPECT_NE(reply.head.find("Access-Control-Allow-Origin: " + address_), std::string::npos);
    const core::Json json = reply_json(reply);
    // The const json is indexed below without asking whether the keys exist, so a reply that is no
    // success has to end the test here.
    ASSERT_EQ(json.value("status", ""), "success") << reply.body;
    EXPECT_EQ(json["message"], "File 'Photo.jpg' uploaded and saved to database");
    const core::Json& result = json["result"];
    // Collected into a vector, not a set, so the order of the keys in the reply is checked along
    // with their names.
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"status", "message", "result"}));
    EXPECT_EQ(result["name"], "Photo.jpg");
    EXPECT_EQ(result["path"], "user/images/Photo.jpg");
    EXPECT_EQ(result["entry_type"], "file");
    EXPECT_EQ(result["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(file_text(images() / "Photo.jpg"), "picture bytes");

    // The event need not have arrived by the time the reply has, so the test waits for it, for at
    // most 30 seconds.
    const auto event = app_->shell().wait_for_emitted("upload-complete", std::chrono::seconds(30));
    ASSERT_TRUE(event.has_value());
    // No target means that the event was not addressed to one particular receiver.
    EXPECT_FALSE(event->target.has_value());
    // Comparing the dumped text checks the field order and the value types as well as the values.
    // The id has to be the one the reply gave, so a listener and the uploading page speak of the
    // same entry.
    EXPECT_EQ(event->payload.dump(), core::Json({{"id", result["id"]},
                                                 {"parent_id", "0"},
                                                 {"path", "user/images/Photo.jpg"},
                                                 {"name", "Photo.jpg"},
                                                 {"is_folder", false},
                                                 {"type", "file"}})
                                         .dump());

    // Reads the entry back through the app's own command, which shows that the row is really in
    // the image tree and not only in the reply.
    auto listed = app_->invoke("list_images");
    ASSERT_TRUE(listed.has_value()) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0]["path"], "user/images/Photo.jpg");
}

TEST_F(UploadServerTest, KeepsUploadsOfOneNameApart) {
    // The uploads run one after another, so the suffixes are predictable: the first keeps its name
    // and the next two get _1 and _2 in front of the extension. Each file's text tells which
    // upload it came from.
    for (int i = 0; i < 3; ++i) {
        const RawReply reply = post("/upload", multipart_body({{"file", "Photo.JPG", "take " + std::to_string(i)}}));
        ASSERT_EQ(reply.status, 200);
    }
    EXPECT_EQ(file_text(images() / "Photo.jpg"), "take 0");
    EXPECT_EQ(file_text(images() / "Photo_1.jpg"), "take 1");
    EXPECT_EQ(file_text(images() / "Photo_2.jpg"), "take 2");

    // Eight at once: eight files, each with its own content.
    std::vector<std::thread> senders;
    // One slot for each sender, as the threads write their replies without a lock.
    std::vector<RawReply> replies(8);
    for (int i = 0; i < 8; ++i) {
        senders.emplace_back([&, i] {
            replies[static_cast<std::size_t>(i)] = post("/upload", multipart_body({{"file", "same.png", "copy " + std::to_string(i)}}));
        });
    }
    for (auto& sender : senders) sender.join();
    std::set<std::string> contents;
    for (const std::string& name : names_in(images())) {
        // The three Photo files from above are still in the folder, so only names of the second
        // round are read.
        if (name.starts_with("same")) contents.insert(file_text(images() / name));
    }
    // Distinct contents are counted, not names. Which sender gets which suffix depends on timing,
    // but two uploads sharing one file would leave fewer than eight different texts.
    EXPECT_EQ(contents.size(), 8u);
    for (const RawReply& reply : replies) EXPECT_EQ(reply_json(reply).value("status", ""), "success");
    // Three uploads in sequence and eight at once, with one event for each stored file.
    EXPECT_EQ(upload_events(), 11u);
}

TEST_F(UploadServerTest, AnswersEachKindOfUploadFailure) {
    struct Case {
        std::string name;
        std::string body;
        std::string status;
        std::string message;
        std::set<std::string> stored;
    };
    // Only the first bytes look like a PNG and the rest is plain text. Rows that use it succeed,
    // so storing does not depend on the picture being decodable.
    const std::string png = "\x89PNG\r\n\x1a\n fake";
    // The parts of a form are handled in order and the reply describes the last one handled. A PNG
    // followed by a text file answers an error although pic.png stays stored, while the reverse
    // order answers success. Only the last component of a file name counts, with either kind of
    // slash, and .png is taken as a name without an extension. Garbage after a complete part does
    // not undo that part.
    const std::vector<Case> cases = {
        {"no extension", multipart_body({{"file", "notes", "text"}}), "error", "Unsupported file type: ", {}},
        {"no file name", multipart_body({{"file", std::nullopt, "text"}}), "error", "Unsupported file type: ", {}},
        {"another field", multipart_body({{"image", "a.png", png}}), "error", "No file found in upload", {}},
        {"empty form", "--" + kBoundary + "--\r\n", "error", "No file found in upload", {}},
        {"a PNG then a text file", multipart_body({{"file", "pic.png", png}, {"file", "a.txt", "text"}}), "error",
         "Unsupported file type: txt", {"pic.png"}},
        {"a text file then a PNG", multipart_body({{"file", "a.txt", "text"}, {"file", "pic2.png", png}}), "success",
         "File 'pic2.png' uploaded and saved to database", {"pic2.png"}},
        {"a PDF", multipart_body({{"file", "Notes.PDF", "%PDF-1.4 fake"}}), "success",
         "File 'Notes.pdf' uploaded and saved to database", {"Notes.pdf"}},
        {"a path in the name", multipart_body({{"file", "../../../etc/evil.png", png}}), "success",
         "File 'evil.png' uploaded and saved to database", {"evil.png"}},
        {"a Windows path", multipart_body({{"file", "C:\\Users\\me\\win.gif", "GIF89a"}}), "success",
         "File 'win.gif' uploaded and saved to database", {"win.gif"}},
        {"a hidden name", multipart_body({{"file", ".png", png}}), "error", "Unsupported file type: ", {}},
        {"cut off in the data", [&] {
             std::string body = multipart_body({{"file", "cut.png", png}}, false);
             body.resize(body.size() - 2);  // the data never meets its delimiter
             return body;
         }(), "error",
         "Failed to read file: the upload ended before the file did", {}},
        {"a stored part then garbage",
         multipart_body({{"file", "kept.webp", "RIFF"}}, false) + "--" + kBoundary + "garbage\r\n", "success",
         "File 'kept.webp' uploaded and saved to database", {"kept.webp"}},
        {"no parts at all", "just some text", "error", "No file found in upload", {}},
    };
    // All rows share one server and one folder, so this set grows from row to row. Stored names
    // must differ between rows, because a repeated one would get a suffix: hence pic.png and
    // pic2.png.
    std::set<std::string> expected;
    for (const Case& c : cases) {
        const RawReply reply = post("/upload", c.body);
        // Failures found while the form is being processed are still HTTP 200. The outcome is in
        // the JSON status field.
        ASSERT_EQ(reply.status, 200) << c.name << ": " << reply.head;
        const core::Json json = reply_json(reply);
        EXPECT_EQ(json.value("status", ""), c.status) << c.name;
        EXPECT_EQ(json.value("message", ""), c.message) << c.name;
        // An error reply has no result key at all, not even a null one.
        if (c.status == "error") {
            std::vector<std::string> keys;
            for (const auto& item : json.items()) keys.push_back(item.key());
            EXPECT_EQ(keys, (std::vector<std::string>{"status", "message"})) << c.name;
        }
        expected.insert(c.stored.begin(), c.stored.end());
        EXPECT_EQ(names_in(images()), expected) << c.name;
    }
    // Events follow stored files, not successful replies: the rows store six files, and pic.png
    // counts among them although its request was answered with an error.
    EXPECT_EQ(upload_events(), expected.size());
}

TEST_F(UploadServerTest, RefusesAFormWithTooManyParts) {
    std::vector<Part> parts;
    // The <= is intended: it makes kMaxUploadParts + 1 parts, 101 with the limit of 100 that the
    // message names.
    for (std::size_t i = 0; i <= handlers::upload_server::kMaxUploadParts; ++i) parts.push_back({"file", "p.png", "x"});
    const RawReply reply = post("/upload", multipart_body(parts));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply_json(reply).value("message", ""), "Too many parts in upload: at most 100");
    // The first 100 parts would have been acceptable by themselves, so an empty folder shows that
    // the count refuses the whole form before anything is stored.
    EXPECT_TRUE(names_in(images()).empty());

    // Dropping one part leaves exactly the limit, which is accepted. All the parts are named
    // p.png, so the full count in the folder also relies on repeated names within one form being
    // kept apart.
    parts.pop_back();
    const RawReply at_limit = post("/upload", multipart_body(parts));
    EXPECT_EQ(at_limit.status, 200);
    EXPECT_EQ(names_in(images()).size(), handlers::upload_server::kMaxUploadParts);
}

TEST_F(UploadServerTest, AcceptsOurAppsOriginAndRefusesOthers) {
    const RawReply ours = post("/upload", multipart_body({{"file", "app.png", "x"}}), "dozezaviv://localhost");
    EXPECT_EQ(reply_json(ours).value("status", ""), "success");
    EXPECT_NE(ours.head.find("Access-Control-Allow-Origin: dozezaviv://localhost"), std::string::npos);
    for (const std::string& origin : std::vector<std::string>{"", "http://127.0.0.2", "http://127.0.0.2:1", "https://" + address_.substr(7),
                                     address_ + ".evil.example", "http://evil.example"}) {
        const RawReply refused = post("/upload", multipart_body({{"file", "evil.png", "x"}}), origin);
        EXPECT_EQ(refused.status, 403) << origin;
    }
    EXPECT_EQ(names_in(images()), std::set<std::string>{"app.png"});
}

TEST_F(UploadServerTest, RemovesTheFileWhenTheImageTreeRefusesIt) {
    {
        // The inner block ends the use of conn before the upload is posted, so the test holds no
        // connection while the server writes.
        auto conn = db::get_connection();
        ASSERT_TRUE(conn.has_value()) << conn.error();
        // The trigger is stored in the database itself, so it also fires for inserts made over the
        // server's connection. It aborts each insert into images, which makes the database step
        // fail while the upload itself is valid.
        auto done = (*conn)->execute_batch(
            "CREATE TRIGGER refuse_images BEFORE INSERT ON images BEGIN SELECT RAISE(ABORT, 'injected failure'); END;");
        ASSERT_TRUE(done.has_value()) << done.error();
    }
    const RawReply reply = post("/upload", multipart_body({{"file", "refused.png", "x"}}));
    ASSERT_EQ(reply.status, 200);
    const core::Json json = reply_json(reply);
    EXPECT_EQ(json.value("status", ""), "error");
    EXPECT_TRUE(json.value("message", "").starts_with("Failed to process upload: Database insertion error: "))
        << json.dump();
    EXPECT_TRUE(names_in(images()).empty()) << "a file the image tree does not list is not left behind";
    EXPECT_EQ(upload_events(), 0u);
}

TEST_F(UploadServerTest, AnswersWhenTheImageFolderCannotBeMade) {
    // The parent folder has to exist first, or the stream on the next line could not create the
    // file that blocks user/images.
    std::filesystem::create_directories(app_->data_dir() / "user");
    { std::ofstream(app_->data_dir() / "user" / "images") << "a file where the folder belongs"; }
    const RawReply reply = post("/upload", multipart_body({{"file", "a.png", "x"}}));
    ASSERT_EQ(reply.status, 200);
    const core::Json json = reply_json(reply);
    EXPECT_EQ(json.value("status", ""), "error");
    // Only the prefix is fixed, and the dump shows the rest of the message if the check fails.
    EXPECT_TRUE(json.value("message", "").starts_with("Failed to create directory: ")) << json.dump();
}

// Another program holds the port: the address is still answered, the failure is logged, and a
// later call answers the same address without trying again.
TEST(UploadServerStart, AnswersTheAddressWhenThePortIsTaken) {
    // A plain listening socket plays the other program. It stays open until the end of the test,
    // so the port is taken during both calls.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
    // sin_port is still zero from the initialisation, so the system chooses a free port and the
    // test cannot collide with a fixed one.
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    // getsockname reads this as the buffer size and then writes the real length. The call is
    // needed because the chosen port is known only after the bind.
    socklen_t length = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    // The port is held in network byte order, and without ntohs the number would be wrong on a
    // little-endian machine.
    const std::string port = std::to_string(ntohs(address.sin_port));

    testkit::ScopedEnv lan(std::string(platform::kLanAddressVariable), "127.0.0.2");
    testkit::ScopedEnv host(std::string(handlers::upload_server::kUploadServerHostVariable), "127.0.0.2");
    testkit::ScopedEnv port_env(std::string(handlers::upload_server::kUploadServerPortVariable), port);
    testkit::TestApp app;
    auto first = app.invoke("start_upload_server");
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(first->get<std::string>(), "http://127.0.0.2:" + port);
    auto state = app.headless().app().state<handlers::upload_server::UploadServerState>();
    ASSERT_TRUE(state);
    // The flag is set even though the port could not be taken, so it records that a start was
    // made, not that something is listening. This is what makes the second call answer without
    // another attempt.
    EXPECT_TRUE(state->started.load());
    auto second = app.invoke("start_upload_server");
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(second->get<std::string>(), "http://127.0.0.2:" + port);
    // stop() is called in this state as well, so it has to cope with a start that never got its
    // port.
    state->stop();
    ::close(holder);
}

}  // namespace
