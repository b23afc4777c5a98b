// Where the memory library keeps its files: the account key the memory commands scope by, the
// account's folder name under "memory", each subject's folder (the older "memory/<subject id>"
// while it exists), and the one way these commands remove a folder or file of a row: confined to
// "memory" and never through a link, so a hostile or damaged row cannot reach anything else.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace platform {
class AppHandle;
}

namespace handlers::memory {

// The folder under the data directory that every memory file lies in.
inline constexpr std::string_view kMemoryFolder = "memory";

// The current account key, or the empty text when none is known. Never fails.
std::string memory_account_key(const platform::AppHandle& app);

// The data directory, or "Failed to resolve app data dir".
core::Result<std::filesystem::path> memory_data_dir(const platform::AppHandle& app);

// The first 8 bytes of the SHA-256 of `text` as 16 lower-case hexadecimal digits: the account's
// folder name and the board model cache key.
std::string short_digest(std::string_view text);

// The account's folder name: "local" when the key is empty after trimming white space, otherwise
// the first 8 bytes of the SHA-256 of the trimmed key as 16 lower-case hexadecimal digits.
std::string memory_user_key(std::string_view account_key);

// The subject's folder relative to the data directory: "memory/<subject id>" when something stands
// there (the older single-account layout), else "memory/<user key>/<subject id>". The id must have
// the form of the ids this system makes ("Invalid subject id: <id>"), so it names one folder.
// Creates nothing.
core::Result<std::string> subject_rel_dir(const std::filesystem::path& data_dir, std::string_view account_key,
                                          std::string_view subject_id);

struct SubjectDir {
    std::filesystem::path absolute;
    std::string relative;
};
// subject_rel_dir, created with its parents under the data directory. Errors: "Failed to resolve
// app data dir", "Failed to create subject dir: <cause>" (an id of another form, or a folder that
// would lie outside "memory" once links are followed, included).
core::Result<SubjectDir> ensure_subject_dir(const platform::AppHandle& app, std::string_view account_key,
                                            std::string_view subject_id);

// Removes what a stored path names (a folder with everything in it, or a file) when it lies
// strictly inside "memory"; an empty path, one outside "memory" or a link out removes nothing. A
// refusal or failure is logged, never answered: the commands that remove files ignore them.
void remove_memory_tree(const std::filesystem::path& data_dir, std::string_view stored_path);

}  // namespace handlers::memory
