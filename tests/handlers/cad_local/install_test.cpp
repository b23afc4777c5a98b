// The local photo-to-3D installer against a files host on loopback and a scripted uv and runner:
// progress of a first and a second run, the uv archive kinds, failures, pins and cancel.
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/local_3d_fakes.h"
#include "kit/fake_program.h"
#include "kit/scoped_env.h"
#include "kit/test_app.h"

namespace fs = std::filesystem;

namespace {

class Local3dInstall : public ::testing::Test {
protected:
    Local3dInstall()
        : host_(scratch_.path()),
          path_("PATH", (bin() / "").string() + ":/usr/bin:/bin"),
          memory_("DOZEZAVIV_LOCAL_3D_MEMORY_BYTES", std::to_string(std::uint64_t{32} << 30)),
          uv_url_("DOZEZAVIV_UV_ARCHIVE_URL", host_.url("/uv.tar.gz")),
          model_url_("DOZEZAVIV_MODEL_CODE_ARCHIVE_URL", host_.url("/model.zip")) {
        fs::create_directories(bin());
        std::ofstream(bin() / "nvidia-smi") << "#!/bin/sh\nexit 0\n";
        fs::permissions(bin() / "nvidia-smi", static_cast<fs::perms>(0755));
        local_ = app_.data_dir() / "3d" / "local";
    }
    fs::path bin() const { return scratch_.path() / "bin"; }
    std::vector<std::uint32_t> percents() {
        std::vector<std::uint32_t> out;
        for (const auto& e : app_.shell().emitted()) {
            if (e.event == "cad-local-progress") out.push_back(e.payload["percent"]);
        }
        return out;
    }
    core::Result<core::Json> install() { return app_.invoke("cad_local_install"); }
    unsigned mode(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }

    testkit::TempDir scratch_;
    testkit::FakeLocal3dHost host_;
    testkit::ScopedEnv path_, memory_, uv_url_, model_url_;
    testkit::TestApp app_;
    fs::path local_;
};

TEST_F(Local3dInstall, AFirstRunBuildsEverythingAndASecondRunOnlyRefreshes) {
    const auto first = install();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, nullptr);
    EXPECT_EQ(percents(), (std::vector<std::uint32_t>{2, 8, 15, 55, 60, 60, 62, 92, 100, 100}));
    const auto& emitted = app_.shell().emitted();
    EXPECT_EQ(emitted[emitted.size() - 3].payload,
              (core::Json{{"message", "Downloading the background remover"}, {"percent", 92}}));
    EXPECT_EQ(emitted.back().payload, (core::Json{{"message", "Ready"}, {"percent", 100}}));
    EXPECT_EQ(mode(local_ / "uv" / "uv"), 0755u);
    EXPECT_FALSE(fs::exists(local_ / "uv.tar.gz"));
    EXPECT_FALSE(fs::exists(local_ / "uv" / "uvx"));
    EXPECT_EQ(mode(local_ / "engine" / "model" / "hy3dgen" / "tool.sh"), 0755u);
    EXPECT_FALSE(fs::exists(local_ / "model.zip"));
    EXPECT_FALSE(fs::exists(local_ / "model-unpack"));
    EXPECT_EQ(fs::file_size(local_ / "engine" / "requirements.txt"), 407u);
    EXPECT_GT(fs::file_size(local_ / "engine" / "engine.py"), 1000u);
    EXPECT_EQ(app_.invoke("cad_local_status")->at("installed"), true);

    app_.shell().clear_emitted();
    ASSERT_TRUE(install());
    EXPECT_EQ(percents(), (std::vector<std::uint32_t>{15, 60, 60, 62, 92, 100, 100}));
    fs::remove(local_ / "engine" / "engine.py");
    EXPECT_EQ(app_.invoke("cad_local_status")->at("installed"), false);
}

TEST_F(Local3dInstall, AZipAddressIsStoredAndReadAsZip) {
    const testkit::ScopedEnv zip("DOZEZAVIV_UV_ARCHIVE_URL", host_.url("/uv.zip"));
    ASSERT_TRUE(install());
    EXPECT_EQ(mode(local_ / "uv" / "uv"), 0755u);
    EXPECT_FALSE(fs::exists(local_ / "uv.zip"));
    EXPECT_EQ(host_.server().requests().front().path, "/uv.zip");
}

TEST_F(Local3dInstall, FailuresAnswerTheirTextsAndLeaveNoMarker) {
    struct Case {
        std::string name, value, expected_start;
        std::string uv_url = {};
    };
    std::string pip_tail = "Package install failed:";
    for (int i = 19; i <= 30; ++i) pip_tail += "\npip line " + std::to_string(i);
    const std::vector<Case> cases = {
        {"FAKE_UV_PIP_FAIL", "1", pip_tail},
        {"DOZEZAVIV_MODEL_CODE_ARCHIVE_URL", host_.url("/missing.zip"), "Download failed: "},
        {"DOZEZAVIV_MODEL_CODE_ARCHIVE_URL", host_.url("/model-escape.zip"), "Unpack failed: "},
        {"DOZEZAVIV_UV_ARCHIVE_SHA256", std::string(64, '0'), "Checksum mismatch: DOZEZAVIV_UV_ARCHIVE_SHA256"},
        {"DOZEZAVIV_UV_ARCHIVE_URL", "http://192.0.2.1/uv.tar.gz",
         "Only https addresses are allowed: DOZEZAVIV_UV_ARCHIVE_URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + "=" + c.value);
        fs::remove_all(app_.data_dir() / "3d");
        const testkit::ScopedEnv setting(c.name, c.value);
        const auto answer = install();
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().starts_with(c.expected_start)) << answer.error();
        if (c.name == "FAKE_UV_PIP_FAIL") {
            EXPECT_EQ(answer.error(), c.expected_start);
        }
        EXPECT_FALSE(fs::exists(local_ / "weights" / ".ready"));
        EXPECT_FALSE(fs::exists(app_.data_dir() / "3d" / "escaped.txt"));
        EXPECT_FALSE(fs::exists(local_ / "escaped.txt"));
    }
    // A pin mismatch stops before anything is unpacked.
    fs::remove_all(app_.data_dir() / "3d");
    const testkit::ScopedEnv pin("DOZEZAVIV_UV_ARCHIVE_SHA256", std::string(64, 'a'));
    ASSERT_FALSE(install());
    EXPECT_FALSE(fs::exists(local_ / "uv"));
}

TEST_F(Local3dInstall, CancellingTheWeightsStepKeepsWhatWasDone) {
    ASSERT_TRUE(install());
    const fs::path hang = local_ / "venv" / "bin" / "hang";
    std::ofstream(hang) << "";
    app_.shell().clear_emitted();
    core::Result<core::Json> answer;
    std::thread running([&] { answer = install(); });
    ASSERT_TRUE(testkit::poll_until([&] { return fs::file_size(hang) > 0; }));
    int pid = 0;
    std::ifstream(hang) >> pid;
    EXPECT_EQ(app_.invoke("cad_local_status")->at("busy"), true);
    EXPECT_EQ(app_.invoke("cad_local_generate", {{"imageDataUri", "AAAA"}}).error(), "Local 3D is busy");
    EXPECT_EQ(*app_.invoke("cad_local_cancel"), nullptr);
    running.join();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Cancelled");
    EXPECT_FALSE(testkit::process_exists(pid));
    fs::remove(hang);
    fs::remove(local_ / "weights" / ".ready");
    app_.shell().clear_emitted();
    ASSERT_TRUE(install());
    EXPECT_EQ(percents(), (std::vector<std::uint32_t>{15, 60, 60, 62, 92, 100, 100}));
}

}  // namespace
