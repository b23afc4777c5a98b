// Bundle upload and template image copying.
#include "secure_store/bundle_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "core/logging.h"
#include "core/private_files.h"
#include "core/whole_file.h"
#include "core/staged_file.h"
#include "core/uuid.h"
#include "core/zip_unpack.h"

namespace secure_store {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBundleTopFolder = "assets_V6";

// A bundle's failures say what the archive reader said when it cannot be opened; the rest as usual.
std::string bundle_wording(const core::ArchiveIssue& issue, const core::ArchiveLimits& limits) {
    if (issue.fault == core::ArchiveFault::kOpen) return issue.detail;
    return core::standard_archive_wording(issue, limits);
}

// Makes the folders on the way to `target`/`relative` where missing; those there must be real
// folders (a link or file in their place is refused, never followed).
core::Result<void> make_folders_to(const fs::path& target, const fs::path& relative) {
    fs::path folder = target;
    for (const fs::path& part : relative.parent_path()) {
        folder /= part;
        struct stat info {};
        if (::lstat(folder.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) return core::fail("Failed to create " + folder.string() + ": not a folder");
            continue;
        }
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            return core::fail("Failed to create " + folder.string() + ": " + core::errno_text(errno));
        }
    }
    return {};
}

// The folder a bundle is unpacked into first, removed with everything in it when the upload ends.
class BundleStaging {
public:
    explicit BundleStaging(const fs::path& data_dir) : root_(data_dir / "temp_import" / ("bundle-" + core::uuid_v4())) {}
    BundleStaging(const BundleStaging&) = delete;
    BundleStaging& operator=(const BundleStaging&) = delete;
    ~BundleStaging() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

// Unpacks the archive with a line per entry (named by where it will land): unsafe entries (links
// among them) are skipped, the leading "assets_V6" folders dropped, the size capped. It is
// unpacked into `staging` first, so an archive refused part-way (one whose entries lie about
// their sizes) leaves nothing in the shared folder; the files are then moved into `target`.
core::Result<std::vector<fs::path>> extract_bundle(const fs::path& archive, const fs::path& staging,
                                                   const fs::path& target) {
    core::print_line("Opening zip file: " + archive.string());
    core::UnpackOptions options{.limits = core::ArchiveLimits::from_environment(),
                                .unsafe = core::UnsafeEntries::kSkip,
                                .drop_leading_folder = kBundleTopFolder,
                                .wording = bundle_wording};
    options.events.opened = [&](std::uint64_t) {
        core::print_line("Extracting to target directory: " + target.string());
    };
    options.events.unpacking = [&](const fs::path& place) {
        core::print_line("Extracting: " + (target / place.lexically_relative(staging)).string());
    };
    core::Result<std::vector<fs::path>> written = core::unpack_zip_checked(archive, staging, options);
    if (!written) return written;
    // Every folder is checked before the first file moves, so a refusal moves nothing.
    for (const fs::path& file : *written) {
        if (auto made = make_folders_to(target, file.lexically_relative(staging)); !made) return core::fail(made.error());
    }
    std::vector<fs::path> placed;
    for (const fs::path& file : *written) {
        // A file or link already at the place is replaced, never written through.
        const fs::path place = target / file.lexically_relative(staging);
        if (::rename(file.c_str(), place.c_str()) != 0) {
            return core::fail("Failed to write " + place.string() + ": " + core::errno_text(errno));
        }
        placed.push_back(place);
    }
    core::print_line("Extraction complete. Extracted " + std::to_string(placed.size()) + " files");
    return placed;
}

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

core::Result<void> copy_one_file(const fs::path& from, const fs::path& to) {
    if (core::path_present(to)) return core::fail("Path " + quoted(to) + " exists");
    core::Result<std::string> content = core::read_whole_file(from);
    if (!content) return core::fail(from.string() + ": " + content.error());
    core::Result<core::StagedFile> out = core::StagedFile::create(to);
    if (!out) return core::fail(out.error());
    if (auto written = out->write(std::span(reinterpret_cast<const std::uint8_t*>(content->data()), content->size()));
        !written) {
        return written;
    }
    return out->commit();
}

core::Result<void> copy_folder_content(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (!fs::exists(from, ec)) return core::fail("Path " + quoted(from) + " does not exist or you don't have access!");
    if (!fs::is_directory(from, ec)) return core::fail("Path " + quoted(from) + " is not a directory!");
    fs::recursive_directory_iterator it(from, ec);
    if (ec) return core::fail(from.string() + ": " + ec.message());
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return core::fail(ec.message());
        const fs::path relative = it->path().lexically_relative(from);
        const fs::path destination = to / relative;
        if (it->is_directory(ec)) {
            if (auto made = core::create_private_directories(destination); !made) {
                return core::fail(destination.string() + ": " + made.error());
            }
            continue;
        }
        if (auto copied = copy_one_file(it->path(), destination); !copied) return copied;
    }
    if (ec) return core::fail(ec.message());
    return {};
}

}  // namespace

core::Result<std::string> upload_bundle(const fs::path& data_dir, std::string_view bundle_path,
                                        const BundleIndexer& index_folder) {
    core::print_line("Processing uploaded bundle: " + std::string(bundle_path));
    const fs::path destination = data_dir / "user" / "resources" / "imported_bundles";
    if (!core::path_present(destination)) {
        core::print_line("Creating imported bundles directory: " + destination.string());
        if (auto made = core::create_private_directories(destination); !made) {
            core::print_line("Failed to create imported bundles directory: " + made.error());
            return core::fail("Failed to create directory");
        }
    }
    core::print_line("Extracting bundle to: " + destination.string());
    const BundleStaging staging(data_dir);
    core::Result<std::vector<fs::path>> extracted =
        extract_bundle(fs::path(std::string(bundle_path)), staging.root(), destination);
    if (!extracted) {
        core::print_line("Failed to extract bundle: " + extracted.error());
        return core::fail("Failed to extract bundle: " + extracted.error());
    }
    core::print_line("Processing extracted assets");
    if (index_folder) index_folder(destination);
    return std::string("Bundle processed successfully");
}

core::Result<std::string> copy_template_images(const fs::path& data_dir, const fs::path& images_folder) {
    const fs::path user_images = data_dir / "user" / "images";
    if (auto made = core::create_private_directories(user_images); !made) {
        return core::fail("Failed to create user images directory: " + made.error());
    }
    if (auto copied = copy_folder_content(images_folder, user_images); !copied) {
        return core::fail("Failed to copy images folder: " + copied.error());
    }
    return std::string("Images processed successfully");
}

core::Result<std::string> copy_template_images(platform::AppHandle app, const fs::path& images_folder) {
    const core::Result<fs::path> dir = app.data_dir();
    if (!dir) return core::fail("Failed to resolve user data dir");
    return copy_template_images(*dir, images_folder);
}

}  // namespace secure_store
