// Multipart form bodies (multipart/form-data) for uploads: text fields and files, in the order
// given, under a random boundary that occurs in none of the parts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "net/http_types.h"

namespace net {

struct FormPart {
    std::string name;
    std::string data;                           // the field's text or the file's bytes
    std::optional<std::string> file_name{};     // present for a file part
    std::optional<std::string> content_type{};  // the part's media type, as "image/png"; none for text fields
};

struct FormBody {
    std::string content_type;  // "multipart/form-data; boundary=<boundary>"
    std::string body;
};

// A text field.
FormPart form_text(std::string name, std::string value);
// A file field.
FormPart form_file(std::string name, std::string bytes, std::string file_name, std::string content_type);

// The encoded form. Field and file names are written as browsers write them (a double quote,
// CR and LF percent-encoded), so no name can break out of its header. Fails with
// "Invalid media type: " and the type when a part's content type is not "type/subtype" with
// optional parameters.
core::Result<FormBody> encode_form(const std::vector<FormPart>& parts);

// Puts the form on `request` as its body, with its Content-Type header.
void attach_form(Request& request, FormBody form);

}  // namespace net
