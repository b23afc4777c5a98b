#include "db/store_backup.h"

#include <sqlite3.h>

#include "db/sqlite.h"

namespace db {

core::Result<void> backup_store_file(const std::filesystem::path& source, const std::filesystem::path& destination) {
    // Read-write, as a reader of a WAL store may need to set up its shared-memory index; nothing is
    // written through it.
    std::error_code missing;
    if (!std::filesystem::is_regular_file(source, missing)) return core::fail("unable to open database file");
    Result<Connection> from = Connection::open(source);
    if (!from) return core::fail(from.error());
    if (auto waited = from->set_busy_timeout(30000); !waited) return waited;
    std::error_code ignored;
    std::filesystem::remove(destination, ignored);
    Result<Connection> to = Connection::open(destination);
    if (!to) return core::fail(to.error());
    sqlite3_backup* backup = sqlite3_backup_init(to->handle(), "main", from->handle(), "main");
    if (backup == nullptr) return core::fail(to->last_error());
    int status = SQLITE_OK;
    do {
        status = sqlite3_backup_step(backup, -1);
        if (status == SQLITE_BUSY || status == SQLITE_LOCKED) sqlite3_sleep(20);
    } while (status == SQLITE_OK || status == SQLITE_BUSY || status == SQLITE_LOCKED);
    sqlite3_backup_finish(backup);
    if (status != SQLITE_DONE) return core::fail(std::string(sqlite3_errstr(status)));
    return {};
}

}  // namespace db
