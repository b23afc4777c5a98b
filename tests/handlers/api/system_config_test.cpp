// System configuration and grids against a fake backend (the placed config.json first, the system
// row's key, JSON re-written compactly, non-JSON answers), and the user data file.
#include "handlers/api/system_config.h"

#include <fstream>

#include "core/atomic_file.h"
#include "db/store.h"
#include "db/tables_accounts.h"
#include "handlers/api/service_settings.h"
#include "kit/fake_backend.h"
#include "secure_store/account_key.h"

namespace {

using testkit::BackendTest;
using testkit::header_of;
using testkit::Reply;

class SystemConfigTest : public BackendTest {
protected:
    void set_system_key(const std::string& key) {
        auto row = secure_store::get_or_create_system_config(app_.headless().app());
        ASSERT_TRUE(row) << row.error();
        row->license_key = key;
        auto conn = db::get_connection();
        ASSERT_TRUE(conn) << conn.error();
        ASSERT_TRUE(db::update_system_all_rows(conn->get(), *row));
    }

    std::string read_file(const std::string& name) {
        return testkit::read_file(app_.data_dir() / name);
    }
};

TEST_F(SystemConfigTest, PlacedConfigFileStandsInForTheBackend) {
    ASSERT_TRUE(core::write_file_atomic(app_.data_dir() / "config.json", std::string_view("abc")));
    const auto answer = app_.invoke("get_system_config_api");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, core::Json("abc"));
    EXPECT_TRUE(backend_.requests().empty());
}

TEST_F(SystemConfigTest, FetchesWithTheSystemRowsKeyAloneAndRewritesJsonCompactly) {
    set_system_key("SYS-KEY");
    backend_.on("GET", "/system", Reply{200, R"({"a" : 1, "b" : [ true ]})"});
    backend_.on("GET", "/grids/aggregated", Reply{500, R"({ "data" : [ ] , "z": null })"});
    const std::pair<const char*, const char*> cases[] = {
        {"get_system_config_api", R"({"a":1,"b":[true]})"},
        {"get_user_grids", R"({"data":[],"z":null})"},  // an error status with JSON is passed on too
    };
    for (const auto& [command, compact] : cases) {
        SCOPED_TRACE(command);
        backend_.clear();
        const auto answer = app_.invoke(command);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, core::Json(compact));
        const testkit::RecordedRequest sent = only_request();
        EXPECT_EQ(sent.method, "GET");
        EXPECT_EQ(header_of(sent, "authorization"), "License SYS-KEY");
        EXPECT_EQ(header_of(sent, "x-app-id"), std::nullopt);
        EXPECT_EQ(header_of(sent, "content-type"), std::nullopt);
        EXPECT_EQ(sent.body, "");
    }
}

TEST_F(SystemConfigTest, AnswersEmptyTextForANonJsonAnswerAndOnlyGridsSaySo) {
    backend_.on("GET", "/system", Reply{200, "<html>down</html>", "text/html"});
    backend_.on("GET", "/grids/aggregated", Reply{200, "<html>down</html>", "text/html"});
    testing::internal::CaptureStdout();
    const auto config = app_.invoke("get_system_config_api");
    const std::string config_out = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    const auto grids = app_.invoke("get_user_grids");
    const std::string grids_out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(config) << config.error();
    ASSERT_TRUE(grids) << grids.error();
    EXPECT_EQ(*config, core::Json(""));
    EXPECT_EQ(*grids, core::Json(""));
    EXPECT_EQ(config_out.find("error: "), std::string::npos) << config_out;
    EXPECT_NE(grids_out.find("error: Invalid JSON"), std::string::npos) << grids_out;
}

TEST_F(SystemConfigTest, TreatsAnAnswerNestedTooDeepAsNotJson) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    backend_.on("GET", "/system", Reply{200, deep});
    backend_.on("GET", "/grids/aggregated", Reply{200, deep});
    EXPECT_EQ(app_.invoke("get_system_config_api"), core::Json(""));
    testing::internal::CaptureStdout();
    EXPECT_EQ(app_.invoke("get_user_grids"), core::Json(""));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("error: Invalid JSON: nested deeper than 512 levels"), std::string::npos) << out;
}

TEST_F(SystemConfigTest, FailsWhenTheBackendCannotBeReached) {
    testkit::ScopedEnv dead(std::string(handlers::api::kBackendUrlVariable),
                            "http://127.0.0.1:" + std::to_string(testkit::closed_port()));
    const auto config = app_.invoke("get_system_config_api");
    ASSERT_FALSE(config);
    EXPECT_TRUE(config.error().starts_with("Failed to fetch system config: ")) << config.error();
    const auto grids = app_.invoke("get_user_grids");
    ASSERT_FALSE(grids);
    EXPECT_TRUE(grids.error().starts_with("Failed to fetch user grids: ")) << grids.error();
}

TEST_F(SystemConfigTest, SavesUserDataAndReadsItBack) {
    const auto before = app_.invoke("get_user_data");
    ASSERT_TRUE(before) << before.error();
    EXPECT_TRUE(before->is_null());

    ASSERT_EQ(app_.invoke("save_user_data", {{"email", "a@x"}, {"fullname", "Ann"}, {"dob", "2001-02-03"}}),
              core::Json("Success"));
    ASSERT_EQ(app_.invoke("save_user_data", {{"email", "b@x"}, {"fullname", "Bea"}, {"phone", nullptr}}),
              core::Json("Success"));
    const auto saved = app_.invoke("get_user_data");
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_EQ(saved->size(), 6u);
    EXPECT_EQ((*saved)["email"], "b@x");  // the second save replaced the first whole
    EXPECT_EQ((*saved)["fullname"], "Bea");
    EXPECT_TRUE((*saved)["dob"].is_null());
    EXPECT_TRUE((*saved)["country"].is_null());
    EXPECT_TRUE((*saved)["phone"].is_null());
    const std::string created = (*saved)["created_at"].get<std::string>();
    EXPECT_TRUE(created.ends_with("+00:00")) << created;
    EXPECT_EQ(created.substr(0, 2), "20");

    const std::string file = read_file("user_config.json");
    EXPECT_TRUE(file.starts_with("{\n  \"email\": \"b@x\",\n  \"fullname\": \"Bea\",\n  \"dob\": null,")) << file;
}

TEST_F(SystemConfigTest, ReportsAUserDataFileThatDoesNotRead) {
    const std::pair<std::string, std::string> cases[] = {
        {"not json", "Failed to parse user config: Invalid JSON"},
        {R"({"email": "a@x"})", "Failed to parse user config: missing field `fullname`"},
        {R"({"email": "a@x", "fullname": "A", "created_at": 5})", "Failed to parse user config: invalid type"},
        {"\xff\xfe", "Failed to read user config: "},
    };
    for (const auto& [content, error] : cases) {
        SCOPED_TRACE(content);
        ASSERT_TRUE(core::write_file_atomic(app_.data_dir() / "user_config.json", content));
        const auto answer = app_.invoke("get_user_data");
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().starts_with(error)) << answer.error();
    }
}

TEST_F(SystemConfigTest, SaveFailsWhenTheFileCannotBeWritten) {
    std::filesystem::create_directory(app_.data_dir() / "user_config.json");
    const auto answer = app_.invoke("save_user_data", {{"email", "a@x"}, {"fullname", "Ann"}});
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("Failed to save user config: ")) << answer.error();
}

}  // namespace
