// The main of the GTK shell's tests. Before any test runs it starts a private X server and session
// bus and starts GTK on the main thread, which every test then uses as the shell's UI thread.
// Run as `gtk_tests --second-instance <application id> <documents...>` it is instead a second
// launch of the application: it registers the instance and exits 0 when it handed the documents
// to a running instance, 3 when it found none.
#include <cstdlib>
#include <memory>
#include <string_view>

#include <gtest/gtest.h>

#include "core/runtime.h"
#include "kit/xvfb.h"
#include "platform/gtk/gtk_shell.h"

namespace {

class DesktopEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        // No accessibility bus, and the X11 backend whatever the caller's desktop is.
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::setenv("GDK_BACKEND", "x11", 1);
        xvfb_ = std::make_unique<testkit::Xvfb>();
        bus_ = std::make_unique<testkit::SessionBus>();
        const core::Result<void> started = platform::GtkShell::init_toolkit();
        ASSERT_TRUE(started) << started.error();
    }

    void TearDown() override {
        bus_.reset();
        xvfb_.reset();
    }

private:
    std::unique_ptr<testkit::Xvfb> xvfb_;
    std::unique_ptr<testkit::SessionBus> bus_;
};

int second_instance(int argc, char** argv) {
    if (argc < 3) return 2;
    platform::GtkShellOptions options;
    options.application_id = argv[2];
    std::vector<std::string> documents(argv + 3, argv + argc);
    core::Runtime runtime;
    platform::GtkShell shell(runtime, {}, options);
    return shell.register_instance(documents) ? 3 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "--second-instance") return second_instance(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);
    return RUN_ALL_TESTS();
}
