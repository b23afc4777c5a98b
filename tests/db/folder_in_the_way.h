// A regular file where a test's folder must go, so that making the folder, or anything in it,
// fails for every user. Permission bits would not do: root ignores them, and CI runs as root.
#pragma once

#include <filesystem>
#include <fstream>

namespace dbtest {

// Replaces whatever is at `folder` (its files too) with a regular file; its parent is made when missing.
inline void put_file_where_folder_goes(const std::filesystem::path& folder) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder.parent_path());
    std::ofstream(folder) << "a file, not a folder";
}

}  // namespace dbtest
