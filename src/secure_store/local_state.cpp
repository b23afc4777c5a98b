// The signed-in local profile's id.
#include "secure_store/local_state.h"

#include <memory>

#include "db/pool.h"
#include "db/rows_accounts.h"

namespace secure_store {

// Looks the id up over a pooled connection that is held until the query returns; a missing pool
// and a failed checkout give fixed texts, without the cause.
core::Result<std::string> get_logged_in_user_id(platform::AppHandle app) {
    const std::shared_ptr<db::Pool> pool = app.state<db::Pool>();
    if (!pool) return core::fail("Failed to get pool state");
    core::Result<db::PooledConnection> conn = pool->get();
    if (!conn) return core::fail("Couldn't get db connection");
    return db::logged_in_user_id(conn->get());
}

}  // namespace secure_store
