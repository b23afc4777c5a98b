// Importing project containers made by an independent writer: where each file lands, how the
// canvas document comes back, that the user's own files in the shared folders are never replaced,
// and that hostile containers put nothing outside the staging folder and leave no staging behind.
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include "core/uuid.h"
#include "handlers/content_test_support.h"
#include "handlers/import/container_builder.h"
#include "handlers/import/container_unpack.h"
#include "handlers/import/import_name.h"
#include "kit/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using core::Json;
using import_test::build_container;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A canvas document as an export writes it: references into the container, the namespace prefix
// of containers.
Json exported_document() {
    return Json::parse(R"({
        "metadata": {"project_name": "Trip", "version": "1"},
        "editor_state": {
            "store": {
                "document:document": {"typeName": "document", "meta": {"app.duzive.kind": "x"}},
                "app.duzive.shape:img": {"typeName": "shape", "type": "VrqImage",
                    "props": {"src": "asset://localhost/assets/image.png", "baseUrl": "assets/image.png"}},
                "shape:cat": {"typeName": "shape", "type": "image", "props": {"src": "asset://localhost/assets/photos/cat.png"}},
                "shape:chair": {"typeName": "shape", "type": "three-d", "props": {"modelUrl": "assets/models/chair.glb"}},
                "shape:keys": {"typeName": "shape", "type": "VrqImage", "props": {"src": "../../.ssh/id_rsa"}},
                "asset:1": {"typeName": "asset", "type": "image", "props": {"src": "asset://localhost/assets/image.png"}}
            },
            "schema": {"sequences": {"app.duzive.store": 4}}
        }
    })");
}

Json file_entry(const std::string& name, const std::string& text) { return {{"name", name}, {"text", text}}; }
Json dir_entry(const std::string& name) { return {{"name", name}, {"dir", true}}; }

Json standard_entries() {
    return Json::array({file_entry("project.json", exported_document().dump(2)), dir_entry("assets/"),
                        file_entry("assets/image.png", "imported image"), dir_entry("assets/photos/"),
                        file_entry("assets/photos/cat.png", "imported cat"), dir_entry("assets/models/"),
                        file_entry("assets/models/chair.glb", "imported chair"),
                        file_entry("assets/imported_bundles/b/bundle.png", "bundle")});
}

class ProjectImport : public handlers_test::ContentTest {
protected:
    fs::path data() const { return app.data_dir(); }
    fs::path images() const { return data() / "user" / "images"; }
    fs::path models() const { return data() / "user" / "models"; }
    fs::path container(const Json& entries, const std::string& file_name = "Trip.vrq") {
        const fs::path path = app.temp().path() / file_name;
        build_container(entries, path);
        return path;
    }
    void write(const fs::path& path, const std::string& content) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    // No import left a staging folder behind.
    void expect_no_staging() {
        const fs::path staging = data() / "temp_import";
        if (!fs::exists(staging)) return;
        EXPECT_TRUE(fs::is_empty(staging)) << fs::begin(fs::directory_iterator(staging))->path();
    }
    // A failed import leaves no project folder behind either.
    void expect_no_project_folders() {
        const fs::path projects = data() / "projects";
        if (!fs::exists(projects)) return;
        EXPECT_TRUE(fs::is_empty(projects)) << fs::begin(fs::directory_iterator(projects))->path();
    }
    // Every regular file and link below the data directory and beside it, as relative texts.
    std::vector<std::string> everything_below(const fs::path& root) {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_symlink() || entry.is_regular_file()) found.push_back(entry.path().lexically_relative(root).string());
        }
        return found;
    }
};

TEST_F(ProjectImport, ImportPlacesFilesRemapsReferencesAndRestoresTheNamespace) {
    const Json reply = call("import_vrq_project", {{"filePath", container(standard_entries()).string()}});
    ASSERT_TRUE(reply.is_object()) << reply;
    const std::string id = reply["project_id"];
    EXPECT_TRUE(core::is_uuid(id));
    EXPECT_EQ(reply["project_name"], "Trip");
    std::vector<std::string> keys;
    for (const auto& [key, value] : reply.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"metadata", "editor_state", "project_id", "project_name"}));

    const fs::path assets = data() / "projects" / id / "assets";
    EXPECT_EQ(read_text(assets / "image.png"), "imported image");
    EXPECT_EQ(read_text(assets / "photos" / "cat.png"), "imported cat");
    EXPECT_EQ(read_text(assets / "imported_bundles" / "b" / "bundle.png"), "bundle");
    EXPECT_EQ(read_text(models() / "chair.glb"), "imported chair");
    EXPECT_FALSE(fs::exists(assets / "models" / "chair.glb"));
    EXPECT_EQ(read_text(images() / "image.png"), "imported image");
    EXPECT_EQ(read_text(images() / "cat.png"), "imported cat");
    EXPECT_FALSE(fs::exists(images() / "chair.glb"));
    EXPECT_FALSE(fs::exists(images() / "bundle.png"));
    EXPECT_TRUE(fs::is_directory(data() / "user" / "resources" / "assets" / "3D"));

    const Json& records = reply["editor_state"]["store"];
    const std::string project_url = "https://asset.localhost/projects/" + id + "/assets/";
    ASSERT_TRUE(records.contains("com.tldraw.shape:img")) << records.dump(2);
    EXPECT_FALSE(records.contains("app.duzive.shape:img"));
    EXPECT_EQ(records["com.tldraw.shape:img"]["props"]["src"], project_url + "image.png");
    EXPECT_EQ(records["com.tldraw.shape:img"]["props"]["baseUrl"], project_url + "image.png");
    EXPECT_EQ(records["shape:cat"]["props"]["src"], project_url + "photos/cat.png");
    EXPECT_EQ(records["shape:chair"]["props"]["modelUrl"], "user/models/chair.glb");
    EXPECT_EQ(records["shape:keys"]["props"]["src"], "../../.ssh/id_rsa");  // matches nothing: left alone
    EXPECT_EQ(records["asset:1"]["props"]["src"], project_url + "image.png");
    // Keys are restored only for members holding objects.
    EXPECT_EQ(records["document:document"]["meta"]["app.duzive.kind"], "x");
    EXPECT_EQ(reply["editor_state"]["schema"]["sequences"]["app.duzive.store"], 4);
    EXPECT_EQ(reply["metadata"]["project_name"], "Trip");
    expect_no_staging();
}

TEST_F(ProjectImport, TheUsersOwnFilesOfTheSameNameAreNeverReplaced) {
    write(images() / "image.png", "the user's own image");
    write(models() / "chair.glb", "the user's own chair");
    write(images() / "cat.png", "imported cat");  // identical: reused
    const fs::path file = container(standard_entries());

    const Json first = call("import_vrq_project", {{"filePath", file.string()}});
    EXPECT_EQ(read_text(images() / "image.png"), "the user's own image");
    EXPECT_EQ(read_text(models() / "chair.glb"), "the user's own chair");
    EXPECT_EQ(read_text(images() / "image_1.png"), "imported image");
    EXPECT_EQ(read_text(models() / "chair_1.glb"), "imported chair");
    EXPECT_FALSE(fs::exists(images() / "cat_1.png"));
    EXPECT_EQ(first["editor_state"]["store"]["shape:chair"]["props"]["modelUrl"], "user/models/chair_1.glb");
    const std::string id = first["project_id"];
    // The project's own copy takes the name of its copy in user/images, and the document follows.
    EXPECT_EQ(read_text(data() / "projects" / id / "assets" / "image_1.png"), "imported image");
    EXPECT_FALSE(fs::exists(data() / "projects" / id / "assets" / "image.png"));
    EXPECT_EQ(first["editor_state"]["store"]["com.tldraw.shape:img"]["props"]["src"],
              "https://asset.localhost/projects/" + id + "/assets/image_1.png");
    EXPECT_EQ(first["editor_state"]["store"]["com.tldraw.shape:img"]["props"]["baseUrl"],
              "https://asset.localhost/projects/" + id + "/assets/image_1.png");
    EXPECT_EQ(first["editor_state"]["store"]["asset:1"]["props"]["src"],
              "https://asset.localhost/projects/" + id + "/assets/image_1.png");
    EXPECT_EQ(first["editor_state"]["store"]["shape:cat"]["props"]["src"],
              "https://asset.localhost/projects/" + id + "/assets/photos/cat.png");

    // The same container again: new project id and folder, the imported copies reused.
    const Json second = call("import_vrq_project", {{"filePath", file.string()}});
    EXPECT_NE(second["project_id"], first["project_id"]);
    EXPECT_TRUE(fs::exists(data() / "projects" / second["project_id"].get<std::string>() / "assets" / "image_1.png"));
    EXPECT_FALSE(fs::exists(models() / "chair_2.glb"));
    EXPECT_FALSE(fs::exists(images() / "image_2.png"));
    EXPECT_EQ(second["editor_state"]["store"]["shape:chair"]["props"]["modelUrl"], "user/models/chair_1.glb");
}

TEST_F(ProjectImport, TheTextImportReadsProjectFolderFirstAndAnswersCompactText) {
    Json document = exported_document();
    document["editor_state"]["store"]["shape:house"] = {{"type", "three-d"}, {"props", {{"modelUrl", "assets/3D/house.glb"}}}};
    document["editor_state"]["store"]["shape:only"] = {{"type", "image"}, {"props", {{"src", "assets/only.png"}}}};
    const Json entries = Json::array({file_entry("project.json", R"({"editor_state": {"store": {}}, "which": "top"})"),
                                      file_entry("project/project.json", document.dump()),
                                      file_entry("project/assets/3D/house.glb", "house"),
                                      file_entry("project/assets/models/chair.glb", "chair"),
                                      file_entry("project/assets/image.png", "from project/assets"),
                                      file_entry("assets/image.png", "from assets"),
                                      file_entry("assets/only.png", "only in assets")});
    const fs::path file = container(entries);

    const Json text = call("import_vrq_file", {{"filePath", file.string()}});
    ASSERT_TRUE(text.is_string()) << text;
    const std::string compact = text;
    EXPECT_EQ(compact.find('\n'), std::string::npos);
    const Json reply = Json::parse(compact);
    const std::string id = reply["project_id"];
    const fs::path assets = data() / "projects" / id / "assets";
    EXPECT_EQ(read_text(assets / "3D" / "house.glb"), "house");  // no "3D" rule here
    EXPECT_EQ(read_text(models() / "chair.glb"), "chair");
    EXPECT_EQ(read_text(assets / "image.png"), "from project/assets");  // copied once, from project/assets
    EXPECT_EQ(read_text(assets / "only.png"), "only in assets");
    EXPECT_FALSE(fs::exists(images() / "image.png"));
    EXPECT_EQ(reply["project_name"], "Trip");
    const Json& records = reply["editor_state"]["store"];
    EXPECT_EQ(records["com.tldraw.shape:img"]["props"]["src"], "https://asset.localhost/projects/" + id + "/assets/image.png");
    EXPECT_EQ(records["shape:only"]["props"]["src"], "https://asset.localhost/projects/" + id + "/assets/only.png");
    EXPECT_EQ(records["shape:chair"]["props"]["modelUrl"], "user/models/chair.glb");

    // The value import takes the other document.
    const Json value = call("import_vrq_project", {{"filePath", file.string()}});
    EXPECT_EQ(value["which"], "top");
    expect_no_staging();
}

TEST_F(ProjectImport, DocumentsWithoutEditorStateOrAssetsComeBackWithTheirIdentity) {
    const Json plain = call("import_vrq_project",
                            {{"filePath", container(Json::array({file_entry("project/project.json", R"({"metadata": {}})")}),
                                                    "My Project (2).vrq")
                                              .string()}});
    EXPECT_EQ(plain["editor_state"], nullptr);
    EXPECT_EQ(plain["project_name"], "My_Project__2_");
    EXPECT_TRUE(core::is_uuid(plain["project_id"].get<std::string>()));
    EXPECT_FALSE(fs::exists(data() / "projects" / plain["project_id"].get<std::string>()));

    // Without an assets folder the value import leaves references alone; the text import still
    // points a name found in user/images there.
    write(images() / "here.png", "here");
    const std::string doc = R"({"editor_state": {"store": {"s": {"type": "image", "props": {"src": "assets/here.png"}}}}})";
    const fs::path file = container(Json::array({file_entry("project.json", doc)}), "null.vrq");
    const Json value = call("import_vrq_project", {{"filePath", file.string()}});
    EXPECT_EQ(value["editor_state"]["store"]["s"]["props"]["src"], "assets/here.png");
    const Json text = Json::parse(call("import_vrq_file", {{"filePath", file.string()}}).get<std::string>());
    EXPECT_EQ(text["editor_state"]["store"]["s"]["props"]["src"], "https://asset.localhost/user/images/here.png");
    EXPECT_TRUE(fs::is_directory(data() / "projects" / text["project_id"].get<std::string>() / "assets"));
    EXPECT_EQ(call("import_vrq_project", {{"filePath", container(Json::array({file_entry("project.json", "null")}), "n.vrq").string()}})
                  ["editor_state"],
              nullptr);
}

TEST_F(ProjectImport, HostileEntriesAreSkippedAndNothingLandsOutsideTheStagingFolder) {
    Json entries = standard_entries();
    for (const char* name : {"../outside.png", "../../outside2.png", "/tmp/absolute.png", "assets/../../escape.png",
                             "..\\..\\win.png", "C:/drive.png", "assets/./../../dots.png"}) {
        entries.push_back(file_entry(name, "hostile"));
    }
    entries.push_back({{"name", "assets/link.png"}, {"symlink", "/etc/passwd"}});
    entries.push_back({{"name", "assets/up"}, {"symlink", "../../.."}});
    entries.push_back(file_entry("assets/up/inside-up.png", "hostile"));
    const fs::path file = container(entries);

    const Json reply = call("import_vrq_project", {{"filePath", file.string()}});
    ASSERT_TRUE(reply.is_object());
    const std::string id = reply["project_id"];
    for (const std::string& found : everything_below(app.temp().path())) {
        EXPECT_EQ(found.find("outside"), std::string::npos) << found;
        EXPECT_EQ(found.find("escape"), std::string::npos) << found;
        EXPECT_EQ(found.find("win.png"), std::string::npos) << found;
        EXPECT_EQ(found.find("drive"), std::string::npos) << found;
        EXPECT_EQ(found.find("dots"), std::string::npos) << found;
        EXPECT_EQ(found.find("link.png"), std::string::npos) << found;
    }
    for (const auto& entry : fs::recursive_directory_iterator(data())) EXPECT_FALSE(entry.is_symlink()) << entry.path();
    // The plain folder "up" became a folder of the project, holding its file.
    EXPECT_EQ(read_text(data() / "projects" / id / "assets" / "up" / "inside-up.png"), "hostile");
    expect_no_staging();
}

TEST_F(ProjectImport, BrokenOrOversizedContainersFailAndLeaveNoStaging) {
    struct Case {
        const char* what;
        Json entries;
        const char* error_start;
        bool capped = false;  // with the unpacked size capped at 4096 bytes
    };
    const std::string big(5000, 'x');
    const Case cases[] = {
        {"tampered tag", Json::array({file_entry("project.json", "{}"), {{"name", "assets/a.png"}, {"text", "a"}, {"tamper", true}}}),
         "Failed to decrypt file: Failed to decrypt (VRQ2): "},
        {"plain entry", Json::array({{{"name", "project.json"}, {"text", "{}"}, {"plain", true}}}),
         "Failed to decrypt file: Failed to decrypt (legacy): "},
        {"2 GB declared", Json::array({file_entry("project.json", "{}"), {{"name", "assets/big.bin"}, {"text", "small"}, {"declare", 2147483648u}}}),
         "Failed to read file from archive: assets/big.bin would unpack beyond the limit of "},
        {"beyond the cap", Json::array({file_entry("project.json", "{}"), file_entry("assets/bomb.bin", big)}),
         "Failed to read file from archive: assets/bomb.bin would unpack beyond the limit of 4096 bytes", true},
        {"no document", Json::array({file_entry("assets/a.png", "a")}), "Could not find project.json in the archive"},
        {"array document", Json::array({file_entry("project.json", "[1, 2]")}),
         "Failed to parse project data: the project document is not a JSON object"},
        {"deep document", Json::array({file_entry("project.json", std::string(100000, '[') + std::string(100000, ']'))}),
         "Failed to parse project data: "},
        {"broken document", Json::array({file_entry("project.json", "{\"editor_state\": ")}), "Failed to parse project data: "},
    };
    for (const Case& c : cases) {
        std::optional<testkit::ScopedEnv> cap;
        if (c.capped) cap.emplace("DOZEZAVIV_IMPORT_MAX_BYTES", "4096");
        const fs::path file = container(c.entries, "case.vrq");
        for (const char* command : {"import_vrq_project", "import_vrq_file", "handle_vrq_file_open"}) {
            const std::string error = rejection(command, {{"filePath", file.string()}});
            EXPECT_TRUE(error.starts_with(c.error_start)) << c.what << " / " << command << ": " << error;
        }
        expect_no_staging();
        expect_no_project_folders();
    }
    EXPECT_TRUE(rejection("import_vrq_project", {{"filePath", (app.temp().path() / "missing.vrq").string()}})
                    .starts_with("Failed to open file: "));
    write(app.temp().path() / "text.vrq", "not a zip archive at all");
    EXPECT_TRUE(rejection("import_vrq_file", {{"filePath", (app.temp().path() / "text.vrq").string()}})
                    .starts_with("Failed to read zip archive: "));
    EXPECT_EQ(rejection("import_vrq_project", {{"filePath", (app.temp().path() / "dir/").string()}}), "Failed to extract file name");
    fs::create_directories(app.temp().path() / "folder.vrq");
    EXPECT_EQ(rejection("import_vrq_project", {{"filePath", (app.temp().path() / "folder.vrq").string()}}),
              "Failed to open file: not a regular file");
    ASSERT_EQ(::mkfifo((app.temp().path() / "pipe.vrq").c_str(), 0600), 0);
    EXPECT_EQ(rejection("import_vrq_file", {{"filePath", (app.temp().path() / "pipe.vrq").string()}}),
              "Failed to open file: not a regular file");
    expect_no_staging();
    expect_no_project_folders();
}

TEST_F(ProjectImport, AGltfModelMovesIntoAFolderOfItsOwnWhenOneOfItsFilesIsTaken) {
    write(models() / "scene.bin", "another model's buffer");
    const std::string gltf = R"({"buffers": [{"uri": "scene.bin"}, {"uri": "data:,x"}, {"uri": "../../escape.bin"}],
                                 "images": [{"uri": "tex%2Fwood.png"}, {"uri": "https://cdn.example/x.png"}]})";
    const std::string doc = R"({"editor_state": {"store": {"m": {"type": "three-d", "props": {"modelUrl": "assets/models/robot.gltf"}}}}})";
    const Json entries = Json::array({file_entry("project.json", doc), file_entry("assets/models/robot.gltf", gltf),
                                      file_entry("assets/models/scene.bin", "robot buffer"),
                                      file_entry("assets/models/tex/wood.png", "wood"), file_entry("assets/escape.bin", "x")});
    const fs::path file = container(entries);
    for (int round = 0; round < 2; ++round) {  // the second import reuses the same folder
        const Json reply = call("import_vrq_project", {{"filePath", file.string()}});
        EXPECT_EQ(reply["editor_state"]["store"]["m"]["props"]["modelUrl"], "user/models/robot_1/robot.gltf");
    }
    EXPECT_EQ(read_text(models() / "scene.bin"), "another model's buffer");
    EXPECT_FALSE(fs::exists(models() / "robot.gltf"));
    EXPECT_EQ(read_text(models() / "robot_1" / "robot.gltf"), gltf);
    EXPECT_EQ(read_text(models() / "robot_1" / "scene.bin"), "robot buffer");
    EXPECT_EQ(read_text(models() / "robot_1" / "tex" / "wood.png"), "wood");
    EXPECT_FALSE(fs::exists(models() / "robot_2"));
    EXPECT_FALSE(fs::exists(data() / "user" / "escape.bin"));
}

TEST_F(ProjectImport, LegacyEntriesOpen) {
    const Json entries = Json::array({{{"name", "project.json"}, {"text", R"({"editor_state": null})"}, {"legacy", true}},
                                      {{"name", "assets/a.png"}, {"text", "legacy bytes"}, {"legacy", true}}});
    const Json reply = call("import_vrq_project", {{"filePath", container(entries).string()}});
    EXPECT_EQ(read_text(data() / "projects" / reply["project_id"].get<std::string>() / "assets" / "a.png"), "legacy bytes");
}

TEST_F(ProjectImport, OpeningFromTheDesktopAlsoMakesThePlaceholder) {
    const fs::path placeholder = data() / "user" / "assets" / "placeholder.png";
    EXPECT_FALSE(fs::exists(placeholder));
    const Json reply = call("handle_vrq_file_open", {{"filePath", container(standard_entries()).string()}});
    EXPECT_EQ(reply["project_name"], "Trip");
    EXPECT_TRUE(fs::exists(placeholder));
}

TEST_F(ProjectImport, TwoImportsAtOnceEachGetTheirOwnProject) {
    const fs::path file = container(standard_entries());
    auto first = std::async(std::launch::async, [&] { return app.invoke("import_vrq_project", {{"filePath", file.string()}}); });
    auto second = std::async(std::launch::async, [&] { return app.invoke("import_vrq_file", {{"filePath", file.string()}}); });
    const auto a = first.get();
    const auto b = second.get();
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_NE((*a)["project_id"], Json::parse(b->get<std::string>())["project_id"]);
    EXPECT_EQ(read_text(models() / "chair.glb"), "imported chair");
    EXPECT_FALSE(fs::exists(models() / "chair_1.glb"));
    expect_no_staging();
}

TEST(ImportName, NamesKeepLettersAndNumbersOfAnyScript) {
    const std::pair<const char*, const char*> cases[] = {
        {"/x/My Project (2).vrq", "My_Project__2_"}, {"Café-über_٣.vrq", "Café-über_٣"},
        {"a.b.vrq", "a_b"},                          {".hidden", "_hidden"},
        {"日本語", "日本語"},                        {"x/emoji 🙂.vrq", "emoji__"},
    };
    for (const auto& [path, expected] : cases) {
        auto name = handlers::import::import_name_of(path);
        ASSERT_TRUE(name) << path;
        EXPECT_EQ(*name, expected) << path;
    }
    for (const char* bad : {"", "dir/", "\xff\xfe.vrq"}) {
        EXPECT_EQ(handlers::import::import_name_of(bad).error(), "Failed to extract file name") << bad;
    }
}

TEST(ImportName, AnExistingProjectFolderGetsARandomSuffix) {
    testkit::TempDir temp;
    fs::create_directories(temp.path() / "projects" / "Trip");
    auto name = handlers::import::unique_import_name("Trip.vrq", temp.path());
    ASSERT_TRUE(name);
    ASSERT_EQ(name->size(), 11u);
    EXPECT_TRUE(name->starts_with("Trip_"));
    for (const char c : name->substr(5)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << *name;
    EXPECT_EQ(*handlers::import::unique_import_name("Other.vrq", temp.path()), "Other");
    EXPECT_EQ(handlers::import::unique_import_name("Trip.vrq", "").error(), "Failed to get app data dir");
}

}  // namespace
