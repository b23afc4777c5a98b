// The short form of an account key that per-account file names carry: only the key's letters and
// digits (Unicode alphabetic and numeric characters), in order, and at most a given number of them,
// so punctuation, separators and white space of a key never reach a file name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace secure_store {

// The first `max_chars` letters and digits of UTF-8 `key`; invalid bytes are dropped.
std::string account_file_key(std::string_view key, std::size_t max_chars);

}  // namespace secure_store
