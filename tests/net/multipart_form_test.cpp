// Tests for multipart form bodies: the exact encoding, escaping of names, refusal of bad media
// types, and a real server reading the parts back.
#include "net/multipart_form.h"

#include <gtest/gtest.h>

#include "kit/fake_http_server.h"
#include "net/http_client.h"

namespace {

using testkit::FakeHttpServer;
using testkit::Reply;

std::string boundary_of(const net::FormBody& form) {
    const std::string prefix = "multipart/form-data; boundary=";
    EXPECT_TRUE(form.content_type.starts_with(prefix));
    return form.content_type.substr(prefix.size());
}

TEST(MultipartForm, EncodesPartsInOrder) {
    const std::string png("\x89PNG\0\r\n", 7);
    const auto form = net::encode_form({net::form_text("model", "gpt-image-1"), net::form_text("prompt", "a cat"),
                                        net::form_file("image", png, "source.png", "image/png")});
    ASSERT_TRUE(form) << form.error();
    const std::string b = boundary_of(*form);
    EXPECT_GE(b.size(), 40u);
    const std::string expected =
        "--" + b + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\ngpt-image-1\r\n" +  //
        "--" + b + "\r\nContent-Disposition: form-data; name=\"prompt\"\r\n\r\na cat\r\n" +      //
        "--" + b + "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"source.png\"\r\n" +
        "Content-Type: image/png\r\n\r\n" + png + "\r\n" +  //
        "--" + b + "--\r\n";
    EXPECT_EQ(form->body, expected);
}

TEST(MultipartForm, BoundaryIsFreshAndNeverInsideAPart) {
    const auto first = net::encode_form({net::form_text("a", "1")});
    const auto second = net::encode_form({net::form_text("a", "1")});
    ASSERT_TRUE(first && second);
    EXPECT_NE(boundary_of(*first), boundary_of(*second));
    // A part that holds another form's boundary still encodes, under a boundary it does not hold.
    const std::string data = "--" + boundary_of(*first) + "--";
    const auto holding = net::encode_form({net::form_text("a", data)});
    ASSERT_TRUE(holding);
    EXPECT_EQ(data.find(boundary_of(*holding)), std::string::npos);
}

TEST(MultipartForm, EscapesNamesThatWouldBreakTheirHeader) {
    const auto form = net::encode_form({net::form_file("f\"ield", "x", "evil\"\r\nX-Injected: 1.txt", "text/plain")});
    ASSERT_TRUE(form);
    EXPECT_NE(form->body.find("name=\"f%22ield\"; filename=\"evil%22%0D%0AX-Injected: 1.txt\""), std::string::npos);
    EXPECT_EQ(form->body.find("\r\nX-Injected"), std::string::npos);
}

TEST(MultipartForm, RefusesBadMediaTypes) {
    for (const std::string type : {"", "png", "image/", "/png", "image/png\r\nX: 1", "ima ge/png", "image/p ng"}) {
        SCOPED_TRACE(type);
        const auto form = net::encode_form({net::form_file("f", "x", "f.bin", type)});
        ASSERT_FALSE(form);
        EXPECT_EQ(form.error(), "Invalid media type: " + type);
    }
    for (const std::string type : {"image/png", "video/mp4", "text/plain; charset=utf-8", "application/vnd.api+json"}) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(net::encode_form({net::form_file("f", "x", "f.bin", type)}));
    }
}

TEST(MultipartForm, AServerReadsThePartsBack) {
    FakeHttpServer server;
    server.on("POST", "/api/upload", Reply{.body = R"({"success":true})"});
    const std::string video(300000, '\x7f');
    auto form = net::encode_form({net::form_file("file", video, "recording.mp4", "video/mp4"),
                                  net::form_text("license_key", "K-1"), net::form_text("examId", "e 1")});
    ASSERT_TRUE(form);
    net::Request request;
    request.method = net::Method::post;
    request.url = server.base_url() + "/api/upload";
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "License K-1"}};
    net::attach_form(request, std::move(*form));
    ASSERT_EQ(request.headers.size(), 2u);
    EXPECT_EQ(request.headers[0].name, "Authorization");

    const auto response = net::send(request);
    ASSERT_TRUE(response) << response.error().cause;
    EXPECT_EQ(response->status(), 200);
    const auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 1u);
    const auto& parts = recorded[0].parts;
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].name, "examId");
    EXPECT_EQ(parts[0].content, "e 1");
    EXPECT_EQ(parts[1].name, "file");
    EXPECT_EQ(parts[1].filename, "recording.mp4");
    EXPECT_EQ(parts[1].content_type, "video/mp4");
    EXPECT_TRUE(parts[1].content == video);
    EXPECT_EQ(parts[2].name, "license_key");
    EXPECT_EQ(parts[2].content, "K-1");
    EXPECT_EQ(parts[2].filename, "");
}

}  // namespace
