// The runner script under the system's python3, with stub modules standing in for the model
// libraries and a scale that shortens the watchdog's budgets.
#include <fstream>

#include <gtest/gtest.h>

#include "core/process.h"
#include "handlers/cad_local/runner_files.h"
#include "kit/temp_dir.h"

namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

class Local3dRunnerScript : public ::testing::Test {
protected:
    void SetUp() override {
        write(dir() / "engine" / "engine.py", handlers::cad_local::runner_script());
        write(dir() / "stubs" / "torch.py", R"(
class _Available:
    @staticmethod
    def is_available():
        return False
class backends:
    mps = _Available()
cuda = _Available()
class Generator:
    def __init__(self, device=None):
        pass
    def manual_seed(self, seed):
        return self
)");
        write(dir() / "stubs" / "PIL" / "__init__.py", "");
        write(dir() / "stubs" / "PIL" / "Image.py", R"(
class _Picture:
    def convert(self, mode):
        return self
    def thumbnail(self, size):
        pass
def open(path):
    import builtins
    builtins.open(path, "rb").close()
    return _Picture()
)");
        write(dir() / "stubs" / "huggingface_hub.py", R"(
def hf_hub_download(repo, name):
    return name
)");
        write(dir() / "engine" / "model" / "hy3dgen" / "__init__.py", "");
        write(dir() / "engine" / "model" / "hy3dgen" / "rembg.py", R"(
class BackgroundRemover:
    def __call__(self, picture):
        return picture
)");
        write(dir() / "engine" / "model" / "hy3dgen" / "shapegen.py", R"(
import os, sys, time
class _Mesh:
    def __init__(self, faces):
        self.faces = [0] * faces
    def simplify_quadric_decimation(self, face_count):
        return _Mesh(face_count)
    def export(self, path):
        open(path, "w").write("glb")
class Hunyuan3DDiTFlowMatchingPipeline:
    @classmethod
    def from_pretrained(cls, repo, subfolder, use_safetensors, device):
        time.sleep(float(os.environ.get("STUB_LOAD_SLEEP", "0")))
        return cls()
    def __call__(self, **options):
        end = time.monotonic() + float(os.environ.get("STUB_BAR_SECONDS", "0"))
        while time.monotonic() < end:
            sys.stderr.write("Diffusion Sampling:: 40%|####  | 2/5 [00:01<00:01, 1.5it/s]\r")
            time.sleep(0.05)
        return [_Mesh(int(os.environ.get("STUB_FACES", "1000")))]
)");
        write(dir() / "in.png", "png");
    }
    fs::path dir() const { return temp_.path(); }
    core::ProcessOutput run(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
        core::ProcessSpec spec;
        spec.argv = {"/usr/bin/python3", (dir() / "engine" / "engine.py").string()};
        spec.argv.insert(spec.argv.end(), args.begin(), args.end());
        spec.env_set = {{"PYTHONPATH", (dir() / "stubs").string()}, {"PYTHONUNBUFFERED", "1"},
                        {"DOZEZAVIV_RUNNER_BUDGET_SCALE", "0.005"}};
        spec.env_set.insert(spec.env_set.end(), env.begin(), env.end());
        auto out = core::run_process(spec, std::chrono::seconds(60));
        EXPECT_TRUE(out) << out.error();
        return out ? *out : core::ProcessOutput{};
    }
    std::vector<std::string> generate_args(std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"--image", (dir() / "in.png").string(), "--out",
                                         (dir() / "out.glb").string(), "--weights", (dir() / "w").string()};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    testkit::TempDir temp_;
};

TEST_F(Local3dRunnerScript, PrefetchReportsItsFourSteps) {
    const auto out = run({"--prefetch", "--weights", (dir() / "w").string()});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.out,
              "PROGRESS 2 Loading libraries\nPROGRESS 5 Downloading the shape model (about 4 GB)\n"
              "PROGRESS 80 Downloading the background remover\nPROGRESS 100 Ready\n");
    EXPECT_TRUE(fs::is_directory(dir() / "w"));
}

TEST_F(Local3dRunnerScript, AMissingOutputIsABadCommandLine) {
    const auto out = run({"--image", "x.png", "--weights", (dir() / "w").string()});
    EXPECT_EQ(out.exit_code, 2);
    EXPECT_NE(out.err.find("--image and --out are required"), std::string::npos) << out.err;
}

TEST_F(Local3dRunnerScript, ASilentLoadStallsWhileBarsKeepASlowStageAlive) {
    const auto stalled = run(generate_args(), {{"STUB_LOAD_SLEEP", "5"}});
    EXPECT_EQ(stalled.exit_code, 75);
    EXPECT_TRUE(stalled.err.ends_with("STALL during load\n")) << stalled.err;

    const auto alive = run(generate_args({"--device", "cuda"}), {{"STUB_BAR_SECONDS", "3"}});
    EXPECT_EQ(alive.exit_code, 0) << alive.err;
    EXPECT_TRUE(alive.out.ends_with("PROGRESS 100 Done\n")) << alive.out;
    EXPECT_TRUE(fs::is_regular_file(dir() / "out.glb"));
}

TEST_F(Local3dRunnerScript, TheMeshIsTidiedOnlyAboveTheFaceLimit) {
    struct Case {
        std::vector<std::string> more;
        bool tidied;
    };
    const std::vector<Case> cases = {{{}, true}, {{"--faces", "0"}, false}, {{"--faces", "400000"}, false}};
    for (const auto& c : cases) {
        const auto out = run(generate_args(c.more), {{"STUB_FACES", "300000"}});
        EXPECT_EQ(out.exit_code, 0) << out.err;
        EXPECT_EQ(out.out.find("PROGRESS 85 Tidying the mesh\n") != std::string::npos, c.tidied) << out.out;
        EXPECT_NE(out.out.find("PROGRESS 30 Building the shape on the processor (several minutes)\n"),
                  std::string::npos);
        EXPECT_NE(out.err.find("device cpu"), std::string::npos);
    }
}

}  // namespace
