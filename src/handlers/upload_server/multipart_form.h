// Reading a multipart/form-data body that is wholly in memory (the upload server caps the body
// before it reads it): the boundary from the Content-Type, then the parts in order, each with its
// field name, its file name when it has one, and a view of its data inside the body.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace handlers::upload_server {

struct FormPart {
    std::string name;                      // the field name ("" when the part names none)
    std::optional<std::string> file_name;  // filename* (RFC 5987, UTF-8) or filename, as sent
    std::string_view data;                 // a view into the body given to parse_multipart_form
};

struct ParsedForm {
    std::vector<FormPart> parts;      // every part read to its closing delimiter, in body order
    std::optional<FormPart> cut_off;  // a part whose headers were read but whose data never ended
    bool too_many_parts = false;      // more parts followed than the caller's limit allows
};

// The boundary of a "multipart/form-data; boundary=..." Content-Type (the type compared without
// regard to case, the boundary plain or quoted, 1 to 70 characters). Nothing for any other type.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// Reads parts until the closing delimiter, the end of the body or the first malformed piece (a
// delimiter line with other text behind it, a header block without its blank line or longer than
// 16 KiB, a part that is not form-data): what came before stays, the rest is ignored. Reading
// stops once `max_parts` parts are complete and another begins, with `too_many_parts` set.
ParsedForm parse_multipart_form(std::string_view body, std::string_view boundary, std::size_t max_parts);

}  // namespace handlers::upload_server
