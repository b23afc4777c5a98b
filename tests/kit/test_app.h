// TestApp: the application as every command test drives it, in process and without a window —
// a runtime, the headless shell with its start-up windows, the dispatcher, and a fresh data
// directory in a temp folder (DOZEZAVIV_DATA_DIR points there while the TestApp lives).
//
//   testkit::TestApp app;
//   core::Result<core::Json> dir = app.invoke("get_app_data_dir");
//
// Tests of argument reading build their own table: TestApp(std::vector<app::CommandEntry>). The
// features are wired with app::headless_services() (a save dialog that cancels, a recording
// revealer); TestApp(app::FeatureServices) wires others.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/result.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "main/dispatcher.h"
#include "main/headless_app.h"

namespace testkit {

class TestApp {
public:
    // The product's command table.
    TestApp();
    explicit TestApp(std::vector<app::CommandEntry> commands);
    // The product's command table, with the features wired with `services` instead of
    // app::headless_services().
    explicit TestApp(app::FeatureServices services);
    ~TestApp();
    TestApp(const TestApp&) = delete;
    TestApp& operator=(const TestApp&) = delete;

    // Calls `name` as the page of window `label` would and blocks until the reply: the resolved
    // value, or the rejection text.
    core::Result<core::Json> invoke(std::string name, core::Json args = core::Json::object(),
                                    const std::string& label = "main");

    app::HeadlessApp& headless() { return *app_; }
    platform::HeadlessShell& shell() { return app_->shell(); }
    core::Runtime& runtime() { return app_->runtime(); }
    std::filesystem::path data_dir() const { return temp_.path() / "data"; }
    const TempDir& temp() const { return temp_; }

private:
    TestApp(std::vector<app::CommandEntry> commands, std::optional<app::FeatureServices> services);

    TempDir temp_;
    std::optional<ScopedEnv> data_env_;
    // Owns the store too: HeadlessApp opens and migrates it under data_dir().
    std::unique_ptr<app::HeadlessApp> app_;
};

}  // namespace testkit
