// What the content-command tests share: a TestApp on a migrated temp store, a second plain
// connection to the same store file to look at rows and to inject failures with triggers, and a
// short way to call a command and take its value.
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "db/sqlite.h"
#include "db/store.h"
#include "kit/test_app.h"

namespace handlers_test {

class ContentTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = db::Connection::open(db::store_file(app.data_dir()));
        ASSERT_TRUE(opened) << opened.error();
        store.emplace(std::move(*opened));
        ASSERT_TRUE(store->set_busy_timeout(30000));
    }

    // The resolved value of a call; a rejection fails the test and answers null.
    core::Json call(const std::string& name, core::Json args = core::Json::object()) {
        core::Result<core::Json> answer = app.invoke(name, std::move(args));
        EXPECT_TRUE(answer) << name << ": " << answer.error();
        return answer ? *answer : core::Json(nullptr);
    }
    // The rejection text of a call; a resolved call fails the test.
    std::string rejection(const std::string& name, core::Json args = core::Json::object()) {
        core::Result<core::Json> answer = app.invoke(name, std::move(args));
        EXPECT_FALSE(answer) << name << " resolved with " << (answer ? answer->dump() : "");
        return answer ? std::string() : answer.error();
    }

    void exec(const std::string& sql) {
        auto done = store->execute_batch(sql);
        ASSERT_TRUE(done) << sql << ": " << done.error();
    }
    // The single text (or NULL as "<null>") a query answers.
    std::string text_of(const std::string& sql) {
        auto statement = store->prepare(sql);
        EXPECT_TRUE(statement) << statement.error();
        if (!statement) return {};
        auto row = statement->step();
        EXPECT_TRUE(row && *row) << sql;
        if (!row || !*row) return {};
        return statement->is_null(0) ? "<null>" : statement->column_text(0);
    }
    std::int64_t count_of(const std::string& table) { return std::stoll(text_of("SELECT COUNT(*) FROM " + table)); }
    // Every later `kind` (INSERT, UPDATE, DELETE) on `table` fails with "injected failure".
    void fail_every(const std::string& kind, const std::string& table) {
        exec("CREATE TRIGGER inject_" + kind + "_" + table + " BEFORE " + kind + " ON " + table +
             " BEGIN SELECT RAISE(ABORT, 'injected failure'); END;");
    }

    testkit::TestApp app;
    std::optional<db::Connection> store;
};

}  // namespace handlers_test
