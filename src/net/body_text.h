// Reply bodies as text: a whole body decoded by the charset its Content-Type names, and a UTF-8
// decoder for streamed bodies whose pieces may split a character. Bytes that do not decode become
// U+FFFD, so reading text never fails.
#pragma once

#include <string>
#include <string_view>

#include "net/http_types.h"

namespace net {

// The charset parameter of a Content-Type value, lower-cased and unquoted; empty when there is none.
std::string content_type_charset(std::string_view content_type);

// `body` as UTF-8 text. A byte-order mark decides first (UTF-8, UTF-16LE, UTF-16BE; it is dropped);
// then the charset of `content_type`; UTF-8 when it names none or one this system does not know.
std::string decode_text(std::string_view body, std::string_view content_type);

// The body of `response` as text, by its Content-Type header (see decode_text).
std::string body_text(const Response& response);

// Decodes a UTF-8 stream piece by piece: a character split between two pieces comes out whole
// with the later piece; each maximal invalid sequence becomes one U+FFFD, as browsers decode.
class Utf8StreamDecoder {
public:
    // The text of `piece`, less an unfinished character at its end, which waits for the next piece.
    std::string feed(std::string_view piece);
    // Ends the stream: an unfinished character left over becomes U+FFFD.
    std::string finish();

private:
    std::string pending_;  // the start of a character whose remaining bytes have not arrived
};

}  // namespace net
