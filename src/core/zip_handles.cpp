/*
 * Puts libzip's open error codes into words, and judges from an entry's recorded Unix mode whether
 * it is something other than a plain file or folder.
 */
#include "core/zip_handles.h"

#include <sys/stat.h>

namespace core {

std::string zip_open_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

bool is_special_zip_entry(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
    if (system != ZIP_OPSYS_UNIX) return false;
    // The mode sits in the upper 16 bits: 0xA1FF0000 gives 0120777, type 0120000, a link. Type 0
    // means none was recorded.
    const auto type = static_cast<mode_t>(attributes >> 16) & S_IFMT;
    return type != 0 && type != S_IFREG && type != S_IFDIR;
}

}  // namespace core
