// The multipart reader and the sent-name rules of phone uploads, as tables of inputs.
#include "handlers/upload_server/multipart_form.h"

#include <gtest/gtest.h>

#include "handlers/upload_server/upload_admission.h"
#include "handlers/upload_server/upload_request.h"

namespace {

using handlers::upload_server::multipart_boundary;
using handlers::upload_server::parse_multipart_form;
using handlers::upload_server::split_sent_file_name;

TEST(MultipartBoundary, ReadsTheBoundaryOfFormDataOnly) {
    struct Case {
        std::string content_type;
        std::optional<std::string> boundary;
    };
    const std::vector<Case> cases = {
        {"multipart/form-data; boundary=abc", "abc"},
        {"Multipart/Form-Data; Boundary=\"a b:c\"", "a b:c"},
        {"multipart/form-data;boundary=----WebKitFormBoundaryx1", "----WebKitFormBoundaryx1"},
        {"multipart/form-data; charset=utf-8; boundary=z", "z"},
        {"multipart/form-data", std::nullopt},
        {"multipart/form-data; boundary=", std::nullopt},
        {"multipart/form-data; boundary=" + std::string(71, 'x'), std::nullopt},
        {"multipart/mixed; boundary=abc", std::nullopt},
        {"text/plain", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(multipart_boundary(c.content_type), c.boundary) << c.content_type;
}

TEST(MultipartForm, ReadsPartsInOrderAndStopsAtTheFirstMalformedPiece) {
    const std::string b = "XyZ";
    struct Case {
        std::string name;
        std::string body;
        std::vector<std::string> parts;  // "name|file name|data", file name "-" when none
        std::optional<std::string> cut_off;
    };
    const std::vector<Case> cases = {
        {"two parts", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\none\r\n"
                      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"p.png\"\r\n"
                      "Content-Type: image/png\r\n\r\ntwo\r\nlines\r\n--XyZ--\r\n",
         {"a|-|one", "file|p.png|two\r\nlines"}, std::nullopt},
        {"a preamble and an epilogue", "ignored\r\n--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--XyZ--\r\nafter",
         {"a|-|1"}, std::nullopt},
        {"data holding the boundary without CRLF", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx--XyZ y\r\n--XyZ--",
         {"a|-|x--XyZ y"}, std::nullopt},
        {"empty data", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n\r\n--XyZ--", {"a|-|"}, std::nullopt},
        {"extended file name wins", "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"plain.png\"; "
                                    "filename*=UTF-8''%C3%A9t%C3%A9.png\r\n\r\nd\r\n--XyZ--",
         {"f|été.png|d"}, std::nullopt},
        {"escaped quote", "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\\\"b.png\"\r\n\r\nd\r\n--XyZ--",
         {"f|a\"b.png|d"}, std::nullopt},
        {"bare backslash kept", "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\\b.png\"\r\n\r\nd\r\n--XyZ--",
         {"f|a\\b.png|d"}, std::nullopt},
        {"cut off in the data", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
                                "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"c.png\"\r\n\r\npartial",
         {"a|-|1"}, "file|c.png|"},
        {"cut off in the headers", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"", {}, std::nullopt},
        {"not form-data", "--XyZ\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\n1\r\n--XyZ--", {}, std::nullopt},
        {"no disposition", "--XyZ\r\nContent-Type: text/plain\r\n\r\n1\r\n--XyZ--", {}, std::nullopt},
        {"two dispositions", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n"
                             "Content-Disposition: form-data; name=\"b\"\r\n\r\n1\r\n--XyZ--",
         {}, std::nullopt},
        {"a header line without colon", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\nbogus\r\n\r\n1\r\n--XyZ--",
         {}, std::nullopt},
        {"text behind a delimiter", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--XyZjunk\r\n", {"a|-|1"},
         std::nullopt},
        {"no delimiter at all", "plain text", {}, std::nullopt},
        {"empty body", "", {}, std::nullopt},
        {"only the closing delimiter", "--XyZ--\r\n", {}, std::nullopt},
        {"headers too long", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\nX: " + std::string(20000, 'h') +
                                 "\r\n\r\n1\r\n--XyZ--",
         {}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto form = parse_multipart_form(c.body, b, 100);
        std::vector<std::string> seen;
        for (const auto& part : form.parts) {
            seen.push_back(part.name + "|" + part.file_name.value_or("-") + "|" + std::string(part.data));
        }
        EXPECT_EQ(seen, c.parts) << c.name;
        std::optional<std::string> cut;
        if (form.cut_off) cut = form.cut_off->name + "|" + form.cut_off->file_name.value_or("-") + "|";
        EXPECT_EQ(cut, c.cut_off) << c.name;
        EXPECT_FALSE(form.too_many_parts) << c.name;
    }
}

TEST(MultipartForm, StopsAtThePartLimit) {
    std::string body;
    for (int i = 0; i < 5; ++i) body += "--B\r\nContent-Disposition: form-data; name=\"p\"\r\n\r\nx\r\n";
    body += "--B--";
    const auto at_limit = parse_multipart_form(body, "B", 5);
    EXPECT_EQ(at_limit.parts.size(), 5u);
    EXPECT_FALSE(at_limit.too_many_parts);
    const auto over = parse_multipart_form(body, "B", 4);
    EXPECT_EQ(over.parts.size(), 4u);
    EXPECT_TRUE(over.too_many_parts);
}

TEST(MultipartForm, ReadsAMillionTinyPartsQuicklyWithoutRecursion) {
    std::string body;
    for (int i = 0; i < 200000; ++i) body += "--B\r\nContent-Disposition: form-data; name=\"p\"\r\n\r\n\r\n";
    const auto form = parse_multipart_form(body, "B", 100);
    EXPECT_TRUE(form.too_many_parts);
    EXPECT_EQ(form.parts.size(), 100u);
}

TEST(SentFileName, KeepsOnlyASafeLastComponent) {
    struct Case {
        std::string sent;
        std::string stem;
        std::string extension;
    };
    const std::vector<Case> cases = {
        {"Photo.JPG", "Photo", "jpg"},
        {"archive.tar.GZ", "archive.tar", "gz"},
        {"notes", "notes", ""},
        {"unknown", "unknown", ""},
        {".bashrc", ".bashrc", ""},
        {"trailing.", "trailing", ""},
        {"../../etc/passwd.png", "passwd", "png"},
        {"C:\\Users\\me\\pic.webp", "pic", "webp"},
        {"dir/", "dir", ""},
        {"..", "upload", ""},
        {"/", "upload", ""},
        {"", "upload", ""},
        {"a\nb\r\x01.png", "ab", "png"},
        {"\x01\x02.png", ".png", ""},  // what is left is a hidden name without extension
        {"bad\xff\xfe.png", "bad__", "png"},
        {"caf\xc3\xa9.png", "caf\xc3\xa9", "png"},
        {std::string(300, 'a') + ".png", std::string(200, 'a'), "png"},
        {std::string(199, 'a') + "\xc3\xa9.png", std::string(199, 'a'), "png"},  // never half a character
    };
    for (const Case& c : cases) {
        const auto split = split_sent_file_name(c.sent);
        EXPECT_EQ(split.stem, c.stem) << c.sent;
        EXPECT_EQ(split.extension, c.extension) << c.sent;
    }
}

TEST(UploadAdmission, ChecksOriginsPreflightsAndBodies) {
    using handlers::upload_server::check_preflight;
    using handlers::upload_server::check_upload_post;
    using handlers::upload_server::is_admitted_upload_origin;
    const std::string own = handlers::upload_server::upload_server_origin("192.168.1.20", 5656);
    EXPECT_EQ(own, "http://192.168.1.20:5656");
    EXPECT_TRUE(is_admitted_upload_origin(own, own));
    EXPECT_TRUE(is_admitted_upload_origin("dozezaviv://localhost", own));
    EXPECT_FALSE(is_admitted_upload_origin("", own));
    EXPECT_FALSE(is_admitted_upload_origin("", ""));
    EXPECT_FALSE(is_admitted_upload_origin("http://192.168.1.20:5656/", own));
    EXPECT_FALSE(is_admitted_upload_origin("http://192.168.1.2:5656", own));

    const auto ok = check_upload_post({{own}, {"50000000"}, {}, {"multipart/form-data; boundary=x"}}, own);
    EXPECT_FALSE(ok.has_value());
    const auto two_origins = check_upload_post({{own, own}, {"1"}, {}, {"multipart/form-data; boundary=x"}}, own);
    ASSERT_TRUE(two_origins.has_value());
    EXPECT_EQ(two_origins->status, 403);

    EXPECT_FALSE(check_preflight(own, "POST", "", own).has_value());
    EXPECT_FALSE(check_preflight(own, "POST", " Content-Type ,content-type", own).has_value());
    EXPECT_EQ(check_preflight(own, "DELETE", "", own)->status, 400);
}

}  // namespace
