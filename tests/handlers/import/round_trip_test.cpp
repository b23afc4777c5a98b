// A project exported by export_vrq_project and imported on another machine: into a fresh data
// folder, and into one whose user already has a different image.png. Both are stored and loaded
// as the web interface does it; every reference must name a file that exists and holds the
// exported bytes, and the user's own image.png must be untouched. The independent reader checks
// the container in between.
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "handlers/container/container_python.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"

namespace {

namespace fs = std::filesystem;
using core::Json;

const std::map<std::string, std::string> kSourceFiles = {
    {"user/images/image.png", "exported image bytes"},
    {"user/images/sub/cat.png", "exported cat"},
    {"user/models/robot.gltf", R"({"buffers": [{"uri": "robot.bin"}], "images": [{"uri": "tex/wood.png"}]})"},
    {"user/models/robot.bin", "robot buffer"},
    {"user/models/tex/wood.png", "wood texture"},
    {"user/models/chair.glb", "binary chair"},
};

Json canvas_document() {
    return Json::parse(R"({
        "metadata": {"project_name": "Lesson", "author_name": "Ana", "version": "1"},
        "editor_state": {"store": {
            "asset:img": {"typeName": "asset", "type": "image", "props": {"src": "asset://localhost/user/images/image.png"}},
            "shape:img": {"typeName": "shape", "type": "VrqImage", "props": {"src": "asset://localhost/user/images/image.png"}},
            "shape:cat": {"typeName": "shape", "type": "VrqImage", "props": {"src": "https://asset.localhost/user/images/sub/cat.png"}},
            "shape:robot": {"typeName": "shape", "type": "three-d", "props": {"modelUrl": "user/models/robot.gltf"}},
            "shape:chair": {"typeName": "shape", "type": "three-d", "props": {"modelUrl": "user/models/chair.glb"}},
            "com.tldraw.meta": {"id": "com.tldraw:meta"}
        }}
    })");
}

std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

core::Json must(core::Result<core::Json> answer) {
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : Json(nullptr);
}

// Imports the container into `app`, stores the document as a project and loads it back; answers
// the loaded canvas document.
Json import_store_and_load(testkit::TestApp& app, const fs::path& container) {
    const Json imported = must(app.invoke("import_vrq_project", {{"filePath", container.string()}}));
    const std::string id = imported.value("project_id", "");
    EXPECT_EQ(imported["project_name"], "lesson");
    must(app.invoke("projects", {{"sheet", imported["editor_state"].dump()}, {"name", "Lesson"}, {"projectId", id}}));
    const Json rows = must(app.invoke("get_project_by_id", {{"ids", {id}}}));
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? Json::object() : Json::parse(rows[0]["sheet"].get<std::string>());
}

// The file a loaded reference names, relative to the data folder.
std::string loaded_path(const std::string& reference) {
    constexpr std::string_view kHost = "https://asset.localhost/";
    return reference.starts_with(kHost) ? reference.substr(kHost.size()) : reference;
}

void expect_references_hold_the_exported_files(const Json& sheet, const fs::path& data) {
    const Json& records = sheet["store"];
    ASSERT_TRUE(records.contains("com.tldraw.meta")) << sheet.dump(2);
    EXPECT_EQ(records["com.tldraw.meta"]["id"], "com.tldraw:meta");
    const std::pair<const char*, const char*> images[] = {{"shape:img", "user/images/image.png"},
                                                          {"asset:img", "user/images/image.png"},
                                                          {"shape:cat", "user/images/sub/cat.png"}};
    for (const auto& [record, source] : images) {
        const std::string path = loaded_path(records[record]["props"]["src"]);
        ASSERT_TRUE(fs::is_regular_file(data / path)) << record << " -> " << path;
        EXPECT_EQ(testkit::read_file(data / path), kSourceFiles.at(source)) << record << " -> " << path;
    }
    const std::string robot = records["shape:robot"]["props"]["modelUrl"];
    EXPECT_TRUE(robot.starts_with("user/models/")) << robot;
    EXPECT_EQ(testkit::read_file(data / robot), kSourceFiles.at("user/models/robot.gltf"));
    // The glTF's own relative files lie beside it.
    const fs::path robot_folder = (data / robot).parent_path();
    EXPECT_EQ(testkit::read_file(robot_folder / "robot.bin"), "robot buffer");
    EXPECT_EQ(testkit::read_file(robot_folder / "tex" / "wood.png"), "wood texture");
    const std::string chair = records["shape:chair"]["props"]["modelUrl"];
    EXPECT_EQ(testkit::read_file(data / chair), "binary chair") << chair;
}

TEST(ProjectRoundTrip, AnExportedProjectImportsIntoAFreshFolderAndBesideTheUsersOwnFiles) {
    testkit::TempDir outside;
    const fs::path container = outside.path() / "lesson.vrq";
    {
        testkit::TestApp source;
        for (const auto& [path, content] : kSourceFiles) testkit::write_file(source.data_dir() / path, content);
        const Json reply = must(source.invoke("export_vrq_project", {{"data", canvas_document().dump()},
                                                                     {"outputPath", container.string()}}));
        EXPECT_EQ(reply, "Export completed. Successfully copied 6 assets, 0 failed.");
    }

    // The independent reader: structure and bytes.
    const Json report = testkit::inspect_container(container);
    EXPECT_EQ(report["zip64"], false);
    std::map<std::string, std::string> files;
    for (const auto& entry : report["entries"]) {
        if (entry["dir"] == true) continue;
        ASSERT_TRUE(entry.contains("plain_hex")) << entry.dump();
        files[entry["name"]] = from_hex(entry["plain_hex"]);
    }
    EXPECT_EQ(files["assets/image.png"], "exported image bytes");
    EXPECT_EQ(files["assets/cat.png"], "exported cat");
    EXPECT_EQ(files["assets/models/robot.gltf"], kSourceFiles.at("user/models/robot.gltf"));
    EXPECT_EQ(files["assets/models/robot.bin"], "robot buffer");
    EXPECT_EQ(files["assets/models/tex/wood.png"], "wood texture");
    EXPECT_EQ(files["assets/models/chair.glb"], "binary chair");
    ASSERT_TRUE(files.contains("project.json"));
    EXPECT_EQ(Json::parse(files["project.json"])["metadata"]["author_name"], "Ana");

    {
        testkit::TestApp fresh;
        const Json sheet = import_store_and_load(fresh, container);
        expect_references_hold_the_exported_files(sheet, fresh.data_dir());
        EXPECT_TRUE(fs::is_empty(fresh.data_dir() / "temp_import"));
    }
    {
        testkit::TestApp occupied;
        const fs::path data = occupied.data_dir();
        testkit::write_file(data / "user/images/image.png", "the user's own image.png");
        testkit::write_file(data / "user/models/robot.gltf", R"({"buffers": []})");
        testkit::write_file(data / "user/models/robot.bin", "the user's own robot buffer");
        const Json sheet = import_store_and_load(occupied, container);
        expect_references_hold_the_exported_files(sheet, data);
        EXPECT_EQ(testkit::read_file(data / "user/images/image.png"), "the user's own image.png");
        EXPECT_EQ(testkit::read_file(data / "user/models/robot.gltf"), R"({"buffers": []})");
        EXPECT_EQ(testkit::read_file(data / "user/models/robot.bin"), "the user's own robot buffer");
        // The imported model moved into a folder of its own, with the files it names.
        EXPECT_EQ(sheet["store"]["shape:robot"]["props"]["modelUrl"], "user/models/robot_1/robot.gltf");
    }
}

}  // namespace
