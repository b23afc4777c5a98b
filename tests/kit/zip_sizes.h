// Making a zip archive lie about an entry's size, for tests of unpackers that must cap the bytes
// they write whatever an archive declares.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace testkit {

// `zip` (the archive's bytes) with the uncompressed size of every entry named `name` declared as
// `size`, in its local and its central header.
std::string with_declared_size(std::string zip, std::string_view name, std::uint32_t size);

}  // namespace testkit
