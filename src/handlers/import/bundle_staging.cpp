// Bundle staging folders, and copying, decrypting and unpacking a bundle in one.
#include "handlers/import/bundle_staging.h"

#include <system_error>

#include "core/logging.h"
#include "core/uuid.h"
#include "core/zip_unpack.h"
#include "secure_store/large_file_cipher.h"
#include "core/private_files.h"

namespace handlers::import {

namespace fs = std::filesystem;

std::optional<std::string> bundle_file_name(std::string_view file_path) {
    if (file_path.empty() || file_path.back() == '/') return std::nullopt;
    const fs::path name = fs::path(std::string(file_path)).filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name.string();
}

core::Result<BundleStaging> BundleStaging::create(const fs::path& data_dir, std::string_view area) {
    fs::path path = data_dir / std::string(area) / core::uuid_v4();
    if (auto made = core::create_private_directories(path); !made) return core::fail(made.error());
    return BundleStaging(std::move(path));
}

BundleStaging::BundleStaging(BundleStaging&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

BundleStaging::~BundleStaging() {
    if (auto removed = remove(); !removed) {
        core::print_error_line("Failed to remove import folder " + path_.string() + ": " + removed.error());
    }
}

core::Result<void> BundleStaging::remove() {
    if (path_.empty()) return {};
    std::error_code ec;
    fs::remove_all(path_, ec);  // never follows a link: a link in the folder is removed itself
    if (ec) return core::fail(ec.message());
    path_.clear();
    return {};
}

core::Result<fs::path> copy_bundle_into(const fs::path& folder, std::string_view file_path,
                                        const std::string& file_name) {
    if (auto made = core::create_private_directories(folder); !made) return core::fail(made.error());
    const fs::path destination = folder / file_name;
    std::error_code ec;
    fs::copy_file(fs::path(std::string(file_path)), destination, fs::copy_options::overwrite_existing, ec);
    if (ec) return core::fail(ec.message());
    return destination;
}

core::Result<void> decrypt_bundle(const fs::path& source, const fs::path& destination) {
    const core::Result<secure_store::LargeFileKey> key = secure_store::decode_large_file_key();
    if (!key) return core::fail(key.error());
    const core::Result<secure_store::StreamNonce> nonce = secure_store::decode_large_file_nonce();
    if (!nonce) return core::fail(nonce.error());
    return secure_store::decrypt_large_file(source, destination, *key, *nonce);
}

core::Result<void> unpack_bundle_archive(const fs::path& archive, const fs::path& target) {
    core::print_line("Opening zip file: " + archive.string());
    const core::UnpackOptions options{.limits = core::ArchiveLimits::from_environment(),
                                      .unsafe = core::UnsafeEntries::kSkip};
    core::Result<std::vector<fs::path>> files = core::unpack_zip_checked(archive, target, options);
    if (!files) return core::fail(files.error());
    core::print_line("Extraction complete. Extracted " + std::to_string(files->size()) + " files");
    return {};
}

}  // namespace handlers::import
