// File grants and the confinement of the file commands' paths (see file_grants.h).
#include "platform/file_grants.h"

#include <array>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace platform {

namespace fs = std::filesystem;

namespace {

// Two opposite decisions rest on one containment test over whole path components: commands must
// land strictly inside the data directory, exports must stay out of it except below its temp
// folder. Commands have a second route, the set of granted paths, which is matched on normalised
// text without looking at the disk. That set is the only shared state here, and its mutex is held
// for each read and write.
constexpr std::array<std::string_view, 3> kPartMarks = {".part", "_part", "-part"};

// With "out.csv" granted, "out.csv.part2" in the same folder leaves ".part2" and matches, while
// "out.csv2" leaves "2" and does not.
bool is_part_sibling(const fs::path& granted, const fs::path& candidate) {
    if (granted.parent_path() != candidate.parent_path()) return false;
    const std::string granted_name = granted.filename().string();
    const std::string name = candidate.filename().string();
    if (granted_name.empty() || !name.starts_with(granted_name)) return false;
    const std::string_view rest = std::string_view(name).substr(granted_name.size());
    for (const std::string_view mark : kPartMarks) {
        if (rest.starts_with(mark)) return true;
    }
    return false;
}

// Comparing components rather than characters keeps /data/app2 from counting as inside /data/app.
// A folder lies inside itself here, so callers that need strict containment also test for
// inequality.
bool lies_inside(const fs::path& folder, const fs::path& path) {
    auto f = folder.begin();
    auto p = path.begin();
    for (; f != folder.end(); ++f, ++p) {
        if (f->empty() && std::next(f) == folder.end()) break;  // a trailing separator
        if (p == path.end() || *f != *p) return false;
    }
    return true;
}

}  // namespace

void FileGrants::grant(const fs::path& path) {
    const std::lock_guard lock(mutex_);
    granted_.insert(path.lexically_normal());
}

bool FileGrants::allows(const fs::path& path) const {
    const fs::path normal = path.lexically_normal();
    const std::lock_guard lock(mutex_);
    if (granted_.contains(normal)) return true;
    for (const fs::path& granted : granted_) {
        if (is_part_sibling(granted, normal)) return true;
    }
    return false;
}

core::Result<fs::path> resolve_command_path(const fs::path& data_dir, const FileGrants* grants, std::string_view path) {
    const core::Result<core::FullPath> full = core::FullPath::make(path);
    if (!full) return core::fail(full.error());
    const fs::path& given = full->path();
    for (const fs::path& part : given) {
        if (part == "..") return core::fail(fmt::format("Path must not contain '..': {}", path));
    }
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(given, error);
    if (!error) {
        std::error_code data_error;
        const fs::path data = fs::weakly_canonical(data_dir, data_error);
        if (!data_error && lies_inside(data, resolved) && resolved != data) return resolved;
    }
    // A path that could not be resolved also gets this far, so a grant works even when the data
    // directory cannot be resolved. The unresolved path is asked for because grant() stores its
    // paths without following links.
    if (grants != nullptr && grants->allows(given)) return given.lexically_normal();
    return core::fail(fmt::format("Access denied: {} is outside the app data directory", path));
}

core::Result<fs::path> resolve_export_target(const fs::path& data_dir, const core::FullPath& target) {
    const fs::path& given = target.path();
    const auto refuse = [&given] {
        return core::fail(fmt::format("Access denied: {} is inside the app data directory", given.string()));
    };
    std::error_code error;
    const fs::path data = fs::weakly_canonical(fs::absolute(data_dir, error), error);
    // Without a resolved data directory nothing shows that the target lies outside it, so the
    // export is refused.
    if (error) return refuse();
    const fs::path resolved = fs::weakly_canonical(given, error);
    if (error) return core::fail(fmt::format("Failed to resolve {}: {}", given.string(), error.message()));
    if (!lies_inside(data, resolved)) return given;
    // A name is needed below the temp folder: neither the folder itself nor "temp/" is a file.
    const fs::path temp = data / kTempFolderName;
    if (resolved.has_filename() && lies_inside(temp, resolved) && resolved != temp) return given;
    return refuse();
}

}  // namespace platform
