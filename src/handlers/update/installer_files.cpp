/*
 * Walks a folder tree and lists the update packages in it with the preferred one first. The
 * recursive walk filters by name and prints each file it meets; its result is then sorted by
 * package kind and file name. Callers that want a single package take the front of the list. An
 * empty list is a success, and only a failure to read the starting folder is reported as an error.
 * Nothing is kept between calls.
 */
#include "handlers/update/installer_files.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/logging.h"

namespace handlers::update {
namespace {

namespace fs = std::filesystem;

void say(const std::string& text) { core::print_line(text); }

struct PackageKind {
    std::string_view ending;
    std::string_view line;
};
// Tested in this order.
constexpr std::array<PackageKind, 4> kKinds = {{
    {".squashfs", "Found DozezaViv DMG file: "},
    {".deb", "Found DozezaViv PKG installer: "},
    {".tar.gz", "Found DozezaViv tar.gz archive: "},
    {".zip", "Found DozezaViv zip archive: "},
}};

core::Result<std::vector<fs::path>> collect(const fs::path& folder) {
    say("Looking for all files in directory: " + folder.string());
    std::error_code ec;
    fs::directory_iterator entries(folder, ec);
    if (ec) return core::fail(ec.message());
    std::vector<fs::path> found;
    for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
        if (ec) return core::fail(ec.message());
        const fs::path path = entries->path();
        const std::string name = path.filename().string();
        say("Found file: " + name);
        std::error_code kind;
        const fs::file_status status = entries->status(kind);
        if (fs::is_regular_file(status)) {
            if (name.find("DozezaViv") == std::string::npos) continue;
            for (const PackageKind& package : kKinds) {
                if (name.ends_with(package.ending)) {
                    say(std::string(package.line) + name);
                    found.push_back(path);
                    break;
                }
            }
        } else if (fs::is_directory(status)) {
            // Each subfolder is walked the same way, and one that cannot be read adds nothing
            // instead of failing the whole search.
            const core::Result<std::vector<fs::path>> inner = collect(path);
            if (inner && !inner->empty()) {
                say("Found installer files in subdirectory: " + path.string());
                found.insert(found.end(), inner->begin(), inner->end());
            }
        }
    }
    return found;
}

}  // namespace

int installer_rank(const fs::path& path) {
    const std::string extension = path.extension().string();
    if (extension == ".squashfs") return 0;
    if (extension == ".deb") return 1;
    // The extension of "a.tar.gz" is ".gz"; the walk has already dropped names that end in ".gz"
    // without ".tar".
    if (extension == ".gz") return 2;
    if (extension == ".zip") return 3;
    return 4;
}

core::Result<std::vector<fs::path>> find_installer_files(const fs::path& folder) {
    core::Result<std::vector<fs::path>> found = collect(folder);
    if (!found) return found;
    // The kind outweighs the name, so a ".squashfs" comes before any ".deb". Files of equal rank
    // and name from different folders keep the order in which the walk met them.
    std::stable_sort(found->begin(), found->end(), [](const fs::path& a, const fs::path& b) {
        const int ra = installer_rank(a);
        const int rb = installer_rank(b);
        if (ra != rb) return ra < rb;
        return a.filename().string() > b.filename().string();
    });
    if (found->empty()) {
        say("No installer files found in this directory.");
    } else {
        say("Total installer files found: " + std::to_string(found->size()));
        say("Selected installer file: " + found->front().string());
    }
    return found;
}

}  // namespace handlers::update
