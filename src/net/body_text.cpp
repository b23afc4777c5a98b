// Text decoding of reply bodies. UTF-8 is decoded here, by the WHATWG decoder's rules; other
// charsets go through the C library's iconv.
#include "net/body_text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <optional>

#include <iconv.h>

namespace net {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Decodes whole characters from `bytes` into `out`; answers how many bytes at the end form the
// start of a character that may still be completed.
size_t decode_utf8(std::string_view bytes, std::string& out) {
    size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        size_t needed = 0;
        unsigned char lower_bound = 0x80;
        unsigned char upper_bound = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            if (lead == 0xE0) lower_bound = 0xA0;  // no overlong forms
            if (lead == 0xED) upper_bound = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            if (lead == 0xF0) lower_bound = 0x90;
            if (lead == 0xF4) upper_bound = 0x8F;  // nothing above U+10FFFF
        } else {
            out.append(kReplacement);
            ++i;
            continue;
        }
        size_t seen = 0;  // continuation bytes that fit
        while (seen < needed && i + 1 + seen < bytes.size()) {
            const auto next = static_cast<unsigned char>(bytes[i + 1 + seen]);
            const unsigned char low = seen == 0 ? lower_bound : 0x80;
            const unsigned char high = seen == 0 ? upper_bound : 0xBF;
            if (next < low || next > high) break;
            ++seen;
        }
        if (seen == needed) {
            out.append(bytes.substr(i, needed + 1));
            i += needed + 1;
        } else if (i + 1 + seen == bytes.size()) {
            return bytes.size() - i;  // ran out of bytes in a sequence that is valid so far
        } else {
            out.append(kReplacement);  // the valid prefix is one error; the offending byte starts afresh
            i += 1 + seen;
        }
    }
    return 0;
}

std::string sanitize_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const size_t unfinished = decode_utf8(bytes, out);
    if (unfinished > 0) out.append(kReplacement);
    return out;
}

bool is_utf8_label(std::string_view charset) {
    return charset.empty() || charset == "utf-8" || charset == "utf8" || charset == "unicode-1-1-utf-8";
}

// A charset label as registries write them. Anything else (a "//" suffix that changes how iconv
// converts, a path) is not handed to iconv.
bool is_plain_label(std::string_view charset) {
    return !charset.empty() && charset.size() <= 40 && std::ranges::all_of(charset, [](unsigned char c) {
        return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == ':';
    });
}

// Decodes with iconv, one U+FFFD per byte that does not convert; none when iconv does not know
// the charset.
std::optional<std::string> decode_with_iconv(std::string_view bytes, const std::string& charset) {
    if (!is_plain_label(charset)) return std::nullopt;
    const iconv_t converter = ::iconv_open("UTF-8", charset.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    const std::unique_ptr<void, decltype(&::iconv_close)> closer(converter, &::iconv_close);
    std::string out;
    std::string buffer(4096, '\0');
    char* in = const_cast<char*>(bytes.data());  // iconv's signature; the input is only read
    size_t in_left = bytes.size();
    while (in_left > 0) {
        char* dest = buffer.data();
        size_t dest_left = buffer.size();
        const size_t done = ::iconv(converter, &in, &in_left, &dest, &dest_left);
        out.append(buffer.data(), buffer.size() - dest_left);
        if (done != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        out.append(kReplacement);
        if (errno == EINVAL) break;  // an unfinished character at the end
        ++in;                        // EILSEQ: skip the byte that does not convert
        --in_left;
    }
    return out;
}

}  // namespace

std::string content_type_charset(std::string_view content_type) {
    size_t start = content_type.find(';');
    while (start != std::string_view::npos) {
        const size_t end = content_type.find(';', start + 1);
        const std::string_view parameter = trim(
            content_type.substr(start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1));
        const size_t equals = parameter.find('=');
        if (equals != std::string_view::npos && lower(trim(parameter.substr(0, equals))) == "charset") {
            std::string_view value = trim(parameter.substr(equals + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return lower(trim(value));
        }
        start = end;
    }
    return {};
}

std::string decode_text(std::string_view body, std::string_view content_type) {
    if (body.starts_with("\xEF\xBB\xBF")) return sanitize_utf8(body.substr(3));
    if (body.starts_with("\xFF\xFE")) return decode_with_iconv(body.substr(2), "UTF-16LE").value_or("");
    if (body.starts_with("\xFE\xFF")) return decode_with_iconv(body.substr(2), "UTF-16BE").value_or("");
    const std::string charset = content_type_charset(content_type);
    if (!is_utf8_label(charset)) {
        if (auto decoded = decode_with_iconv(body, charset)) return std::move(*decoded);
    }
    return sanitize_utf8(body);
}

std::string body_text(const Response& response) {
    return decode_text(response.body, response.head.header("content-type").value_or(""));
}

std::string Utf8StreamDecoder::feed(std::string_view piece) {
    std::string bytes = std::move(pending_);
    bytes.append(piece);
    std::string out;
    out.reserve(bytes.size());
    const size_t unfinished = decode_utf8(bytes, out);
    pending_ = bytes.substr(bytes.size() - unfinished);
    return out;
}

std::string Utf8StreamDecoder::finish() {
    std::string out = pending_.empty() ? std::string() : std::string(kReplacement);
    pending_.clear();
    return out;
}

}  // namespace net
