// The cloud-synced textbook registry and its three commands.
#include "handlers/memory/sync_registry.h"

#include <mutex>
#include <set>
#include <system_error>

#include "core/atomic_file.h"
#include "core/logging.h"
#include "core/private_files.h"
#include "core/text.h"
#include "core/whole_file.h"
#include "db/rows_memory.h"
#include "db/store.h"
#include "handlers/memory/memory_folders.h"
#include "platform/shell.h"

namespace handlers::memory {

namespace fs = std::filesystem;

namespace {

// Keeps one JSON object of sync records per account, keyed by book id, and lists, stores and
// removes its members. The commands work on the whole file: read_sync_registry loads it, the
// change is made in memory, and write_sync_registry replaces it. Neither helper takes the lock, so
// a command must hold it from before the read until after the write. Queries to the store are
// finished before that lock is taken. Listing also tidies the file, since it drops and merges
// records by the account's subject ids.
constexpr std::string_view kLogTarget = "DozezaViv::memory";

// Moves a damaged registry aside under the first ".bad" name that is free. A hard link (or, where
// the file system has none, a copy) fails when the name is taken, so an older copy is never
// replaced.
void keep_damaged_file(const fs::path& path) {
    // Tries ".bad", then ".bad.1" up to ".bad.999"; the bound ends the search when all of them are
    // taken.
    for (int n = 0; n < 1000; ++n) {
        fs::path copy = path;
        copy += n == 0 ? std::string(".bad") : ".bad." + std::to_string(n);
        std::error_code ec;
        fs::create_hard_link(path, copy, ec);
        // Any error other than a taken name leads to a copy instead. With copy_options::none an
        // existing target is again reported as file_exists, so both ways signal a taken name
        // alike.
        if (ec && ec != std::errc::file_exists) {
            ec.clear();
            fs::copy_file(path, copy, fs::copy_options::none, ec);
        }
        if (!ec) {
            // The original name is dropped only once the content exists under the second name.
            fs::remove(path, ec);
            core::log::warn(kLogTarget, "Kept a damaged sync registry as " + copy.filename().string());
            return;
        }
        // Only a taken name is worth another number; any other error would likely repeat, so the
        // search stops.
        if (ec != std::errc::file_exists) break;
    }
    core::log::warn(kLogTarget, "Could not keep a damaged sync registry aside");
}

// The record's "subject_id" when it is a text.
std::optional<std::string> record_subject_id(const core::Json& record) {
    // Records come from the page or from disk and can be any JSON value. The type is tested first
    // because get<std::string>() throws on a value that is not a text.
    if (!record.is_object()) return std::nullopt;
    const auto found = record.find("subject_id");
    if (found == record.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// A record without a text "subject_id" belongs to no subject, so cloud_synced_list drops it like
// one of a foreign subject.
bool record_in_subjects(const std::set<std::string>& subject_ids, const core::Json& record) {
    const auto subject = record_subject_id(record);
    return subject && subject_ids.contains(*subject);
}

// A record that is no object, an absent member and a member that is not a text all give the same
// message. An empty text passes.
core::Result<std::string> text_member(const core::Json& record, const char* key, std::string_view missing) {
    if (!record.is_object()) return core::fail(std::string(missing));
    const auto found = record.find(key);
    if (found == record.end() || !found->is_string()) return core::fail(std::string(missing));
    return found->get<std::string>();
}

}  // namespace

fs::path sync_registry_path(const fs::path& data_dir, std::string_view account_key) {
    return data_dir / kMemoryFolder / memory_user_key(account_key) / kSyncRegistryName;
}

core::Json read_sync_registry(const fs::path& path, bool keep_damaged) {
    std::error_code ec;
    // Looks at the name itself and not at a link's target, so a dangling link does not count as
    // missing, and a link is not moved aside below.
    const auto status = fs::symlink_status(path, ec);
    if (ec || status.type() == fs::file_type::not_found) return core::Json::object();
    core::Result<std::string> text = core::read_whole_file(path);
    // A file that cannot be read is not known to be damaged, so it stays where it is.
    if (!text) return core::Json::object();
    core::Result<core::Json> parsed = core::is_valid_utf8(*text) ? core::parse_json(*text)
                                                                : core::fail("not UTF-8");
    if (parsed && parsed->is_object()) return std::move(*parsed);
    // Reached when the bytes were read but are no JSON object; "[1]" is valid JSON and still lands
    // here. The caller may write a new registry to this path next, so the old content has to be
    // moved away first.
    if (keep_damaged && status.type() == fs::file_type::regular) keep_damaged_file(path);
    return core::Json::object();
}

core::Result<void> write_sync_registry(const fs::path& path, const core::Json& registry) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return core::fail("Create memory dir failed: " + ec.message());
    // With the replace handler, invalid UTF-8 in a record becomes the replacement character; the
    // default handler would throw.
    const std::string text = registry.dump(2, ' ', false, core::Json::error_handler_t::replace);
    if (auto written = core::write_file_atomic(path, text); !written) {
        return core::fail("Write sync registry failed: " + written.error());
    }
    return {};
}

core::Result<core::Json> cloud_synced_list(platform::AppHandle app, db::PooledConnection conn) {
    const std::string key = memory_account_key(app);
    auto data_dir = memory_data_dir(app);
    if (!data_dir) return core::fail(data_dir.error());
    auto ids = db::list_memory_subject_ids(*conn, key);
    if (!ids) return core::fail("List subjects failed: " + ids.error());
    const std::set<std::string> subject_ids(ids->begin(), ids->end());

    const fs::path path = sync_registry_path(*data_dir, key);
    // Held until the function returns, so no other command can change the file between this read
    // and the write below.
    std::lock_guard lock(core::lock_for_path(path));
    const core::Json stored = read_sync_registry(path, true);
    core::Json registry = core::Json::object();
    bool changed = false;
    // The kept records are copied to a new object in file order, and a single dropped one is
    // enough to require a write.
    for (const auto& [book, record] : stored.items()) {
        if (record_in_subjects(subject_ids, record)) {
            registry[book] = record;
        } else {
            changed = true;
        }
    }
    const fs::path older = *data_dir / kSyncRegistryName;
    // The older file has the same path for every account and so needs a lock of its own. It is
    // taken second and released right after the read, as that file is not written.
    std::unique_lock older_lock(core::lock_for_path(older));
    // Passing false leaves even a damaged older file in place.
    const core::Json legacy = read_sync_registry(older, false);
    older_lock.unlock();
    for (const auto& [book, record] : legacy.items()) {
        // The account's own registry wins for a book in both. With subject s1 owned, stored b1
        // (s1) and b2 (s2), and older b1 (s1) and b3 (s1), the result is b1 and b3: b2 was
        // dropped, the older b1 ignored and b3 appended.
        if (record_in_subjects(subject_ids, record) && !registry.contains(book)) {
            registry[book] = record;
            changed = true;
        }
    }
    // An unchanged registry is not written, so listing does not create a file for an account that
    // has no records.
    if (changed) {
        if (auto written = write_sync_registry(path, registry); !written) return core::fail(written.error());
    }
    core::Json records = core::Json::array();
    for (const auto& [book, record] : registry.items()) records.push_back(record);
    return records;
}

core::Result<void> cloud_synced_set(const core::Json& record, platform::AppHandle app) {
    auto book_id = text_member(record, "book_id", "Sync record is missing book_id");
    if (!book_id) return core::fail(book_id.error());
    auto subject_id = text_member(record, "subject_id", "Sync record is missing subject_id");
    if (!subject_id) return core::fail(subject_id.error());
    const std::string key = memory_account_key(app);
    auto data_dir = memory_data_dir(app);
    if (!data_dir) return core::fail(data_dir.error());
    // The return type is spelled out because it cannot be deduced from core::fail and {}. The
    // connection is used only inside this call, before the file lock is taken.
    auto owned = db::with_connection([&](db::Connection& conn) -> core::Result<void> {
        auto subject = db::load_owned_memory_subject(conn, *subject_id, key);
        if (!subject || !*subject) return core::fail("Subject not found for current user");
        return {};
    });
    if (!owned) return core::fail(owned.error());

    const fs::path path = sync_registry_path(*data_dir, key);
    std::lock_guard lock(core::lock_for_path(path));
    core::Json registry = read_sync_registry(path, true);
    // The record replaces an earlier one as a whole; members present only in the old record are
    // not carried over.
    registry[*book_id] = record;
    return write_sync_registry(path, registry);
}

core::Result<void> cloud_synced_clear(const std::string& book_id, platform::AppHandle app) {
    const std::string key = memory_account_key(app);
    auto data_dir = memory_data_dir(app);
    if (!data_dir) return core::fail(data_dir.error());
    const fs::path path = sync_registry_path(*data_dir, key);
    std::lock_guard lock(core::lock_for_path(path));
    const core::Json registry = read_sync_registry(path, true);
    // This return also guards std::prev below: a registry that contains the book has at least one
    // member, so a last one exists.
    if (!registry.contains(book_id)) return {};
    // The last member takes the removed member's place; the others keep theirs.
    core::Json kept = core::Json::object();
    // Clearing b from a, b, c, d gives a, d, c. Clearing d gives a, b, c, and clearing the only
    // member gives {}.
    const auto last = std::prev(registry.end());
    for (auto it = registry.begin(); it != registry.end(); ++it) {
        // Tested before the key: the last member has either filled the gap already or is itself
        // the one to remove, so it must not be copied here.
        if (it == last) break;
        if (it.key() == book_id) {
            kept[last.key()] = last.value();
        } else {
            // When the book is the last member, this branch copies all the others and the gap is
            // never filled.
            kept[it.key()] = it.value();
        }
    }
    return write_sync_registry(path, kept);
}

}  // namespace handlers::memory
