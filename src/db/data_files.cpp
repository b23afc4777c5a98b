// Resolution of stored paths under the data directory, and removal of the files they name.
#include "db/data_files.h"

#include <algorithm>
#include <system_error>

namespace db {
namespace {

namespace fs = std::filesystem;

core::Result<fs::path> refuse(std::string_view stored) {
    return core::fail("Path outside the data directory: " + std::string(stored));
}

// True when `inner` is `outer` followed by at least one more component.
bool strictly_inside(const fs::path& outer, const fs::path& inner) {
    const auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return o == outer.end() && i != inner.end();
}

// The file a stored path names anywhere strictly inside the data directory, symlinks resolved.
// Private: every caller names the folder its kind of file lives in.
core::Result<fs::path> resolve_in_data_dir(const fs::path& data_dir, std::string_view stored) {
    if (stored.empty() || stored.find('\0') != std::string_view::npos) return refuse(stored);
    const fs::path given{std::string(stored)};
    for (const auto& part : given) {
        if (part == "..") return refuse(stored);
    }

    std::error_code ec;
    const fs::path root = fs::weakly_canonical(fs::absolute(data_dir, ec), ec);
    if (ec) return core::fail("Failed to resolve the data directory: " + ec.message());
    const fs::path candidate = given.is_absolute() ? given : root / given;
    // Follows every symlink of the part that exists, so a link that points outside is seen as outside.
    const fs::path real = fs::weakly_canonical(candidate, ec);
    if (ec) return core::fail("Failed to resolve " + std::string(stored) + ": " + ec.message());
    if (!strictly_inside(root, real)) return refuse(stored);
    return real;
}

}  // namespace

core::Result<fs::path> resolve_stored_path_in(const fs::path& data_dir, const fs::path& folder, std::string_view stored) {
    if (folder.empty() || folder.is_absolute()) return refuse(stored);
    for (const auto& part : folder) {
        if (part == "..") return refuse(stored);
    }
    auto real = resolve_in_data_dir(data_dir, stored);
    if (!real) return real;
    std::error_code ec;
    // The folder is taken as named below the resolved data directory, not where a link in its place
    // would lead: a link "user" pointing at "db" must not make the store a user file.
    const fs::path root = (fs::weakly_canonical(fs::absolute(data_dir, ec), ec) / folder).lexically_normal();
    if (ec) return core::fail("Failed to resolve the data directory: " + ec.message());
    if (!strictly_inside(root, *real)) return refuse(stored);
    return real;
}

core::Result<fs::path> resolve_content_path(const fs::path& data_dir, std::string_view stored) {
    for (const std::string_view folder : kContentFolders) {
        if (auto real = resolve_stored_path_in(data_dir, fs::path(folder), stored)) return real;
    }
    return refuse(stored);
}

namespace {

core::Result<void> remove_resolved(const core::Result<fs::path>& path) {
    if (!path) return core::fail(path.error());
    std::error_code ec;
    fs::remove(*path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        return core::fail("Failed to remove " + path->string() + ": " + ec.message());
    }
    return {};
}

}  // namespace

core::Result<void> remove_stored_file_in(const fs::path& data_dir, const fs::path& folder, std::string_view stored) {
    return remove_resolved(resolve_stored_path_in(data_dir, folder, stored));
}

}  // namespace db
