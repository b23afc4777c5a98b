// The bucket-list commands: named lists of `bucket_list` created, listed and deleted, and a glm
// entry added to the asset library's bucket list.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "db/pool.h"
#include "db/rows_projects.h"

namespace handlers::components {

// create_bucket_list (name): the new list, path "user/<id>". Fails with
// "Error saving new bucketlist: <cause>".
core::Result<db::BucketList> create_bucket_list(const std::string& name, db::PooledConnection conn);
// list_bucket_lists: every list. Fails with "Error loading bucket lists: <cause>".
core::Result<std::vector<db::BucketList>> list_bucket_lists(db::PooledConnection conn);
// delete_bucket_list_by_id (bucketListId): "SUCCESS" or "FAILURE"; asset-library entries stay.
core::Result<std::string> delete_bucket_list_by_id(const std::string& bucket_list_id, db::PooledConnection conn);
// add_glm_to_bucketlist (glmid, thumbnail): adds the glm entry to the asset library. "SUCCESS";
// a refused insert rejects with "Failed to add asset: Database error: <cause>".
core::Result<std::string> add_glm_to_bucketlist(const std::string& glm_id, const std::string& thumbnail,
                                                db::PooledConnection conn);

}  // namespace handlers::components
