// Leonardo's sign-in window with real WebKit pages: on the configured site the sign-in script
// finds the session page, hands the session over and the window closes with the session stored
// encrypted; the same pages served from another origin hand over nothing.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/machine_identity.h"
#include "fakes/site_fakes.h"
#include "handlers/leonardo/leonardo.h"
#include "kit/scoped_env.h"
#include "main/dispatcher.h"
#include "platform/command_message.h"
#include "platform/gtk/gtk_shell.h"
#include "secure_store/encrypted_json_store.h"
#include "gtk_test_support.h"

namespace {

using gtktest::pump_until;
using gtktest::settle;

struct Sites {
    testkit::FakeLeonardo leonardo_;
    testkit::FakeLeonardo other_;
};

class LeonardoLoginWindowTest : public Sites, public gtktest::ShellTest {
protected:
    // The application's role for the sign-in window, for the site the settings name.
    static platform::GtkShellOptions with_role(const testkit::FakeLeonardo& site) {
        testkit::ScopedEnv address("DOZEZAVIV_LEONARDO_URL", site.base_url());
        platform::GtkShellOptions options = gtktest::app_options();
        options.roles.outside = {handlers::leonardo::leonardo_bridge_role()};
        return options;
    }

    LeonardoLoginWindowTest() : gtktest::ShellTest(with_role(leonardo_)), dispatcher_(app::product_commands(), runtime_) {}

    void SetUp() override {
        core::override_machine_identity(std::string("1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809"));
        shell_.set_command_handler([this](platform::CommandMessage message, platform::Reply reply) {
            dispatcher_.dispatch(std::move(message), std::move(reply));
        });
    }
    void TearDown() override { core::override_machine_identity(std::nullopt); }

    std::filesystem::path data_dir() const { return temp_.path() / "data"; }

    static bool requested(const testkit::FakeLeonardo& site, const std::string& path) {
        for (const auto& request : site.requests()) {
            if (request.path == path) return true;
        }
        return false;
    }

    app::Dispatcher dispatcher_;
};

TEST_F(LeonardoLoginWindowTest, TheSiteHandsOverItsSessionAndAnotherOriginHandsOverNothing) {
    {
        testkit::ScopedEnv address("DOZEZAVIV_LEONARDO_URL", other_.base_url());
        ASSERT_TRUE(handlers::leonardo::open_leonardo_ai(shell_.app()));
    }
    // The script went from the sign-in page to the session page and took the session there.
    ASSERT_TRUE(pump_until([&] { return requested(other_, "/taken"); }));
    ASSERT_TRUE(settle(shell_, {"leonardo-login"}));
    EXPECT_TRUE(shell_.has_window("leonardo-login"));
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "user/resources/model/leo.json.enc"));
    shell_.close("leonardo-login");
    ASSERT_TRUE(pump_until([&] { return !shell_.has_window("leonardo-login"); }));

    {
        testkit::ScopedEnv address("DOZEZAVIV_LEONARDO_URL", leonardo_.base_url());
        ASSERT_TRUE(handlers::leonardo::open_leonardo_ai(shell_.app()));
    }
    ASSERT_TRUE(shell_.has_window("leonardo-login"));
    ASSERT_TRUE(pump_until([&] { return !shell_.has_window("leonardo-login"); }));
    const auto stored = secure_store::load_encrypted_json(data_dir(), "user/resources/model/leo.json");
    ASSERT_TRUE(stored && *stored) << (stored ? "" : stored.error());
    const core::Result<core::Json> session = core::parse_json((*stored)->get<std::string>());
    ASSERT_TRUE(session);
    EXPECT_EQ(*session, testkit::FakeLeonardo::session());
    EXPECT_TRUE(requested(leonardo_, "/auth/login"));
    EXPECT_TRUE(requested(leonardo_, "/"));
}

}  // namespace
