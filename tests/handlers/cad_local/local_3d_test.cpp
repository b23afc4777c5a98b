// Local photo-to-3D: the runner's progress and failure texts, generation with stall retry and
// cancel, the hardware check, and the picture addresses, through the dispatcher with a scripted
// runner standing in for the private environment's python.
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "handlers/cad_local/runner.h"
#include "handlers/cad_local/runner_files.h"
#include "kit/fake_program.h"
#include "kit/scoped_env.h"
#include "kit/test_app.h"

namespace fs = std::filesystem;
using handlers::cad_local::parse_progress_line;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_program(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    fs::permissions(path, static_cast<fs::perms>(0755));
}

TEST(Local3dRunner, ProgressLinesMapOntoTheRunsShare) {
    struct Case {
        std::string line;
        std::uint32_t start;
        std::optional<std::pair<std::uint32_t, std::string>> expected;
    };
    const std::vector<Case> cases = {
        {"PROGRESS 40 Loading the shape model", 1, std::pair{40u, std::string("Loading the shape model")}},
        {"PROGRESS 40 Loading the shape model", 60, std::pair{76u, std::string("Loading the shape model")}},
        {"PROGRESS 80 Downloading the background remover", 60,
         std::pair{92u, std::string("Downloading the background remover")}},
        {"PROGRESS 250 Done", 1, std::pair{100u, std::string("Done")}},
        {"PROGRESS x Loading", 7, std::pair{7u, std::string("Loading")}},
        {"PROGRESS 30", 1, std::pair{30u, std::string()}},
        {"progress 30 x", 1, std::nullopt},
        {"PROGRESS30 x", 1, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_progress_line(c.line, c.start), c.expected) << c.line;
}

TEST(Local3dRunner, ErrorStreamBarsBecomeProgressAndTheRestIsKept) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string text =
        "Diffusion Sampling:: 40%|████      | 2/5\rVolume Decoding: 100%|██████████| 9/9\r\n"
        "Diffusion Sampling: starting\nVolume Decoding: %|no digit\n   \nsome trace line\nunclosed";
    ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fds[1]);
    std::vector<std::pair<std::uint32_t, std::string>> sent;
    const std::string kept = handlers::cad_local::read_runner_stderr(
        fds[0], 1, 100, [&](std::uint32_t p, const std::string& m) { sent.emplace_back(p, m); });
    EXPECT_EQ(sent, (std::vector<std::pair<std::uint32_t, std::string>>{{40, "Building the shape (40%)"},
                                                                         {80, "Filling in the surface (100%)"}}));
    EXPECT_EQ(kept, "Diffusion Sampling: starting\nVolume Decoding: %|no digit\nsome trace line\nunclosed");
}

TEST(Local3dRunner, FailureTailKeepsTheLastEightMeaningfulLines) {
    std::string collected;
    for (int i = 1; i <= 20; ++i) collected += "line " + std::to_string(i) + "\n 3.1it/s]\n\n";
    EXPECT_EQ(handlers::cad_local::failure_tail(collected),
              "line 13\nline 14\nline 15\nline 16\nline 17\nline 18\nline 19\nline 20");
    EXPECT_EQ(handlers::cad_local::failure_tail("  50%|█| 3.1it/s]\n\n"), "");
}

TEST(Local3dRunner, RequirementsAreTheFixedList) {
    const std::string_view list = handlers::cad_local::runner_requirements();
    EXPECT_EQ(list.size(), 407u);
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 22);
    EXPECT_TRUE(list.ends_with("pygltflib==1.16.5\nfast-simplification\n"));
}

// A generation against a scripted runner in place of venv/bin/python. The runner's behaviour is
// chosen by the file "mode" beside it, one word per attempt.
class Local3dGeneration : public ::testing::Test {
protected:
    void SetUp() override {
        local_ = app_.data_dir() / "3d" / "local";
        fs::create_directories(local_ / "weights");
        std::ofstream(local_ / "weights" / ".ready") << "ok";
        write_program(local_ / "venv" / "bin" / "python", R"(#!/bin/sh
dir=$(dirname "$0")
n=$(cat "$dir/count" 2>/dev/null || echo 0); n=$((n+1)); echo $n > "$dir/count"
echo "$@" > "$dir/args.$n"
mode=$(sed -n "${n}p" "$dir/mode")
out=""; while [ $# -gt 0 ]; do [ "$1" = --out ] && out=$2; shift; done
echo "PROGRESS 40 Loading the shape model"
case "$mode" in
  stall) echo "STALL during load" >&2; exit 75 ;;
  fail) i=1; while [ $i -le 20 ]; do echo "trace $i" >&2; printf ' 3.1it/s]\r' >&2; i=$((i+1)); done; exit 1 ;;
  signal) kill -TERM $$ ;;
  hang) echo $$ > "$dir/pid"; exec sleep 60 ;;
  *) printf 'Diffusion Sampling:: 40%%|████      | 2/5\r' >&2; echo glb > "$out"; echo "PROGRESS 100 Done" ;;
esac
)");
    }
    void modes(const std::string& lines) { std::ofstream(local_ / "venv" / "bin" / "mode") << lines; }
    std::vector<std::pair<std::uint32_t, std::string>> events() {
        std::vector<std::pair<std::uint32_t, std::string>> out;
        for (const auto& e : app_.shell().emitted()) {
            if (e.event == "cad-local-progress") out.emplace_back(e.payload["percent"], e.payload["message"]);
        }
        return out;
    }
    core::Result<core::Json> generate(const std::string& uri = "data:image/png;base64," + core::base64_encode("png")) {
        return app_.invoke("cad_local_generate", {{"imageDataUri", uri}});
    }

    testkit::TestApp app_;
    fs::path local_;
};

TEST_F(Local3dGeneration, ASuccessFilesTheModelUnderGenerated) {
    modes("ok\n");
    const auto answer = generate();
    ASSERT_TRUE(answer) << answer.error();
    const fs::path path = answer->get<std::string>();
    EXPECT_EQ(path.parent_path(), app_.data_dir() / "3d" / "generated");
    EXPECT_TRUE(path.filename().string().ends_with("-local.glb"));
    EXPECT_EQ(path.filename().string().size(), 32 + std::string("-local.glb").size());
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(read_file(local_ / "work" / "in.png"), "png");
    const auto sent = events();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent.front(), (std::pair<std::uint32_t, std::string>{1, "Starting"}));
    EXPECT_NE(std::find(sent.begin(), sent.end(), std::pair<std::uint32_t, std::string>{40, "Building the shape (40%)"}),
              sent.end());
}

TEST_F(Local3dGeneration, AStallRetriesOnceWithGentlerSettings) {
    modes("stall\nok\n");
    const auto answer = generate();
    ASSERT_TRUE(answer) << answer.error();
    const std::string args = read_file(local_ / "venv" / "bin" / "args.2");
    EXPECT_TRUE(args.find("--chunks 2000 --resolution 192") != std::string::npos) << args;
    const auto sent = events();
    const auto stall = std::find(sent.begin(), sent.end(),
                                 std::pair<std::uint32_t, std::string>{
                                     5, "The graphics engine stalled; trying again with gentler settings"});
    ASSERT_NE(stall, sent.end());
    EXPECT_EQ(std::count(stall, sent.end(), std::pair<std::uint32_t, std::string>{40, "Loading the shape model"}), 1);
}

TEST_F(Local3dGeneration, FailuresAnswerTheirTexts) {
    struct Case {
        std::string modes;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"stall\nstall\n",
         "Your computer's graphics memory is too busy right now. Close other heavy apps (or local AI models) and "
         "try again, or use Duzive Cloud."},
        {"fail\n", "Photo to 3D failed:\ntrace 13\ntrace 14\ntrace 15\ntrace 16\ntrace 17\ntrace 18\ntrace 19\ntrace 20"},
        {"signal\nok\n", "Photo to 3D failed"},
    };
    for (const auto& c : cases) {
        fs::remove(local_ / "venv" / "bin" / "count");
        modes(c.modes);
        const auto answer = generate();
        ASSERT_FALSE(answer) << c.modes;
        EXPECT_EQ(answer.error(), c.expected) << c.modes;
    }
    EXPECT_EQ(generate("not base64!").error(), "Bad picture: Invalid base64");
    fs::remove(local_ / "weights" / ".ready");
    EXPECT_EQ(generate().error(), "Local photo-to-3D is not installed yet");
}

TEST_F(Local3dGeneration, APictureWithoutACommaIsDecodedWhole) {
    modes("ok\n");
    ASSERT_TRUE(generate(core::base64_encode("raw")));
    EXPECT_EQ(read_file(local_ / "work" / "in.png"), "raw");
}

TEST_F(Local3dGeneration, CancelKillsTheRunnerAndFreesTheGuard) {
    modes("hang\nok\n");
    EXPECT_EQ(*app_.invoke("cad_local_cancel"), nullptr);
    core::Result<core::Json> answer;
    std::thread running([&] { answer = generate(); });
    const fs::path pid_file = local_ / "venv" / "bin" / "pid";
    ASSERT_TRUE(testkit::poll_until([&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; }));
    int pid = 0;
    std::ifstream(pid_file) >> pid;
    EXPECT_EQ(app_.invoke("cad_local_status")->at("busy"), true);
    EXPECT_EQ(generate().error(), "Local 3D is busy");
    EXPECT_EQ(*app_.invoke("cad_local_cancel"), nullptr);
    running.join();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Cancelled");
    EXPECT_FALSE(testkit::process_exists(pid));
    EXPECT_EQ(app_.invoke("cad_local_status")->at("busy"), false);
}

TEST(Local3dStatus, TheHardwareVerdictFollowsMemoryAndTheGraphicsTool) {
    testkit::TestApp app;
    const fs::path bin = app.temp().path() / "bin";
    fs::create_directories(bin);
    const testkit::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    struct Case {
        std::uint64_t gib;
        bool tool;
        bool supported;
        core::Json reason;
    };
    const std::vector<Case> cases = {
        {8, true, false, "Needs 16 GB of memory; this computer has 8 GB"},
        {32, false, false, "Needs an Apple Silicon Mac or an NVIDIA graphics card"},
        {32, true, true, nullptr},
    };
    for (const auto& c : cases) {
        if (c.tool) write_program(bin / "nvidia-smi", "#!/bin/sh\n[ \"$1\" = -L ] && echo 'GPU 0'\n");
        else fs::remove(bin / "nvidia-smi");
        const testkit::ScopedEnv memory("DOZEZAVIV_LOCAL_3D_MEMORY_BYTES", std::to_string(c.gib << 30));
        const auto status = app.invoke("cad_local_status");
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(*status, (core::Json{{"installed", false}, {"supported", c.supported}, {"reason", c.reason},
                                       {"download_mb", 5600}, {"busy", false}}))
            << c.gib;
    }
    const testkit::ScopedEnv memory("DOZEZAVIV_LOCAL_3D_MEMORY_BYTES", std::to_string(std::uint64_t{8} << 30));
    EXPECT_EQ(app.invoke("cad_local_install").error(), "Needs 16 GB of memory; this computer has 8 GB");
    EXPECT_TRUE(fs::is_directory(app.data_dir() / "3d" / "local"));
}

TEST(Local3dPictures, AddressesFollowThePicturesOrder) {
    testkit::TestApp app;
    const testkit::ScopedEnv base("DOZEZAVIV_IMAGE_PUBLIC_BASE_URL", "https://pics.example/");
    EXPECT_EQ(*app.invoke("upload_images_to_r2", {{"images", core::Json::array()}}), core::Json::array());
    const std::string good = core::base64_encode("png");
    const auto answer = app.invoke("upload_images_to_r2", {{"images", {"data:image/png;base64," + good, good}}});
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ(answer->size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string address = (*answer)[i];
        EXPECT_TRUE(address.starts_with("https://pics.example/3d-generation/")) << address;
        EXPECT_TRUE(address.ends_with("_view_" + std::to_string(i) + ".png")) << address;
    }
    EXPECT_EQ(app.invoke("upload_images_to_r2", {{"images", {good, good, "data:image/jpeg;base64," + good}}}).error(),
              "Failed to decode image 2: Invalid base64");
}

}  // namespace
