// Who may do what on the phone upload server, as pure functions of the request's headers: which
// origins get CORS answers, whether a preflight passes, and whether an upload POST may have its
// body read at all. A multipart POST needs no preflight, so without the Origin check any web page
// the user visits could post files into the image tree; only the server's own page (its origin is
// the address the command answered) and our app's pages are admitted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace handlers::upload_server {

// The largest declared body an upload may have: 50,000,000 bytes.
inline constexpr std::uint64_t kUploadBodyLimit = 50'000'000;

// "http://<address>:<port>", the origin of the page the server serves.
std::string upload_server_origin(std::string_view address, int port);

// True for the server's own origin and for our app's origin (dozezaviv://localhost).
bool is_admitted_upload_origin(std::string_view origin, std::string_view own_origin);

struct UploadRefusal {
    int status;
    std::string message;
};

// The headers of a request that matter to the checks; absent headers are nothing. A header sent
// more than once is given with every value.
struct UploadRequestHeaders {
    std::vector<std::string> origin;
    std::vector<std::string> content_length;
    std::vector<std::string> transfer_encoding;
    std::vector<std::string> content_type;
};

// Checks an upload POST before its body is read, in this order:
//   Origin missing, repeated or not admitted -> 403 "Origin not allowed"
//   a Transfer-Encoding -> 400 "Transfer-Encoding is not accepted" (the body must be sized)
//   no Content-Length -> 411 "Content-Length required"
//   Content-Length repeated, not a decimal number -> 400 "Invalid Content-Length"
//   Content-Length above kUploadBodyLimit -> 413 "Upload too large: at most 50000000 bytes"
//   Content-Type not multipart/form-data with a boundary -> 400 "Expected multipart/form-data"
// Nothing when the body may be read.
std::optional<UploadRefusal> check_upload_post(const UploadRequestHeaders& headers, std::string_view own_origin);

// A CORS preflight (OPTIONS with Access-Control-Request-Method): the origin must be admitted
// (else 403), the method one of POST, GET, OPTIONS and every requested header "content-type" in any
// case (else 400). Nothing when it passes.
std::optional<UploadRefusal> check_preflight(std::string_view origin, std::string_view request_method,
                                             std::string_view request_headers, std::string_view own_origin);

}  // namespace handlers::upload_server
