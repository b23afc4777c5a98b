// Patching a zip entry's declared size (see zip_sizes.h).
#include "kit/zip_sizes.h"

namespace testkit {

std::string with_declared_size(std::string zip, std::string_view name, std::uint32_t size) {
    struct Header {
        std::string_view signature;
        std::size_t size_at;  // offset of the uncompressed size
        std::size_t name_at;  // offset of the file name
    };
    const std::string little_endian{static_cast<char>(size & 0xff), static_cast<char>((size >> 8) & 0xff),
                                    static_cast<char>((size >> 16) & 0xff), static_cast<char>((size >> 24) & 0xff)};
    for (const Header header : {Header{std::string_view("PK\x03\x04", 4), 22, 30},
                                Header{std::string_view("PK\x01\x02", 4), 24, 46}}) {
        for (std::size_t at = zip.find(header.signature); at != std::string::npos;
             at = zip.find(header.signature, at + 4)) {
            if (zip.compare(at + header.name_at, name.size(), name) == 0) zip.replace(at + header.size_at, 4, little_endian);
        }
    }
    return zip;
}

}  // namespace testkit
