// Unpacking a plain zip archive into the folder beside it.
#include "handlers/import/plain_unzip.h"

#include <filesystem>

#include "core/logging.h"
#include "core/zip_unpack.h"
#include "handlers/import/bundle_staging.h"

namespace handlers::import {

namespace fs = std::filesystem;

// The path is checked twice before the archive is opened: it must have a file name, and dropping
// the extension must leave a different, non-empty name.
core::Result<std::string> file_unzip_to_app_data(const std::string& zip_file_path) {
    core::print_line("Unzipping file: " + zip_file_path);
    if (!bundle_file_name(zip_file_path)) return core::fail("Invalid zip file path");
    const fs::path archive(zip_file_path);
    const fs::path stem = archive.stem();
    // Without an extension the folder would take the archive's own name.
    if (stem.empty() || stem == archive.filename()) return core::fail("Invalid zip file path");
    // "x/pack.zip" unpacks into "x/pack" and "x/pack.tar.gz" into "x/pack.tar", since only the
    // last extension is dropped.
    const fs::path target = archive.parent_path() / stem;
    const core::UnpackOptions options{.limits = core::ArchiveLimits::from_environment(),
                                      .unsafe = core::UnsafeEntries::kRefuse};
    core::Result<std::vector<fs::path>> files = core::unpack_zip_checked(archive, target, options);
    if (!files) return core::fail(files.error());
    core::print_line("Unzipped " + std::to_string(files->size()) + " files to " + target.string());
    // The answer is a fixed text; the number of files and the folder go to the log only.
    return std::string("hello");
}

}  // namespace handlers::import
