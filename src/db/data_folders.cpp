// Recursive removal of a feature's folders, confined to the feature's folder.
#include "db/data_folders.h"

#include <system_error>

#include "core/uuid.h"
#include "db/data_files.h"

namespace db {

namespace fs = std::filesystem;

core::Result<void> remove_stored_tree_in(const fs::path& data_dir, const fs::path& folder, std::string_view stored) {
    // The unresolved path, so that a symlink standing where the folder should be is removed as a
    // link; the resolved one proves the target lies inside the feature's folder.
    auto resolved = resolve_stored_path_in(data_dir, folder, stored);
    if (!resolved) return core::fail(resolved.error());
    const fs::path given = fs::path(std::string(stored)).is_absolute() ? fs::path(std::string(stored))
                                                                       : data_dir / std::string(stored);
    std::error_code ec;
    const auto status = fs::symlink_status(given, ec);
    if (ec || status.type() == fs::file_type::not_found) return {};
    if (status.type() == fs::file_type::symlink) {
        fs::remove(given, ec);
    } else {
        fs::remove_all(*resolved, ec);
    }
    if (ec && ec != std::errc::no_such_file_or_directory) {
        return core::fail("Failed to remove " + resolved->string() + ": " + ec.message());
    }
    return {};
}

core::Result<std::string> folder_name_for_id(std::string_view id, std::string_view what) {
    if (!core::is_uuid(id)) return core::fail("Invalid " + std::string(what) + ": " + std::string(id));
    return std::string(id);
}

}  // namespace db
