// Tests that failure texts never quote the secrets an address or a header carries: the user and
// password, the query and the fragment of an address, and a header written in a header's name.
#include "net/http_client.h"
#include "net/url_text.h"

#include <gtest/gtest.h>

#include "kit/fake_http_server.h"
#include "kit/raw_http_server.h"

namespace {

using namespace std::chrono_literals;
using net::FailureKind;
using net::Request;
using testkit::RawHttpServer;
using testkit::RawReply;

TEST(HttpFailureText, NamesAnAddressByItsSchemeHostPortAndPathOnly) {
    const struct {
        const char* url;
        const char* text;
    } cases[] = {
        {"https://user:hunter2@api.example.com/v1/chat?key=s3cret#frag", "https://api.example.com/v1/chat"},
        {"http://127.0.0.1:8080/x?token=s3cret", "http://127.0.0.1:8080/x"},
        {"HTTP://Example.COM", "http://Example.COM/"},
        {"http://:s3cret@[::1]:9/a/b/", "http://[::1]:9/a/b/"},
        {"ftp://u:s3cret@host/file", "ftp://host/file"},
        {"http://user:s3cret@bad host/?s3cret", "an unreadable address"},
        {"not an address s3cret", "an unreadable address"},
        {"", "an unreadable address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(net::url_for_text(c.url), c.text);
    }
}

TEST(HttpFailureText, FailureCausesQuoteNoSecretOfTheAddressOrHeaders) {
    RawHttpServer silent(RawReply{.bytes = "", .hold_open = true});
    RawHttpServer cut(RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort"});
    RawHttpServer bad_redirect(
        RawReply{"HTTP/1.1 302 Found\r\nLocation: ftp://u:hunter2@127.0.0.1/?token=s3cret\r\nContent-Length: 0\r\n\r\n"});
    const std::string secrets = "u:hunter2@";
    const std::string query = "/p?token=s3cret#frag";
    const auto at = [&](int port) { return "http://" + secrets + "127.0.0.1:" + std::to_string(port) + query; };

    struct Case {
        const char* name;
        Request request;
        FailureKind kind;
    };
    Request timed_out;
    timed_out.url = at(silent.port());
    timed_out.timeouts.total = 300ms;
    Request redirected;
    redirected.url = at(bad_redirect.port());
    redirected.follow_redirects = true;
    Request header_in_name;
    header_in_name.url = at(testkit::closed_port());
    header_in_name.headers = {{"Authorization: Bearer s3cret", "v"}};
    Request header_value;
    header_value.url = at(testkit::closed_port());
    header_value.headers = {{"X-Key", "s3cret\r\nX-Other: 1"}};
    const Case cases[] = {
        {"closed port", Request{.url = at(testkit::closed_port())}, FailureKind::transport},
        {"time-out", timed_out, FailureKind::transport},
        {"body cut short", Request{.url = at(cut.port())}, FailureKind::body},
        {"redirect elsewhere", redirected, FailureKind::transport},
        {"port out of range", Request{.url = "http://" + secrets + "127.0.0.1:99999" + query},
         FailureKind::invalid_request},
        {"space in the host", Request{.url = "http://" + secrets + "bad host" + query}, FailureKind::invalid_request},
        {"header in a name", header_in_name, FailureKind::invalid_request},
        {"line break in a value", header_value, FailureKind::invalid_request},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = net::send(c.request);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.kind) << result.error().cause;
        EXPECT_FALSE(result.error().cause.empty());
        for (const char* secret : {"hunter2", "s3cret", "token", "frag"}) {
            EXPECT_EQ(result.error().cause.find(secret), std::string::npos) << result.error().cause;
        }
    }
}

}  // namespace
