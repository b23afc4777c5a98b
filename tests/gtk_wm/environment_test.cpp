// The main of the GTK shell's tests under a window manager: before any test runs it starts a
// private X server, openbox on it, and a private session bus, and only then starts GTK, which
// learns once whether a window manager runs.
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/process.h"
#include "kit/child.h"
#include "kit/xvfb.h"
#include "platform/gtk/gtk_shell.h"

namespace {

using namespace std::chrono_literals;

class WindowManagerEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::setenv("GDK_BACKEND", "x11", 1);
        xvfb_ = std::make_unique<testkit::Xvfb>();
        core::ProcessSpec openbox;
        openbox.argv = {"openbox", "--sm-disable"};
        openbox.stdout_file = "/dev/null";
        openbox.stderr_file = "/dev/null";
        auto started = core::Child::spawn(openbox);
        ASSERT_TRUE(started.has_value()) << started.error();
        openbox_ = std::make_unique<core::Child>(std::move(*started));
        // Running once it has named itself on the root window.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        bool running = false;
        while (!running && std::chrono::steady_clock::now() < deadline) {
            const auto root = testkit::run_with_deadline({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
            running = root && root->exit_code == 0 && root->out.find("window id") != std::string::npos;
            if (!running) std::this_thread::sleep_for(50ms);  // the pause between two looks
        }
        ASSERT_TRUE(running) << "openbox did not start";
        bus_ = std::make_unique<testkit::SessionBus>();
        const core::Result<void> toolkit = platform::GtkShell::init_toolkit();
        ASSERT_TRUE(toolkit) << toolkit.error();
    }

    void TearDown() override {
        bus_.reset();
        openbox_.reset();
        xvfb_.reset();
    }

private:
    std::unique_ptr<testkit::Xvfb> xvfb_;
    std::unique_ptr<core::Child> openbox_;
    std::unique_ptr<testkit::SessionBus> bus_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new WindowManagerEnvironment);
    return RUN_ALL_TESTS();
}
