// Command bodies of bucket lists.
#include "handlers/components/bucket_lists.h"

#include "core/logging.h"
#include "db/sqlite.h"
#include "db/tables_assets.h"
#include "db/tables_projects.h"

namespace handlers::components {

core::Result<db::BucketList> create_bucket_list(const std::string& name, db::PooledConnection conn) {
    return db::create_bucket_list(*conn, name, db::utc_now());
}

core::Result<std::vector<db::BucketList>> list_bucket_lists(db::PooledConnection conn) {
    return db::load_bucket_lists(*conn);
}

core::Result<std::string> delete_bucket_list_by_id(const std::string& bucket_list_id, db::PooledConnection conn) {
    return db::delete_bucket_list(*conn, bucket_list_id);
}

core::Result<std::string> add_glm_to_bucketlist(const std::string& glm_id, const std::string& thumbnail,
                                                db::PooledConnection conn) {
    // A refused insert is reported, not answered as a success: the web interface would otherwise
    // show an entry the library does not hold.
    core::Result<db::Asset> added = db::insert_asset(*conn, db::bucketlist_asset_for_glm(glm_id, thumbnail));
    if (!added) {
        core::log::error("DozezaViv::components", "Failed to add asset: " + added.error());
        return core::fail("Failed to add asset: " + added.error());
    }
    core::print_line("Asset added successfully");
    return std::string(db::kSuccess);
}

}  // namespace handlers::components
