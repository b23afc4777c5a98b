// Bundle upload and template image copying.
#include "secure_store/bundle_files.h"

#include <system_error>

#include "core/logging.h"
#include "core/private_files.h"
#include "core/whole_file.h"
#include "core/staged_file.h"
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

// Unpacks the archive with a line per entry: unsafe entries (links among them) are skipped, the
// leading "assets_V6" folders dropped, the size capped.
core::Result<std::vector<fs::path>> extract_bundle(const fs::path& archive, const fs::path& target) {
    core::print_line("Opening zip file: " + archive.string());
    core::UnpackOptions options{.limits = core::ArchiveLimits::from_environment(),
                                .unsafe = core::UnsafeEntries::kSkip,
                                .drop_leading_folder = kBundleTopFolder,
                                .wording = bundle_wording};
    options.events.opened = [&](std::uint64_t) {
        core::print_line("Extracting to target directory: " + target.string());
    };
    options.events.unpacking = [](const fs::path& place) { core::print_line("Extracting: " + place.string()); };
    core::Result<std::vector<fs::path>> written = core::unpack_zip_checked(archive, target, options);
    if (written) core::print_line("Extraction complete. Extracted " + std::to_string(written->size()) + " files");
    return written;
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
    core::Result<std::vector<fs::path>> extracted = extract_bundle(fs::path(std::string(bundle_path)), destination);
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
