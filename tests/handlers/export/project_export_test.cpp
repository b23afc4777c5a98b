// export_vrq_project on a real data folder: what goes into the container (checked with the
// independent reader), the rewritten document, the warnings, and what a hostile document cannot
// pull in.
#include "handlers/export/project_export.h"

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "handlers/container/container_python.h"
#include "core/full_path.h"
#include "kit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using handlers::exporter::export_vrq_project_in;

// The destination as the commands take it.
core::FullPath full(const fs::path& path) { return core::FullPath::make(path.string()).value(); }

// Turns two hex digits into one byte: "6869" gives 0x68 and 0x69, the text "hi". Writing the bound
// as i + 1 < size avoids an unsigned underflow on an empty string and drops an odd last digit.
// std::stoi throws when a pair does not start with a number.
std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// The container's files (name -> plain bytes) and folders.
struct Opened {
    std::map<std::string, std::string> files;
    std::set<std::string> folders;
    // Stays null when the container has no project.json.
    core::Json document;
};

// Reads a container through the independent reader and checks the properties that hold for each
// entry on the way. It uses EXPECT and not ASSERT because a fatal assertion can only return from a
// void function; after a failed check the code therefore runs on and has to cope with missing
// data.
Opened open_container(const fs::path& container) {
    Opened out;
    const core::Json report = testkit::inspect_container(container);
    EXPECT_EQ(report["zip64"], false);
    EXPECT_EQ(report["comment"], "");
    for (const auto& e : report["entries"]) {
        const std::string name = e["name"];
        if (e["dir"] == true) {
            out.folders.insert(name);
            // In the ZIP format method 0 means stored and method 8, expected for files below,
            // means deflated. A folder entry has no content to compress.
            EXPECT_EQ(e["method"], 0) << name;
        } else {
            EXPECT_EQ(e["method"], 8) << name;
            EXPECT_TRUE(e.contains("plain_hex")) << name << " did not open";
            // Asks again because the failed expectation above does not stop the loop. A file that
            // did not open is left out of the map, so a later at() on its name throws.
            if (e.contains("plain_hex")) out.files[name] = from_hex(e["plain_hex"].get<std::string>());
        }
    }
    if (out.files.contains("project.json")) out.document = core::Json::parse(out.files["project.json"]);
    return out;
}

// Runs each export against a fresh data folder, with the container written outside that folder's
// own tree of assets. Tests lay out source files with put(), export, and then check that the
// staging area is clean.
class ProjectExport : public testkit::DataDirTest {
protected:
    fs::path out() const { return temp_.path() / "out.vrq"; }
    void put(const std::string& relative, const std::string& content) { testkit::write_file(data_dir() / relative, content); }
    // A missing staging folder counts as empty, so the check holds whether an export removes the
    // folder itself or just what it put inside.
    bool staging_is_empty() const {
        const fs::path staging = data_dir() / "data";
        return !fs::exists(staging) || fs::is_empty(staging);
    }
};

TEST_F(ProjectExport, ADocumentWithoutReferencesGivesOnlyTheDocumentAndAnEmptyAssetsFolder) {
    // Each pair holds the input and the metadata expected in the container. The first shows that
    // editor_state may be something other than an object; the second shows that absent metadata
    // becomes null and that a listed asset which nothing in the state refers to is not counted.
    const std::pair<std::string, core::Json> cases[] = {
        {R"({"metadata": {"project_name": "P"}, "editor_state": "not an object"})", {{"project_name", "P"}}},
        {R"({"editor_state": {"store": {}}, "assets": ["ignored"]})", nullptr},
    };
    for (const auto& [data, metadata] : cases) {
        const auto reply = export_vrq_project_in(data_dir(), data, full(out()));
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(*reply, "Export completed. Successfully copied 0 assets, 0 failed.");
        const Opened opened = open_container(out());
        EXPECT_EQ(opened.folders, (std::set<std::string>{"assets/"}));
        // The single file is project.json, which at() below relies on.
        EXPECT_EQ(opened.files.size(), 1u);
        EXPECT_EQ(opened.document["metadata"], metadata);
        EXPECT_EQ(opened.document.begin().key(), "metadata");
        // Two-space pretty printing.
        EXPECT_EQ(opened.files.at("project.json").substr(0, 15), "{\n  \"metadata\":");
        EXPECT_TRUE(staging_is_empty());
    }
}

TEST_F(ProjectExport, RefusesInputItCannotRead) {
    // The first input lacks a required field, the second is not an object, and the third has a
    // number where assets must hold strings. These texts are compared in full.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"metadata": {}})", "Failed to parse export data: missing field `editor_state`"},
        {R"([1])", "Failed to parse export data: invalid type: expected struct ExportData"},
        {R"({"editor_state": {}, "assets": [1]})",
         "Failed to parse export data: invalid type for `assets`: expected a sequence of strings"},
    };
    for (const auto& [data, error] : cases) {
        const auto reply = export_vrq_project_in(data_dir(), data, full(out()));
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), error);
    }
    // Here the rest of the message comes from the JSON parser, so just the prefix is compared.
    const auto broken = export_vrq_project_in(data_dir(), "{not json", full(out()));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().rfind("Failed to parse export data: ", 0), 0u);
    EXPECT_FALSE(fs::exists(out()));
}

TEST_F(ProjectExport, PacksEveryReferencedFileAndRewritesTheDocument) {
    put("user/images/a b.png", "image a b");
    put("user/images/sub/cat.png", "cat");
    put("user/images/project_assets/sub/x.png", "project asset");
    put("user/images/rm_bg_dog.png", "dog without background");
    // Matches shape:2, which asks for user/images/folder/a.png. That path does not exist, so the
    // file of the same name directly in user/images is packed while the requested path is still
    // reported as failed.
    put("user/images/a.png", "fallback a");
    // The model brings its companions, found relative to its own folder. scene.bin and
    // tex/wood.png are packed and missing.png gives a warning; the data: and http: entries are
    // neither copied nor counted as failures.
    put("user/models/robot.gltf", R"({"buffers": [{"uri": "scene.bin"}, {"uri": "data:application/octet-stream;base64,AA"},
                                      {"uri": "http://cdn.example/x.bin"}], "images": [{"uri": "tex/wood.png"}, {"uri": "missing.png"}]})");
    put("user/models/scene.bin", "bin");
    put("user/models/tex/wood.png", "wood");
    put("memory/subject/page.png", "memory page");
    put("projects/p1/assets/models/m.glb", "glb in project");
    // The references come in several forms: a percent-encoded https URL, an asset URL, a relative
    // path, and absolute paths from another machine of which just the part from "user/" on counts.
    // So /x/user/resources/podcasts/x.glb is reported as user/resources/podcasts/x.glb.
    const std::string data = R"({
      "metadata": {"project_name": "Demo", "export_warnings": "old", "version": "1"},
      "editor_state": {"store": {
        "asset:1": {"typeName": "asset", "type": "image", "props": {"src": "https://asset.localhost/user/images/a%20b.png"}},
        "shape:1": {"type": "VrqImage", "props": {"src": "asset://localhost/user/images/sub/cat.png",
                    "baseUrl": "user/images/project_assets/sub/x.png", "path": "user/images/rm_bg_dog.png"}},
        "shape:2": {"type": "image", "props": {"src": "user/images/folder/a.png"}},
        "shape:3": {"type": "three-d", "props": {"modelUrl": "/home/ana/app.duzive.Product/user/models/robot.gltf"}},
        "shape:4": {"type": "three-d", "props": {"modelUrl": "/x/user/resources/podcasts/x.glb"}},
        "shape:5": {"type": "image", "props": {"src": "memory/subject/page.png", "url": "projects/p1/assets/models/m.glb"}},
        "com.tldraw.shape": {"id": "com.tldraw:shape:1"}
      }}
    })";
    const auto reply = export_vrq_project_in(data_dir(), data, full(out()));
    ASSERT_TRUE(reply) << reply.error();
    // Copied: a b, cat, x, rm_bg_dog, the fallback a, robot.gltf with scene.bin and wood.png, the
    // memory page and m.glb. Failed: folder/a.png (missing), podcasts (outside the known folders),
    // the missing companion.
    EXPECT_EQ(*reply, "Export completed. Successfully copied 10 assets, 3 failed.");

    const Opened opened = open_container(out());
    // The target name depends on the source folder. An image loses its subfolder (sub/cat.png
    // becomes cat.png), one under project_assets keeps what follows that folder, companions keep
    // their place relative to the model, and a memory page keeps its whole path.
    const std::map<std::string, std::string> expected_files = {
        {"assets/a b.png", "image a b"},
        {"assets/cat.png", "cat"},
        {"assets/sub/x.png", "project asset"},
        {"assets/rm_bg_dog.png", "dog without background"},
        {"assets/a.png", "fallback a"},
        {"assets/models/robot.gltf", testkit::read_file(data_dir() / "user/models/robot.gltf")},
        {"assets/models/scene.bin", "bin"},
        {"assets/models/tex/wood.png", "wood"},
        {"assets/memory/subject/page.png", "memory page"},
        {"assets/models/m.glb", "glb in project"},
    };
    for (const auto& [name, content] : expected_files) {
        ASSERT_TRUE(opened.files.contains(name)) << name;
        EXPECT_EQ(opened.files.at(name), content) << name;
    }
    // The extra one is project.json. Together with the loop above this proves that nothing
    // unexpected was packed.
    EXPECT_EQ(opened.files.size(), expected_files.size() + 1);
    EXPECT_TRUE(opened.folders.contains("assets/models/tex/"));
    EXPECT_TRUE(opened.folders.contains("assets/memory/subject/"));

    const core::Json& document = opened.document;
    const core::Json& store = document["editor_state"]["store"];
    EXPECT_EQ(store["asset:1"]["props"]["src"], "asset://localhost/assets/a b.png");
    EXPECT_EQ(store["shape:1"]["props"]["src"], "asset://localhost/assets/cat.png");
    EXPECT_EQ(store["shape:1"]["props"]["baseUrl"], "assets/sub/x.png");
    EXPECT_EQ(store["shape:1"]["props"]["path"], "assets/rm_bg_dog.png");
    EXPECT_EQ(store["shape:3"]["props"]["modelUrl"], "assets/models/robot.gltf");
    EXPECT_EQ(store["shape:5"]["props"]["url"], "asset://localhost/assets/models/m.glb");
    EXPECT_EQ(store["app.duzive.shape"]["id"], "app.duzive:shape:1");
    // The key is renamed, not copied, so the old one must be gone as well.
    EXPECT_FALSE(store.contains("com.tldraw.shape"));

    const core::Json& metadata = document["metadata"];
    EXPECT_EQ(metadata["project_name"], "Demo");
    // The earlier "export_warnings" value is replaced in its place.
    std::vector<std::string> keys;
    for (auto it = metadata.begin(); it != metadata.end(); ++it) keys.push_back(it.key());
    // The order is the one of the input and not alphabetical, which would put export_warnings
    // first. It holds just as long as core::Json keeps insertion order.
    EXPECT_EQ(keys, (std::vector<std::string>{"project_name", "export_warnings", "version"}));
    std::map<std::string, std::string> warnings;
    // Keyed by path, so two warnings for one path would collapse into the later one. The three
    // expected here match the 3 failures in the reply.
    for (const auto& w : metadata["export_warnings"]) warnings[w["path"]] = w["reason"];
    EXPECT_EQ(warnings, (std::map<std::string, std::string>{
                            {"user/images/folder/a.png", "Source file does not exist"},
                            {"user/resources/podcasts/x.glb", "Invalid asset path format"},
                            {"(gltf companion) missing.png", "not found alongside .gltf"},
                        }));
    EXPECT_TRUE(staging_is_empty());
}

TEST_F(ProjectExport, AHostileDocumentPacksNothingFromOutsideTheDataFolder) {
    testkit::write_file(temp_.path() / "home" / ".ssh" / "id_rsa", "PRIVATE KEY");
    fs::create_directories(data_dir() / "user" / "images");
    // The link has an acceptable name inside the data folder but leads outside it, so a check of
    // the path text alone would let it through.
    fs::create_symlink(temp_.path() / "home" / ".ssh" / "id_rsa", data_dir() / "user/images/link.png");
    // One companion goes through the linked folder created below, the other climbs: from
    // user/models three steps up pass user and the data folder and end in its parent.
    put("user/models/evil.gltf", R"({"buffers": [{"uri": "keys/id_rsa"}, {"uri": "../../../home/.ssh/id_rsa"}]})");
    fs::create_symlink(temp_.path() / "home" / ".ssh", data_dir() / "user/models/keys");
    put("db/database.sqlite", "the store");
    // Entry c decodes to user/images/../../db/database.sqlite, which stays inside the data folder
    // but leaves the asset folders, and is refused all the same. Entry d carries a NUL character,
    // which would cut the name short in a C string call.
    const std::string hostile = R"({"editor_state": {"store": {
        "a": {"type": "image", "props": {"src": "asset://localhost/user/images/../../../home/.ssh/id_rsa"}},
        "b": {"type": "image", "props": {"src": "user/images/link.png"}},
        "c": {"type": "image", "props": {"src": "user/images/%2E%2E/%2E%2E/db/database.sqlite"}},
        "d": {"type": "image", "props": {"src": "user/images/a\u0000.png"}},
        "e": {"type": "image", "props": {"src": "/etc/passwd"}},
        "f": {"type": "three-d", "props": {"modelUrl": "user/models/evil.gltf"}},
        "g": {"type": "image", "props": {"src": "user/models/keys/id_rsa"}}
    }}})";
    const auto reply = export_vrq_project_in(data_dir(), hostile, full(out()));
    // Refused references do not fail the export; they end up as warnings in a container that is
    // still written.
    ASSERT_TRUE(reply) << reply.error();
    const Opened opened = open_container(out());
    // Searches the content of each packed file, project.json included, so a leak under any entry
    // name would show.
    for (const auto& [name, content] : opened.files) {
        EXPECT_EQ(content.find("PRIVATE KEY"), std::string::npos) << name;
        EXPECT_EQ(content.find("the store"), std::string::npos) << name;
    }
    std::map<std::string, std::string> warnings;
    for (const auto& w : opened.document["metadata"]["export_warnings"]) warnings[w["path"]] = w["reason"];
    // The NUL case needs its length spelled out: 12 characters for "user/images/", then a, NUL and
    // .png make 18. Without the length the string would end after the a, at 13 characters.
    for (const std::string& path : std::vector<std::string>{"user/images/../../../home/.ssh/id_rsa", "user/images/link.png",
                                   "user/images/../../db/database.sqlite", std::string("user/images/a\0.png", 18),
                                   "user/models/keys/id_rsa", "(gltf companion) keys/id_rsa"}) {
        // operator[] adds an empty reason for a path without a warning, so a missing warning shows
        // as a mismatch with the path printed, not as an exception.
        EXPECT_EQ(warnings[path], "Invalid asset path format") << path;
    }
    // The model itself is a legitimate file and is packed even though its companions were refused.
    EXPECT_TRUE(opened.files.contains("assets/models/evil.gltf"));
    EXPECT_TRUE(staging_is_empty());
}

TEST_F(ProjectExport, OverwritesAnEarlierContainerAndLeavesNothingWhenItFails) {
    put("user/images/cat.png", "cat");
    const std::string data = R"({"editor_state": {"s": {"type": "image", "props": {"src": "user/images/cat.png"}}}})";
    // Something has to be at the destination already, so that the first export proves it replaces
    // a file that is no container.
    testkit::write_file(out(), "an older container");
    ASSERT_TRUE(export_vrq_project_in(data_dir(), data, full(out())));
    const std::string first = testkit::read_file(out());
    ASSERT_TRUE(export_vrq_project_in(data_dir(), data, full(out())));
    const std::string second = testkit::read_file(out());
    EXPECT_NE(first, second);  // fresh nonces
    EXPECT_EQ(open_container(out()).files.at("assets/cat.png"), "cat");

    // The destination's parent folder does not exist and must not be created. The source file is
    // valid, so the failure comes from the destination alone.
    const auto failed = export_vrq_project_in(data_dir(), data, full(temp_.path() / "missing" / "out.vrq"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().rfind("Failed to create zip file: ", 0), 0u) << failed.error();
    EXPECT_FALSE(fs::exists(temp_.path() / "missing"));
    EXPECT_TRUE(staging_is_empty());
    // The failed export must leave the container of the earlier successful one untouched, byte for
    // byte.
    EXPECT_EQ(testkit::read_file(out()), second);
}

TEST_F(ProjectExport, TwoExportsAtOnceEachGetTheirOwnStaging) {
    put("user/images/cat.png", "cat");
    put("user/images/dog.png", "dog");
    const std::string cat = R"({"editor_state": {"s": {"type": "image", "props": {"src": "user/images/cat.png"}}}})";
    const std::string dog = R"({"editor_state": {"s": {"type": "image", "props": {"src": "user/images/dog.png"}}}})";
    // Start as failures, so a thread that never stored its result would be noticed by the
    // assertions below.
    core::Result<std::string> first = core::fail("not run");
    core::Result<std::string> second = core::fail("not run");
    std::thread a([&] { first = export_vrq_project_in(data_dir(), cat, full(temp_.path() / "cat.vrq")); });
    std::thread b([&] { second = export_vrq_project_in(data_dir(), dog, full(temp_.path() / "dog.vrq")); });
    // Both joins come before the first ASSERT. An early return with a joinable thread would end
    // the process through std::terminate, and reading the results before the joins would be a data
    // race.
    a.join();
    b.join();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    const Opened cat_container = open_container(temp_.path() / "cat.vrq");
    const Opened dog_container = open_container(temp_.path() / "dog.vrq");
    EXPECT_EQ(cat_container.files.at("assets/cat.png"), "cat");
    // With a shared staging folder one export could pack the other's image, or delete it before it
    // was packed. That is why each container is checked for what it must not hold too.
    EXPECT_FALSE(cat_container.files.contains("assets/dog.png"));
    EXPECT_EQ(dog_container.files.at("assets/dog.png"), "dog");
    EXPECT_FALSE(dog_container.files.contains("assets/cat.png"));
    EXPECT_TRUE(staging_is_empty());
}

TEST_F(ProjectExport, RefusesADocumentNestedTooDeeply) {
    // The nesting sits in the required editor_state field, so the text would be a valid document
    // but for its depth of 100,000 arrays. The export has to answer with an error and not run out
    // of stack.
    const std::string deep = R"({"editor_state": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
    const auto reply = export_vrq_project_in(data_dir(), deep, full(out()));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().rfind("Failed to parse export data: ", 0), 0u);
    EXPECT_FALSE(fs::exists(out()));
}

}  // namespace
