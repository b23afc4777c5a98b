// dozezaviv-store: looks inside the store of a data directory.
//
//   dozezaviv-store [--data-dir D] migrate       apply the pending migrations
//   dozezaviv-store [--data-dir D] status        every migration, applied or pending
//   dozezaviv-store [--data-dir D] schema        the SQL of every table and index
//   dozezaviv-store [--data-dir D] dump TABLE    the rows of one table, one JSON object per line
//
// Without --data-dir the application's own data directory is used.
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/paths.h"
#include "core/private_files.h"
#include "db/migrations.h"
#include "db/query.h"
#include "db/sqlite.h"
#include "db/store.h"

namespace {

// Opens the SQLite store of a data directory and runs one command on it, printing the result on
// standard output and errors on standard error. main settles the directory, checks the argument
// count, opens the connection and hands it to the function for the command, whose return value
// becomes the exit status. Status 1 means the work failed and 2 means the command line was wrong.
constexpr const char* kUsage = "usage: dozezaviv-store [--data-dir D] migrate|status|schema|dump TABLE\n";

// Returns the exit status, so a caller can report and leave in one statement: return fail(...).
int fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

// With create false a missing file is an error, so a mistyped directory is reported and not turned
// into a new, empty store.
core::Result<db::Connection> open_store(const std::filesystem::path& data_dir, bool create) {
    const auto path = db::store_file(data_dir);
    if (create) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        // The error code is tested and not the return value, which is false also when the
        // directory already exists.
        if (ec) return core::fail("Failed to create db directory: " + ec.message());
    } else if (!std::filesystem::exists(path)) {
        return core::fail("No store at " + path.string());
    }
    return db::open_store_connection(path);
}

// The list returned holds the versions applied by this run; it is empty when the store was already
// up to date.
int migrate(db::Connection& conn) {
    auto applied = db::run_pending_migrations(conn);
    if (!applied) return fail(applied.error());
    if (applied->empty()) std::printf("nothing pending\n");
    for (const auto& version : *applied) std::printf("applied %s\n", version.c_str());
    return 0;
}

// Compares two lists by version: the migrations built into the program and those recorded in the
// store. One found in both is applied, one only in the program is pending, one only in the store
// is unknown.
int status(db::Connection& conn) {
    // A file that is not a store (or cannot be read) is an error, not a store with nothing applied.
    auto applied = db::read_applied_migrations(conn);
    if (!applied) return fail(applied.error());
    std::map<std::string, std::string> recorded;
    for (const auto& row : *applied) recorded[row.version] = row.run_on;
    std::set<std::string> known;
    for (const auto& migration : db::embedded_migrations()) {
        const std::string version = db::migration_version(migration.name);
        known.insert(version);
        const auto found = recorded.find(version);
        if (found != recorded.end()) {
            // The name is printed by explicit length, so it need not end in a null byte.
            std::printf("applied  %-20s %s  %.*s\n", found->second.c_str(), version.c_str(),
                        static_cast<int>(migration.name.size()), migration.name.data());
        } else {
            // The empty string fills the 20-character run time column, so pending lines stay
            // aligned with applied ones.
            std::printf("pending  %-20s %s  %.*s\n", "", version.c_str(), static_cast<int>(migration.name.size()),
                        migration.name.data());
        }
    }
    for (const auto& [version, run_on] : recorded) {
        if (!known.contains(version)) std::printf("unknown  %-20s %s\n", run_on.c_str(), version.c_str());
    }
    return 0;
}

int schema(db::Connection& conn) {
    // SQLite keeps a null sql for the indexes it makes itself, for instance for a UNIQUE
    // constraint, so those are left out. Tables sort first, so each index is printed after the
    // table it needs.
    auto stmt = conn.prepare(
        "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL "
        "ORDER BY CASE type WHEN 'table' THEN 0 ELSE 1 END, tbl_name, name");
    if (!stmt) return fail(stmt.error());
    while (true) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        // A step has three outcomes: an error, a row, or false once the rows have run out.
        if (!*row) break;
        std::printf("%s;\n\n", stmt->column_text(0).c_str());
    }
    return 0;
}

int dump(db::Connection& conn, const std::string& table) {
    // The table name comes from the command line: it must name a table before it goes into SQL.
    auto columns = conn.table_columns(table);
    if (!columns) return fail(columns.error());
    // Columns are named one by one, not with *, so that result column i is surely columns[i],
    // which the loop below relies on for its keys.
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < columns->size(); ++i) {
        if (i > 0) sql += ", ";
        sql += db::quote_identifier((*columns)[i]);
    }
    sql += " FROM " + db::quote_identifier(table);
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(stmt.error());
    while (true) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        core::Json object = core::Json::object();
        for (int i = 0; i < stmt->column_count(); ++i) {
            core::Json& value = object[(*columns)[static_cast<std::size_t>(i)]];
            switch (stmt->column_type(i)) {
                case db::ColumnType::Integer: value = stmt->column_int64(i); break;
                case db::ColumnType::Real: value = stmt->column_double(i); break;
                case db::ColumnType::Text: value = stmt->column_text(i); break;
                // Only the size of binary data is shown: a 16-byte value prints as "<16 bytes>".
                case db::ColumnType::Binary: value = fmt::format("<{} bytes>", stmt->column_blob(i).size()); break;
                case db::ColumnType::Null: value = nullptr; break;
            }
        }
        // Stored text may hold invalid UTF-8, on which dump would throw by default; here the bad
        // bytes are replaced. Line breaks inside text are escaped, so a row stays on one line.
        std::printf("%s\n", object.dump(-1, ' ', false, core::Json::error_handler_t::replace).c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    core::use_private_file_modes();  // everything the app writes is private to the user
    std::vector<std::string> args(argv + 1, argv + argc);
    std::filesystem::path data_dir;
    // The option is recognised only in first place. Erasing it with its value leaves the command
    // at args[0] either way.
    if (args.size() >= 2 && args[0] == "--data-dir") {
        data_dir = args[1];
        args.erase(args.begin(), args.begin() + 2);
    } else {
        auto resolved = core::paths::data_dir();
        if (!resolved) return fail(resolved.error());
        data_dir = *resolved;
    }
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string& command = args[0];
    // dump takes exactly one table name, which makes args[1] valid further down; the other
    // commands take nothing.
    if (command == "dump" && args.size() != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (command != "dump" && args.size() != 1) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    // Only migrate may create the store.
    auto conn = open_store(data_dir, command == "migrate");
    if (!conn) return fail(conn.error());
    if (command == "migrate") return migrate(*conn);
    if (command == "status") return status(*conn);
    if (command == "schema") return schema(*conn);
    if (command == "dump") return dump(*conn, args[1]);
    // Reached when the command name matched none of those above.
    std::fputs(kUsage, stderr);
    return 2;
}
