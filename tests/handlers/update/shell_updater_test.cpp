// update_app's road against the loopback files host: the "app_update" events, and the install
// into a real installed root in a temp prefix from a tar.gz signed by minisign.
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/process.h"
#include "core/whole_file.h"
#include "fakes/update_host.h"
#include "handlers/update/install_roads.h"
#include "handlers/update/shell_updater.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"

namespace {

namespace fs = std::filesystem;
namespace update = handlers::update;
using core::Json;
using namespace std::chrono_literals;

class ShellUpdaterTest : public ::testing::Test {
protected:
    testkit::TempDir temp_;
    testkit::MinisignKeys keys_{temp_.path()};
    testkit::FakeUpdateHost host_;
    testkit::ScopedEnv base_{"DOZEZAVIV_UPDATE_BASE_URL", host_.base_url()};
    testkit::ScopedEnv key_{"DOZEZAVIV_UPDATE_PUBLIC_KEY", keys_.public_key()};
    testkit::TestApp app_;
    const fs::path root_ = temp_.path() / "prefix" / "dozezaviv";

    void SetUp() override { make_root(root_, "old"); }

    void make_root(const fs::path& root, const std::string& version) {
        fs::create_directories(root / "bin");
        testkit::write_file(root / update::kInstallMarker, "DozezaViv\n");
        testkit::write_file(root / "version", version);
        testkit::write_file(root / "bin" / "DozezaViv", "#!/bin/sh\n");
        fs::permissions(root / "bin" / "DozezaViv", fs::perms::owner_all);
    }

    // Publishes `version` with a tar.gz of a new root, signed by `signer`, with `notes`.
    void publish(const std::string& version, const std::optional<std::string>& notes, bool good_signature = true) {
        const fs::path staging = temp_.path() / "staging";
        make_root(staging / "DozezaViv", "new");
        const fs::path archive = temp_.path() / "DozezaViv.tar.gz";
        const auto packed = core::run_process(
            core::ProcessSpec{.argv = {"tar", "-czf", archive.string(), "-C", staging.string(), "DozezaViv"}}, 30s);
        ASSERT_TRUE(packed && packed->exit_code == 0);
        std::string signature = keys_.sign(archive);
        if (!good_signature) {
            testkit::TempDir other_dir;
            signature = testkit::MinisignKeys(other_dir.path()).sign(archive);
        }
        host_.put_file("/DozezaViv_" + version + ".tar.gz", core::read_whole_file(archive).value());
        Json manifest = testkit::release_manifest(version, host_.base_url() + "DozezaViv_" + version + ".tar.gz",
                                                  core::base64_encode(signature));
        if (notes) {
            manifest["notes"] = *notes;
        } else {
            manifest.erase("notes");
        }
        host_.put_manifest("latest.json", manifest);
    }

    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (const auto& event : app_.shell().emitted()) {
            if (event.event == "app_update") out.push_back(event.payload.at("message").get<std::string>());
        }
        return out;
    }

    std::string version() { return core::read_whole_file(root_ / "version").value_or(""); }
};

TEST_F(ShellUpdaterTest, RoadReportsThroughAppUpdateAndInstallsOnlyANewerSignedRelease) {
    struct Case {
        std::string version;
        std::optional<std::string> notes;
        bool good_signature;
        std::vector<std::string> messages;
        std::string installed;
    };
    const std::vector<Case> cases = {
        {"1.0.0", "Fixes \"quoted\"\n", true, {"update available: Some(\"Fixes \\\"quoted\\\"\\n\")"}, "old"},
        {"1.0.0", std::nullopt, true, {"update available: None"}, "old"},
        {"99.0.0", "Fixes", false,
         {"update available: Some(\"Fixes\")", "failed to update: The update failed its signature check"}, "old"},
        {"99.0.0", "Fixes", true, {"update available: Some(\"Fixes\")", "update_installed"}, "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version + (c.notes ? *c.notes : "None"));
        publish(c.version, c.notes, c.good_signature);
        app_.shell().clear_emitted();
        update::update_app_road(app_.shell().app(), root_ / "bin" / "DozezaViv");
        EXPECT_EQ(messages(), c.messages);
        EXPECT_EQ(version(), c.installed);
        EXPECT_FALSE(fs::exists(root_.string() + ".backup"));
        EXPECT_FALSE(fs::exists(root_.string() + ".update"));
    }
}

TEST_F(ShellUpdaterTest, CommandAnswersAtOnceAndAFailedCheckIsAnEvent) {
    host_.put_manifest("latest.json", Json{{"no", "version"}});
    const core::Result<Json> reply = app_.invoke("update_app");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, Json("update"));
    const auto event = app_.shell().wait_for_emitted("app_update", 10s);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->payload, (Json{{"message", "failed to update: The release JSON has no version"}}));
}

}  // namespace
