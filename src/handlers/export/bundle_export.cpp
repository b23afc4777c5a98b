// Template and component bundle exports: staging in data/, zip, the large-file cipher, and the
// copy into place.
#include "handlers/export/bundle_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "core/crypto.h"
#include "core/logging.h"
#include "core/uuid.h"
#include "db/data_files.h"
#include "handlers/image_tree/folder_scan.h"
#include "platform/file_grants.h"
#include "secure_store/large_file_cipher.h"
#include "core/zip_archive.h"

namespace handlers::exporter {
namespace {

namespace fs = std::filesystem;

std::string reason(int error) { return std::generic_category().message(error); }

// Writes a whole file (created or replaced); answers the system's reason on failure.
core::Result<void> write_text(const fs::path& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return core::fail(reason(errno));
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return core::fail(reason(error));
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) return core::fail(reason(errno));
    return {};
}

struct BundleKey {
    secure_store::LargeFileKey key;
    secure_store::StreamNonce nonce;
};

core::Result<BundleKey> bundle_key() {
    auto key = secure_store::decode_large_file_key();
    if (!key) return core::fail(key.error());
    auto nonce = secure_store::decode_large_file_nonce();
    if (!nonce) return core::fail(nonce.error());
    return BundleKey{*key, *nonce};
}

// Runs `action` when the scope ends.
template <typename F>
struct AtExit {
    F action;
    ~AtExit() { action(); }
};
template <typename F>
AtExit(F) -> AtExit<F>;

std::string lowercase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void log_invalid_image(std::string_view entry) {
    core::print_line("⚠️ Invalid asset path format: " + std::string(entry));
}

// The PDF mode of export: the document is only checked, nothing is written.
std::string check_pdf_export(const std::string& json_data) {
    if (auto scan = image_tree::scan_from_json(json_data); !scan) return "Invalid PDF export data: " + scan.error();
    return "PDF export successful";
}

}  // namespace

std::mutex& bundle_staging_lock() {
    static std::mutex lock;
    return lock;
}

core::Result<fs::path> create_export_data_dir(platform::AppHandle app) {
    const core::Result<platform::DataFolder> data = platform::data_folder(app);
    if (!data) return core::fail(data.error());
    return data->path / "data";
}

core::Result<fs::path> create_resources_assets_dir(const fs::path& root) {
    const fs::path folder = root / "resources" / "assets";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return core::fail("Failed to create resources/assets/ directory: " + error.message());
    return folder;
}

core::Result<void> write_template_data_json(const fs::path& folder, std::string_view text) {
    if (auto written = write_text(folder / "data.json", text); !written) {
        return core::fail("Error writing JSON to file: " + written.error());
    }
    return {};
}

std::optional<fs::path> resolve_bundle_image(const fs::path& data_dir, std::string_view entry) {
    auto resolved = db::resolve_content_path(data_dir, entry);
    if (!resolved) return std::nullopt;
    return *resolved;
}

core::Result<std::uintmax_t> copy_into_place(const fs::path& source, const core::FullPath& full_target) {
    const fs::path& target = full_target.path();
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return core::fail(reason(errno));
    const core::Bytes random = core::random_bytes(6);
    std::string suffix;
    for (const auto b : random) suffix += fmt::format("{:02x}", b);
    const fs::path temp = target.parent_path() / fmt::format(".{}.{}.partial", target.filename().string(), suffix);
    const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return core::fail(reason(error));
    }
    auto failed = [&](int error) -> core::Result<std::uintmax_t> {
        ::close(in);
        ::close(out);
        std::error_code ignored;
        fs::remove(temp, ignored);
        return core::fail(reason(error));
    };
    std::vector<char> buffer(std::size_t{1} << 20);
    std::uintmax_t total = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(errno);
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return failed(errno);
            }
            done += w;
        }
        total += static_cast<std::uintmax_t>(n);
    }
    if (::fsync(out) != 0) return failed(errno);
    ::close(in);
    if (::close(out) != 0) {
        const int error = errno;
        std::error_code ignored;
        fs::remove(temp, ignored);
        return core::fail(reason(error));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int error = errno;
        std::error_code ignored;
        fs::remove(temp, ignored);
        return core::fail(reason(error));
    }
    return total;
}

core::Result<std::string> export_template_bundle(const fs::path& root, const fs::path& assets_dir, const core::FullPath& output,
                                                 std::string_view kind, std::span<const std::uint8_t> key,
                                                 std::span<const std::uint8_t> nonce) {
    // The kind becomes part of a file name in the staging folder.
    if (kind.find('/') != std::string_view::npos || kind.find('\0') != std::string_view::npos) {
        return core::fail("Invalid bundle kind: " + std::string(kind));
    }
    const fs::path archive = root / "assets.zip";
    core::print_line("Zipping assets folder: " + assets_dir.string());
    if (auto zipped = core::zip_directory(assets_dir, archive); !zipped) {
        return core::fail("Failed to zip assets folder: " + zipped.error());
    }
    const fs::path encrypted = root / ("assets." + std::string(kind));
    core::print_line("Encrypting bundle: " + encrypted.string());
    if (auto sealed = secure_store::encrypt_large_file(archive, encrypted, key, nonce); !sealed) {
        return core::fail("Failed to encrypt file: " + sealed.error());
    }
    auto copied = copy_into_place(encrypted, output);
    if (!copied) return core::fail("Failed to copy file to the target path: " + copied.error());
    core::print_line("Export successful - Copied " + std::to_string(*copied) + " bytes");
    return std::string("Export successful");
}

void cleanup_template_export(const fs::path& root, const fs::path& assets_dir) {
    static const std::set<std::string> kStagingFiles = {"assets.zip", "assets.encrypted", "assets.vrq"};
    std::error_code error;
    if (fs::is_directory(root, error)) {
        for (const auto& entry : fs::directory_iterator(root, error)) {
            if (!kStagingFiles.contains(lowercase(entry.path().filename().string()))) continue;
            std::error_code removal;
            fs::remove(entry.path(), removal);
            if (removal) core::print_line("Warning: Failed to remove file " + entry.path().string() + ": " + removal.message());
        }
    }
    if (fs::exists(assets_dir, error)) {
        std::error_code removal;
        fs::remove_all(assets_dir, removal);
        if (removal) core::print_line("Warning: Failed to remove assets directory: " + removal.message());
    }
}

std::string export_template_in(const fs::path& data_dir, const std::string& json_data,
                               const std::vector<std::string>& images, const core::FullPath& path,
                               const std::string& data_type) {
    if (data_type == "pdf") return check_pdf_export(json_data);
    if (auto target = platform::resolve_export_target(data_dir, path); !target) return target.error();
    std::lock_guard lock(bundle_staging_lock());
    auto key = bundle_key();
    if (!key) return key.error();
    const fs::path root = data_dir / "data";
    const fs::path assets_dir = root / "resources" / "assets";
    AtExit cleanup{[&] { cleanup_template_export(root, assets_dir); }};

    if (auto made = create_resources_assets_dir(root); !made) return made.error();
    if (auto written = write_template_data_json(assets_dir, json_data); !written) return written.error();
    const fs::path images_dir = assets_dir / "images";
    std::error_code error;
    fs::create_directories(images_dir, error);
    if (error) return "Failed to create images directory: " + error.message();

    for (const std::string& entry : images) {
        const auto source = resolve_bundle_image(data_dir, entry);
        if (!source) {
            log_invalid_image(entry);
            continue;
        }
        const fs::path given(entry);
        if (given.filename().empty()) return "Failed to extract file name from path";
        if (given.stem().empty()) return "Failed to get file stem";
        if (given.extension().empty()) return "Failed to get extension";
        const std::string name =
            given.stem().string() + "_" + core::uuid_v4() + given.extension().string();
        fs::copy_file(*source, images_dir / name, fs::copy_options::overwrite_existing, error);
        if (error) return "Error copying image " + entry + ": " + error.message();
    }

    auto built = export_template_bundle(root, assets_dir, path, data_type, key->key, key->nonce);
    return built ? *built : built.error();
}

std::string export_custom_in(const fs::path& data_dir, const std::string& data, const std::vector<std::string>& images,
                             const core::FullPath& name) {
    if (auto target = platform::resolve_export_target(data_dir, name); !target) return target.error();
    std::lock_guard lock(bundle_staging_lock());
    auto key = bundle_key();
    if (!key) return key.error();
    core::print_line("export_elements step 1 done");

    const fs::path root = data_dir / "data";
    const fs::path components = root / "components";
    const fs::path archive = root / "components.zip";
    const fs::path encrypted = root / "components.vrq";
    bool succeeded = false;
    // A failed export leaves none of its staging behind.
    AtExit cleanup{[&] {
        if (succeeded) return;
        std::error_code ignored;
        fs::remove_all(components, ignored);
        fs::remove(archive, ignored);
        fs::remove(encrypted, ignored);
    }};

    // Images of earlier component exports must not end up in this bundle.
    std::error_code error;
    fs::remove_all(components, error);
    fs::create_directories(components, error);
    if (error) return "Failed to create the directory";
    if (auto written = write_text(components / "components.json", data); !written) {
        return "Error writing to file: " + written.error();
    }
    core::print_line("export_elements step 2 done");
    const fs::path images_dir = components / "images";
    fs::create_directories(images_dir, error);
    if (error) return "Failed to create the images directory";
    core::print_line("export_elements step 3 done");

    for (const std::string& entry : images) {
        const auto source = resolve_bundle_image(data_dir, entry);
        if (!source) {
            log_invalid_image(entry);
            continue;
        }
        const fs::path file_name = fs::path(entry).filename();
        if (file_name.empty()) return "Failed to extract file name from path";
        fs::copy_file(*source, images_dir / file_name, fs::copy_options::overwrite_existing, error);
        if (error) return "Error copying image: " + error.message();
    }
    core::print_line("export_elements step 4 done");

    if (auto zipped = core::zip_directory(components, archive); !zipped) return "Failed to create zip: " + zipped.error();
    if (auto sealed = secure_store::encrypt_large_file(archive, encrypted, key->key, key->nonce); !sealed) {
        return "Failed to encrypt: " + sealed.error();
    }
    if (auto copied = copy_into_place(encrypted, name); !copied) {
        return "Failed to copy encrypted file to downloads directory: " + copied.error();
    }
    core::print_line("export_elements step 5 done");
    succeeded = true;  // the bundle is in place: from here on the staging stays as it is
    fs::remove(encrypted, error);
    if (error) return "Failed to delete encrypted file";
    core::print_line("export_elements done");
    return "sucess";
}

std::string export_template(platform::AppHandle app, const std::string& json_data, const std::vector<std::string>& images,
                            const std::string& path, const std::string& data_type) {
    if (data_type == "pdf") return check_pdf_export(json_data);
    const core::Result<core::FullPath> target = core::FullPath::make(path);
    if (!target) return target.error();
    const core::Result<platform::DataFolder> folder = platform::data_folder(app);
    if (!folder) return folder.error();
    return export_template_in(folder->path, json_data, images, *target, data_type);
}

std::string export_custom(platform::AppHandle app, const std::string& data, const std::vector<std::string>& images,
                          const std::string& name) {
    const core::Result<core::FullPath> target = core::FullPath::make(name);
    if (!target) return target.error();
    const core::Result<platform::DataFolder> folder = platform::data_folder(app);
    if (!folder) return folder.error();
    return export_custom_in(folder->path, data, images, *target);
}

}  // namespace handlers::exporter
