// The in-process application for command tests (see test_app.h).
#include "kit/test_app.h"

#include <cstdlib>
#include <optional>

namespace testkit {

TestApp::TestApp() : TestApp(app::product_commands()) {}

TestApp::TestApp(std::vector<app::CommandEntry> commands) {
    // Set before the app's threads start: code that reads the environment sees the temp folder.
    if (const char* old = std::getenv("DOZEZAVIV_DATA_DIR")) {
        saved_data_dir_ = old;
        had_data_dir_ = true;
    }
    ::setenv("DOZEZAVIV_DATA_DIR", data_dir().c_str(), 1);
    app::HeadlessAppOptions options;
    options.data_dir = data_dir();
    options.commands = std::move(commands);
    app_ = std::make_unique<app::HeadlessApp>(std::move(options));
}

TestApp::~TestApp() {
    app_.reset();
    if (had_data_dir_) {
        ::setenv("DOZEZAVIV_DATA_DIR", saved_data_dir_.c_str(), 1);
    } else {
        ::unsetenv("DOZEZAVIV_DATA_DIR");
    }
}

core::Result<core::Json> TestApp::invoke(std::string name, core::Json args, const std::string& label) {
    return app_->invoke(std::move(name), std::move(args), label);
}

}  // namespace testkit
