// What every reader of ZIP archives shares over libzip: owning handles for an open archive and an
// open entry, the text of an open error code, and the test for entries a Unix archiver marked as a
// link, device, pipe or socket (only plain files and folders are ever unpacked).
#pragma once

#include <memory>
#include <string>

#include <zip.h>

namespace core {

struct ZipArchiveClose {
    // Discards: readers never write, and a writer commits with zip_close itself.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipArchiveClose>;

struct ZipEntryClose {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using ZipEntry = std::unique_ptr<zip_file_t, ZipEntryClose>;

// libzip's text for an error code of zip_open.
std::string zip_open_error_text(int code);

// True when the entry at `index` carries Unix file-type bits other than a plain file or folder.
bool is_special_zip_entry(zip_t* archive, zip_uint64_t index);

}  // namespace core
