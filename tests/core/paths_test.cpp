#include "core/paths.h"

#include <memory>

#include <gtest/gtest.h>

#include "kit/scoped_env.h"

namespace {

// Sets or clears variables for one test; restores them in reverse order afterwards.
class EnvGuard {
public:
    void set(const char* name, const char* value) {
        scopes_.push_back(std::make_unique<testkit::ScopedEnv>(
            name, value ? std::optional<std::string>(value) : std::nullopt));
    }
    ~EnvGuard() {
        while (!scopes_.empty()) scopes_.pop_back();
    }

private:
    std::vector<std::unique_ptr<testkit::ScopedEnv>> scopes_;
};

TEST(Paths, DataDirPrefersOverrideThenXdgThenHome) {
    EnvGuard env;
    env.set("DOZEZAVIV_DATA_DIR", "/tmp/dz-data");
    env.set("XDG_DATA_HOME", "/xdg/data");
    env.set("HOME", "/home/ana");
    EXPECT_EQ(core::paths::data_dir().value(), "/tmp/dz-data");
    env.set("DOZEZAVIV_DATA_DIR", nullptr);
    EXPECT_EQ(core::paths::data_dir().value(), "/xdg/data/app.duzive.Product");
    env.set("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(core::paths::data_dir().value(), "/home/ana/.local/share/app.duzive.Product");
    env.set("XDG_DATA_HOME", nullptr);
    env.set("HOME", nullptr);
    EXPECT_EQ(core::paths::data_dir().error(), "Failed to get app data directory");
}

TEST(Paths, DataDirRefusesARelativeOverride) {
    EnvGuard env;
    env.set("XDG_DATA_HOME", "/xdg/data");
    const struct {
        const char* value;
        const char* error;  // nullptr: accepted as given
    } cases[] = {
        {"data", "DOZEZAVIV_DATA_DIR must be an absolute path"},
        {"./data", "DOZEZAVIV_DATA_DIR must be an absolute path"},
        {"../data", "DOZEZAVIV_DATA_DIR must be an absolute path"},
        {"~/data", "DOZEZAVIV_DATA_DIR must be an absolute path"},
        {"/srv/dz data", nullptr},
    };
    for (const auto& c : cases) {
        env.set("DOZEZAVIV_DATA_DIR", c.value);
        const auto dir = core::paths::data_dir();
        if (c.error == nullptr) {
            EXPECT_EQ(dir.value(), c.value);
        } else {
            ASSERT_FALSE(dir.has_value()) << c.value;
            EXPECT_EQ(dir.error(), c.error) << c.value;
        }
    }
    // Empty counts as not set.
    env.set("DOZEZAVIV_DATA_DIR", "");
    EXPECT_EQ(core::paths::data_dir().value(), "/xdg/data/app.duzive.Product");
}

TEST(Paths, LogFoldersLiveUnderTheStateHome) {
    EnvGuard env;
    env.set("XDG_STATE_HOME", "/xdg/state");
    EXPECT_EQ(core::paths::log_dir().value(), "/xdg/state/app.duzive.Product");
    EXPECT_EQ(core::paths::startup_log_dir().value(), "/xdg/state/app.duzive.Product/logs");
    env.set("XDG_STATE_HOME", nullptr);
    env.set("HOME", "/home/ana");
    EXPECT_EQ(core::paths::startup_log_dir().value(), "/home/ana/.local/state/app.duzive.Product/logs");
    env.set("HOME", nullptr);
    EXPECT_FALSE(core::paths::log_dir().has_value());
}

}  // namespace

namespace {

TEST(Paths, HomeDirIsAnAbsoluteHomeElseThePasswordDatabase) {
    EnvGuard env;
    env.set("HOME", "/home/ana");
    EXPECT_EQ(core::paths::home_dir(), std::filesystem::path("/home/ana"));
    for (const char* unusable : {"relative/home", "", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(unusable ? unusable : "unset");
        env.set("HOME", unusable);
        const std::optional<std::filesystem::path> home = core::paths::home_dir();
        ASSERT_TRUE(home.has_value());  // the test user has an entry with an absolute home folder
        EXPECT_TRUE(home->is_absolute());
        EXPECT_NE(*home, std::filesystem::path("relative/home"));
    }
}

}  // namespace
