// The in-process application for command tests (see test_app.h).
#include "kit/test_app.h"

namespace testkit {

TestApp::TestApp() : TestApp(app::product_commands()) {}

TestApp::TestApp(std::vector<app::CommandEntry> commands) : TestApp(std::move(commands), std::nullopt) {}

TestApp::TestApp(app::FeatureServices services) : TestApp(app::product_commands(), std::move(services)) {}

TestApp::TestApp(std::vector<app::CommandEntry> commands, std::optional<app::FeatureServices> services) {
    // Set before the app's threads start: code that reads the environment sees the temp folder.
    data_env_.emplace("DOZEZAVIV_DATA_DIR", data_dir().string());
    app::HeadlessAppOptions options;
    options.data_dir = data_dir();
    options.commands = std::move(commands);
    options.services = std::move(services);
    app_ = std::make_unique<app::HeadlessApp>(std::move(options));
}

TestApp::~TestApp() {
    app_.reset();  // before the variable goes back
}

core::Result<core::Json> TestApp::invoke(std::string name, core::Json args, const std::string& label) {
    return app_->invoke(std::move(name), std::move(args), label);
}

}  // namespace testkit
