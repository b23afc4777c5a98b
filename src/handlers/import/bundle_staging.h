// The working folder of one bundle import, and the steps every bundle import shares: the bundle
// file is copied into a folder of its own, decrypted with the large-file key and its archive
// unpacked there. Each import gets a fresh folder `<area>/<uuid>/` below the data directory
// (`temp_import/` for templates, `data/` for component and element bundles), removed when the
// import ends however it ends, so no import ever reads a file an earlier bundle left behind and
// two imports never share one.
//
// The archive is outside input: it is unpacked by core::unpack_zip_checked (core/zip_unpack.h),
// which skips entries that would land outside the folder, links and devices, refuses two entries
// naming one place, and caps its size.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace handlers::import {

// The file name of a bundle path from the web interface: its last component, or nothing when it
// has none (empty, ending in "/", ".", "..").
std::optional<std::string> bundle_file_name(std::string_view file_path);

// A fresh folder `<data_dir>/<area>/<uuid>/`, removed with everything in it when the object goes
// away, unless remove() already did.
class BundleStaging {
public:
    // Creates the folder and its missing parents. Fails with the cause.
    static core::Result<BundleStaging> create(const std::filesystem::path& data_dir, std::string_view area);
    BundleStaging(BundleStaging&& other) noexcept;
    BundleStaging& operator=(BundleStaging&&) = delete;
    BundleStaging(const BundleStaging&) = delete;
    BundleStaging& operator=(const BundleStaging&) = delete;
    ~BundleStaging();

    const std::filesystem::path& path() const { return path_; }

    // Removes the folder with everything in it; the cause on failure.
    core::Result<void> remove();

private:
    explicit BundleStaging(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// Copies `file_path` to `<folder>/<file_name>`, the folder made when missing (the source is never
// changed). Fails with the file system's cause.
core::Result<std::filesystem::path> copy_bundle_into(const std::filesystem::path& folder, std::string_view file_path,
                                                     const std::string& file_name);

// Decrypts `source` into `destination` with the large-file key and nonce. Fails with
// "Decoding key failed", "Decoding nonce failed" or the cipher's text.
core::Result<void> decrypt_bundle(const std::filesystem::path& source, const std::filesystem::path& destination);

// Unpacks the archive into `target` within the archive limits of this moment, skipping unsafe
// entries. Fails with unpack_zip_checked's standard text.
core::Result<void> unpack_bundle_archive(const std::filesystem::path& archive, const std::filesystem::path& target);

}  // namespace handlers::import
