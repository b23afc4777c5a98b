// The memory library's folders and its confined removal.
#include "handlers/memory/memory_folders.h"

#include <cstdio>
#include <system_error>

#include "core/crypto.h"
#include "core/logging.h"
#include "db/data_files.h"
#include "db/data_folders.h"
#include "db/field_text.h"
#include "platform/shell.h"
#include "secure_store/account_key.h"

namespace handlers::memory {

namespace fs = std::filesystem;

namespace {
// Turns an account key and a subject id into a folder under "memory", and removes paths from
// there. subject_rel_dir makes the choice of folder, and ensure_subject_dir creates what it chose.
// Paths are worked out as text relative to the data directory and joined to it only when the disk
// is touched.
constexpr std::string_view kLogTarget = "DozezaViv::memory";
}  // namespace

std::string memory_account_key(const platform::AppHandle& app) {
    core::Result<std::string> key = secure_store::get_current_account_key(app);
    // A failed lookup becomes an empty key, which memory_user_key then maps to "local".
    return key ? std::move(*key) : std::string();
}

core::Result<fs::path> memory_data_dir(const platform::AppHandle& app) {
    core::Result<fs::path> dir = app.data_dir();
    if (!dir) return core::fail("Failed to resolve app data dir");
    return dir;
}

std::string short_digest(std::string_view text) {
    const core::Sha256Digest digest = core::sha256(text);
    std::string out;
    for (std::size_t i = 0; i < 8; ++i) {
        char pair[3];
        // Two digits are forced so that byte 10 gives "0a" and not "a"; the result keeps its fixed
        // length of 16. The buffer holds both digits and the closing null.
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(digest[i]));
        out += pair;
    }
    return out;
}

std::string memory_user_key(std::string_view account_key) {
    const std::string_view trimmed = db::trim_white_space(account_key);
    // The trimmed text is what gets hashed, so "abc" and " abc " share one folder.
    return trimmed.empty() ? std::string("local") : short_digest(trimmed);
}

core::Result<std::string> subject_rel_dir(const fs::path& data_dir, std::string_view account_key,
                                          std::string_view subject_id) {
    auto name = db::folder_name_for_id(subject_id, "subject id");
    if (!name) return core::fail(name.error());
    const std::string older = std::string(kMemoryFolder) + "/" + *name;
    std::error_code ec;
    // Decided anew on each call, so the answer changes once the older folder is gone. The link
    // itself is looked at, not its target: even a dangling link counts as present.
    if (fs::exists(fs::symlink_status(data_dir / older, ec))) return older;
    return std::string(kMemoryFolder) + "/" + memory_user_key(account_key) + "/" + *name;
}

core::Result<SubjectDir> ensure_subject_dir(const platform::AppHandle& app, std::string_view account_key,
                                            std::string_view subject_id) {
    auto data_dir = memory_data_dir(app);
    if (!data_dir) return core::fail(data_dir.error());
    auto relative = subject_rel_dir(*data_dir, account_key, subject_id);
    if (!relative) return core::fail("Failed to create subject dir: " + relative.error());
    // Checked before it is made: a link on the way must not carry the folder out of "memory".
    if (auto inside = db::resolve_stored_path_in(*data_dir, kMemoryFolder, *relative); !inside) {
        return core::fail("Failed to create subject dir: " + inside.error());
    }
    const fs::path absolute = *data_dir / *relative;
    std::error_code ec;
    fs::create_directories(absolute, ec);
    // The error code is tested and not the return value, since create_directories also returns
    // false when the folder already exists.
    if (ec) return core::fail("Failed to create subject dir: " + ec.message());
    return SubjectDir{absolute, std::move(*relative)};
}

void remove_memory_tree(const fs::path& data_dir, std::string_view stored_path) {
    if (auto removed = db::remove_stored_tree_in(data_dir, kMemoryFolder, stored_path); !removed) {
        core::log::warn(kLogTarget, "Left a memory path in place: " + removed.error());
    }
}

}  // namespace handlers::memory
