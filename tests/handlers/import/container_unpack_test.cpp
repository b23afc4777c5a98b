// Unpacking project containers: entries naming one place twice refuse the container before
// anything is written, and the staging folder never holds much more than the cap on disk (sealed
// entries are opened as they are read, never copied sealed first).
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/process.h"
#include "handlers/content_test_support.h"
#include "handlers/import/container_builder.h"
#include "kit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using core::Json;
using import_test::build_container;

Json file_entry(const std::string& name, const std::string& text) { return {{"name", name}, {"text", text}}; }

bool empty_folder(const fs::path& folder) { return !fs::exists(folder) || fs::is_empty(folder); }

class ContainerUnpack : public handlers_test::ContentTest {};

TEST_F(ContainerUnpack, RefusesTwoEntriesNamingOnePlaceBeforeWritingAnything) {
    for (const std::string second : {"assets/a.png", "assets\\a.png", "./assets/a.png", "assets//a.png"}) {
        const fs::path file = app.temp().path() / "twice.vrq";
        build_container(Json::array({file_entry("project.json", "{}"), file_entry("assets/a.png", "first"),
                                     file_entry(second, "second")}),
                        file);
        for (const char* command : {"import_vrq_project", "import_vrq_file"}) {
            EXPECT_EQ(rejection(command, {{"filePath", file.string()}}),
                      "Failed to read zip archive: duplicate entry " + second)
                << command;
        }
        EXPECT_TRUE(empty_folder(app.data_dir() / "temp_import")) << second;
        EXPECT_TRUE(empty_folder(app.data_dir() / "projects")) << second;
    }
}

// The staging folder gets a file system of its own, a tmpfs a quarter larger than the cap,
// mounted in a private mount namespace around dozezaviv-invoke: had the staging ever held much
// more than the cap, that write would have failed with "No space left on device".
TEST(ContainerUnpackOnDisk, StagingNeverHoldsMuchMoreThanTheCap) {
    constexpr std::size_t kCap = 256 * 1024;
    constexpr std::size_t kStagingSpace = kCap + kCap / 4;
    testkit::TempDir temp;
    const fs::path data = temp / "data";
    fs::create_directories(data / "temp_import");
    const std::string big(200 * 1024, 'x');
    Json lied = file_entry("assets/bomb.bin", std::string(4 << 20, 'x'));
    lied["declare"] = 1000;
    const std::vector<std::pair<std::string, Json>> containers = {
        {"fits.vrq", Json::array({file_entry("project.json", "{}"), file_entry("assets/big.bin", big)})},
        {"over.vrq", Json::array({file_entry("project.json", "{}"), file_entry("assets/a.bin", big),
                                  file_entry("assets/b.bin", big)})},
        {"lied.vrq", Json::array({file_entry("project.json", "{}"), lied})},
    };
    std::string calls;
    for (const auto& [name, entries] : containers) {
        build_container(entries, temp / name);
        calls += Json{{"cmd", "import_vrq_project"}, {"args", {{"filePath", (temp / name).string()}}}}.dump() + "\n";
    }

    core::ProcessSpec launch;
    launch.argv = {"unshare",
                   "-rm",
                   "sh",
                   "-c",
                   "mount -t tmpfs -o size=\"$1\" tmpfs \"$2\" && exec \"$3\" --data-dir \"$4\"",
                   "sh",
                   std::to_string(kStagingSpace),
                   (data / "temp_import").string(),
                   DOZEZAVIV_INVOKE_TOOL,
                   data.string()};
    launch.env_set = {{"DOZEZAVIV_IMPORT_MAX_BYTES", std::to_string(kCap)}};
    launch.stdin_data = calls;
    const core::Result<core::ProcessOutput> run = core::run_process(launch, std::chrono::minutes(2));
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(run->exit_code, 0) << run->err;

    std::istringstream replies(run->out);
    std::string line;
    std::vector<Json> answers;
    while (std::getline(replies, line)) answers.push_back(Json::parse(line));
    ASSERT_EQ(answers.size(), 3u) << run->out;
    EXPECT_TRUE(answers[0].contains("ok")) << answers[0].dump();
    const std::string limit = " would unpack beyond the limit of " + std::to_string(kCap) + " bytes";
    EXPECT_EQ(answers[1].value("error", ""), "Failed to read file from archive: assets/b.bin" + limit);
    EXPECT_EQ(answers[2].value("error", ""), "Failed to read file from archive: assets/bomb.bin" + limit);
    EXPECT_TRUE(empty_folder(data / "temp_import"));
}

}  // namespace
