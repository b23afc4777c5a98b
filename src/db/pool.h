// A pool of connections to one store file. All connections are opened when the pool is built, each
// set up by the pool's per-connection hook; a caller checks one out, waiting up to the checkout
// time-out for a free one, and the handle gives it back to the pool it came from when dropped.
// Handles share ownership of their pool, so a pool that nobody else holds any more lives until its
// last handle comes back, and its connections close with it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/result.h"
#include "db/sqlite.h"

namespace db {

// Run on every connection the pool opens, before it is first handed out.
using ConnectionSetup = std::function<core::Result<void>(Connection&)>;

struct PoolOptions {
    std::size_t max_size = 10;
    std::chrono::milliseconds checkout_timeout{30000};
    // Before handing a connection out, run "SELECT 1" on it and replace it when that fails.
    bool test_on_checkout = true;
    ConnectionSetup setup;
};

// The cause given when no connection came free within the checkout time-out.
inline constexpr std::string_view kCheckoutTimedOut = "timed out waiting for connection";

class Pool;

// A checked-out connection; returns to its pool when destroyed.
class PooledConnection {
public:
    PooledConnection(PooledConnection&&) noexcept = default;
    PooledConnection& operator=(PooledConnection&& other) noexcept;
    PooledConnection(const PooledConnection&) = delete;
    PooledConnection& operator=(const PooledConnection&) = delete;
    ~PooledConnection();

    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return conn_.get(); }
    Connection& get() const { return *conn_; }
    // The pool this connection returns to.
    const std::shared_ptr<Pool>& pool() const { return pool_; }

private:
    friend class Pool;
    PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn)
        : pool_(std::move(pool)), conn_(std::move(conn)) {}
    void give_back();

    std::shared_ptr<Pool> pool_;
    std::unique_ptr<Connection> conn_;
};

class Pool : public std::enable_shared_from_this<Pool> {
public:
    // Opens options.max_size connections to `path` and runs the setup on each; the first failure
    // fails the build with SQLite's message (or the setup's).
    static core::Result<std::shared_ptr<Pool>> create(std::string path, PoolOptions options);

    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // A free connection, waiting up to the checkout time-out; after it, fails with
    // "timed out waiting for connection".
    core::Result<PooledConnection> get();
    core::Result<PooledConnection> get(std::chrono::milliseconds timeout);

    // The store file, as given.
    const std::string& path() const { return path_; }
    std::size_t max_size() const { return options_.max_size; }
    std::chrono::milliseconds checkout_timeout() const { return options_.checkout_timeout; }
    std::size_t idle_count() const;

private:
    Pool(std::string path, PoolOptions options) : path_(std::move(path)), options_(std::move(options)) {}
    core::Result<std::unique_ptr<Connection>> open_connection() const;
    void give_back(std::unique_ptr<Connection> conn);
    friend class PooledConnection;

    std::string path_;
    PoolOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable returned_;
    std::deque<std::unique_ptr<Connection>> idle_;
};

}  // namespace db
