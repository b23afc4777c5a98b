// Which bytes of a file a Range request header asks for: one "bytes=" range, in the three forms
// "first-last", "first-" and "-suffix length". The file server answers it itself (206 with
// Content-Range, or 416), because a range that runs past the end must be cut at the end.
#pragma once

#include <cstdint>
#include <string_view>

namespace handlers::casting {

struct ByteRange {
    enum class Kind {
        whole,          // no usable range (none, a list of several, another unit, unreadable): send all
        part,           // send bytes first..last
        unsatisfiable,  // the range starts at or past the end: 416
    };
    Kind kind = Kind::whole;
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
};

// Reads `header` (the Range value, empty when absent) against a file of `size` bytes. A last byte
// past the end is cut to the end; a suffix longer than the file gives the whole file as a part.
ByteRange resolve_byte_range(std::string_view header, std::uint64_t size);

}  // namespace handlers::casting
