// Small text helpers shared by modules that take text from outside: UTF-8 validity and
// percent-decoding, and the case and blanks of header texts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Decodes %XX escapes; nothing when an escape is malformed ("%zz", a trailing "%").
std::optional<std::string> percent_decode(std::string_view text);

// Writes every byte other than A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%" and two upper-case
// hexadecimal digits, so the result is safe as one path segment or one query key or value.
std::string percent_encode(std::string_view text);

// ASCII letters in lower case, every other byte unchanged (header names, media types).
std::string ascii_lower(std::string_view text);

// Without the spaces and tabs at either end (header values, as HTTP writes them).
std::string_view trim_blanks(std::string_view text);
// Without the ASCII white space (space, tab, line feed, vertical tab, form feed, carriage return)
// at either end.
std::string_view trim_white_space(std::string_view text);

// The first `count` characters of UTF-8 text, counted by their lead bytes, so a character is never
// split (the whole text when it is shorter).
std::string_view first_characters(std::string_view text, std::size_t count);

// `text` with every occurrence of `secret` removed, also one that a removal joins together from
// the text around it, so no error text can carry a key back (a server may quote the key it was
// sent). An empty secret removes nothing.
std::string cut_secret(std::string text, std::string_view secret);

}  // namespace core
