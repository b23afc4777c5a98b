// The connection pool: a queue of idle connections behind a mutex, and a condition variable on
// which callers wait for one to come back.
#include "db/pool.h"

namespace db {

// ---- PooledConnection ----------------------------------------------------------------------------

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
    if (this != &other) {
        give_back();
        pool_ = std::move(other.pool_);
        conn_ = std::move(other.conn_);
    }
    return *this;
}

PooledConnection::~PooledConnection() { give_back(); }

void PooledConnection::give_back() {
    if (pool_ && conn_) pool_->give_back(std::move(conn_));
    conn_.reset();
    // The pool may end here when this was the last reference to it.
    pool_.reset();
}

// ---- Pool ----------------------------------------------------------------------------------------

core::Result<std::shared_ptr<Pool>> Pool::create(std::string path, PoolOptions options) {
    if (options.max_size == 0) return core::fail("the pool needs at least one connection");
    std::shared_ptr<Pool> pool(new Pool(std::move(path), std::move(options)));
    for (std::size_t i = 0; i < pool->options_.max_size; ++i) {
        auto conn = pool->open_connection();
        if (!conn) return core::fail(conn.error());
        pool->idle_.push_back(std::move(*conn));
    }
    return pool;
}

Pool::~Pool() = default;

core::Result<std::unique_ptr<Connection>> Pool::open_connection() const {
    auto conn = Connection::open(path_);
    if (!conn) return core::fail(conn.error());
    if (options_.setup) {
        if (auto set_up = options_.setup(*conn); !set_up) return core::fail(set_up.error());
    }
    return std::make_unique<Connection>(std::move(*conn));
}

core::Result<PooledConnection> Pool::get() { return get(options_.checkout_timeout); }

core::Result<PooledConnection> Pool::get(std::chrono::milliseconds timeout) {
    std::unique_ptr<Connection> conn;
    {
        std::unique_lock lock(mutex_);
        if (!returned_.wait_for(lock, timeout, [this] { return !idle_.empty(); })) {
            return core::fail(std::string(kCheckoutTimedOut));
        }
        conn = std::move(idle_.front());
        idle_.pop_front();
    }
    if (options_.test_on_checkout && !conn->execute_batch("SELECT 1")) {
        // A broken connection is replaced by a fresh one; if that cannot be opened, the slot is
        // lost for this caller but the pool keeps its size for the next (the broken one returns).
        auto fresh = open_connection();
        if (!fresh) {
            give_back(std::move(conn));
            return core::fail(fresh.error());
        }
        conn = std::move(*fresh);
    }
    return PooledConnection(shared_from_this(), std::move(conn));
}

void Pool::give_back(std::unique_ptr<Connection> conn) {
    // A holder that left a transaction open must not pass it on to the next caller.
    if (conn->in_transaction()) (void)conn->execute_batch("ROLLBACK");
    {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(conn));
    }
    returned_.notify_one();
}

std::size_t Pool::idle_count() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

}  // namespace db
