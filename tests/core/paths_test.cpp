#include "core/paths.h"

#include <gtest/gtest.h>

#include "kit/temp_dir.h"

namespace {

// Sets or clears variables for one test and restores them afterwards.
class EnvGuard {
public:
    void set(const char* name, const char* value) {
        remember(name);
        if (value) ::setenv(name, value, 1); else ::unsetenv(name);
    }
    ~EnvGuard() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1); else ::unsetenv(it->first.c_str());
        }
    }

private:
    void remember(const char* name) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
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
