// Adding a resource file to the bucket list.
#include "handlers/assets/bucketlist_add.h"

#include "db/sqlite.h"
#include "db/store.h"
#include "db/tables_assets.h"

namespace handlers::assets {

core::Result<std::string> add_to_bucketlist(const std::string& path) {
    // An entry without a path names nothing the library could show.
    if (path.empty()) return core::fail("Invalid asset path");
    core::Result<db::PooledConnection> conn = db::get_connection();
    if (!conn) return core::fail("Database error: " + conn.error());
    core::Result<db::Asset> added = db::insert_asset(conn->get(), db::bucketlist_asset_for_path(path));
    if (!added) return core::fail(added.error());
    return std::string("Asset inserted successfully. Rows affected: 1");
}

}  // namespace handlers::assets
