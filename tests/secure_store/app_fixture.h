// A headless application over a real, migrated temp store: the start-up pool registered as the
// shell's managed db::Pool and the process-wide pool filled, as start-up does, with the machine
// pinned as in MachineTest.
#pragma once

#include <memory>
#include <optional>

#include "core/runtime.h"
#include "db/pool.h"
#include "db/store.h"
#include "machine_fixture.h"
#include "platform/headless_shell.h"

namespace secure_store_test {

class AppTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        shell_.emplace(runtime_, platform::PathOptions{data_dir(), std::nullopt});
        auto pool = db::open_startup_store(data_dir(), [](std::string_view) {});
        ASSERT_TRUE(pool) << pool.error();
        pool_ = *pool;
        shell_->states().manage<db::Pool>(pool_);
        db::StoreOptions options;
        const std::filesystem::path dir = data_dir();
        options.data_dir = [dir] { return core::Result<std::filesystem::path>(dir); };
        ASSERT_TRUE(db::init_database(options));
    }
    void TearDown() override {
        db::clear_process_pool();
        shell_.reset();
        MachineTest::TearDown();
    }

    platform::AppHandle app() { return shell_->app(); }
    db::Connection& conn() {
        checkout_ = std::make_unique<db::PooledConnection>(db::get_connection().value());
        return checkout_->get();
    }

    core::Runtime runtime_;
    std::optional<platform::HeadlessShell> shell_;
    std::shared_ptr<db::Pool> pool_;
    std::unique_ptr<db::PooledConnection> checkout_;
};

}  // namespace secure_store_test
