// Remapping the asset references of an imported or moved canvas document, and restoring the canvas
// editor's namespace prefix: each rule as one table of values, checked twice over (a second run
// changes nothing).
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "handlers/import/asset_remap.h"
#include "handlers/container/namespace_ids.h"
#include "kit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using core::Json;
using handlers::import::RemapContext;
using handlers::import::remap_asset_urls;
using handlers::container::restore_namespace_id;
using handlers::container::restore_namespace_ids;

struct Case {
    const char* kind;      // "src" of an image shape, "url" of an image asset, or "modelUrl" of a 3D shape
    const char* value;
    const char* expected;  // nullptr: left as it is
};

Json record_for(const Case& c) {
    const std::string kind = c.kind;
    if (kind == "modelUrl") return {{"type", "three-d"}, {"props", {{"modelUrl", c.value}}}};
    if (kind == "asset") return {{"typeName", "asset"}, {"type", "image"}, {"props", {{"src", c.value}}}};
    return {{"type", "VrqImage"}, {"props", {{kind, c.value}}}};
}

std::string field_of(const Json& record, const Case& c) {
    const std::string kind = c.kind;
    if (kind == "asset") return record["props"]["src"];
    return record["props"][kind];
}

TEST(AssetRemap, ReferencesAreRewrittenByTheRulesOfTheirForm) {
    testkit::TempDir temp;
    const fs::path data = temp.path() / "data";
    fs::create_directories(data / "user" / "images");
    std::ofstream(data / "user" / "images" / "here.png") << "png";
    std::ofstream(data / "user" / "images" / "mine.png") << "mine";

    RemapContext context;
    context.project_id = "P";
    context.data_dir = data;
    context.keys = {"projects/P/assets/photos/cat.png", "projects/P/assets/photos/my cat.png",
                    "projects/P/assets/models/desk.gltf", "user/models/chair.glb", "user/models/table_1.glb",
                    "user/models/sub/lamp.glb", "projects/P/assets/photos/dog_1.png"};
    // This import found a different table.glb, mine.png and dog.png already there.
    context.renames = {{"user/models/table.glb", "user/models/table_1.glb"},
                       {"user/images/mine.png", "user/images/mine_1.png"},
                       {"projects/P/assets/photos/dog.png", "projects/P/assets/photos/dog_1.png"}};

    const std::string cat = "https://asset.localhost/projects/P/assets/photos/cat.png";
    const Case cases[] = {
        // Relative path known: the sub-folder is kept, whatever prefix the value carries.
        {"src", "asset://localhost/assets/photos/cat.png", cat.c_str()},
        {"src", "/assets/photos/cat.png", cat.c_str()},
        {"src", "assets/photos/cat.png", cat.c_str()},
        {"url", "dozezaviv://localhost/assets/photos/cat.png", cat.c_str()},
        {"baseUrl", "user/resources/assets/photos/cat.png", cat.c_str()},
        {"path", "assets\\photos\\cat.png", cat.c_str()},
        {"asset", "asset://localhost/assets/photos/cat.png", cat.c_str()},
        // File name known only: the project folder and the bare name.
        {"src", "assets/cat.png", "https://asset.localhost/projects/P/assets/cat.png"},
        // Files of the project's folder that took another name.
        {"src", "asset://localhost/assets/photos/dog.png", "https://asset.localhost/projects/P/assets/photos/dog_1.png"},
        {"src", "assets/dog.png", "https://asset.localhost/projects/P/assets/dog_1.png"},
        // Escapes are decoded before matching and the written value holds the decoded name.
        {"src", "asset://localhost/assets/photos/my%20cat.png", "https://asset.localhost/projects/P/assets/photos/my cat.png"},
        {"src", "assets/photos/bad%FF.png", nullptr},
        // Web, data and blob values are never changed, even when they name the asset host.
        {"src", "https://asset.localhost/assets/photos/cat.png", nullptr},
        {"src", "http://asset.localhost/assets/photos/cat.png", nullptr},
        {"src", "data:image/png;base64,AAAA", nullptr},
        {"src", "blob:abc", nullptr},
        // The user's image folder as a fallback; where this import renamed a file, its new name.
        {"src", "assets/other/here.png", "https://asset.localhost/user/images/here.png"},
        {"src", "assets/mine.png", "https://asset.localhost/user/images/mine_1.png"},
        {"src", "assets/nowhere.png", nullptr},
        {"src", "asset://localhost/assets/", nullptr},
        {"src", "", nullptr},
        // 3D models: by the model name inside the value.
        {"modelUrl", "asset://localhost/assets/models/chair.glb", "user/models/chair.glb"},
        {"modelUrl", "assets/models/chair.glb", "user/models/chair.glb"},
        {"modelUrl", "models/chair.glb", "user/models/chair.glb"},
        {"modelUrl", "some/where/else/chair.glb", "user/models/chair.glb"},
        {"modelUrl", "assets\\models\\chair.glb", "user/models/chair.glb"},
        {"modelUrl", "assets/models/ch%61ir.glb", "user/models/chair.glb"},
        {"modelUrl", "assets/models/desk.gltf", "user/models/desk.gltf"},
        {"modelUrl", "assets/models/table.glb", "user/models/table_1.glb"},
        {"modelUrl", "user/models/sub/lamp.glb", nullptr},  // already names a placed model
        {"modelUrl", "asset://localhost/assets/models/", nullptr},
        {"modelUrl", "assets/models/unknown.glb", nullptr},
        {"modelUrl", "https://example.org/scene.obj", nullptr},
    };

    Json store = Json::object();
    for (std::size_t i = 0; i < std::size(cases); ++i) store["shape:" + std::to_string(i)] = record_for(cases[i]);
    store["not-a-record"] = 7;
    store["shape:no-props"] = {{"type", "VrqImage"}};
    store["shape:number-src"] = {{"type", "image"}, {"props", {{"src", 3}}}};

    remap_asset_urls(store, context);
    const Json once = store;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(field_of(store["shape:" + std::to_string(i)], c), c.expected ? c.expected : c.value)
            << c.kind << " " << c.value;
    }
    EXPECT_EQ(store["not-a-record"], 7);
    EXPECT_EQ(store["shape:number-src"]["props"]["src"], 3);

    remap_asset_urls(store, context);
    EXPECT_EQ(store, once);
}

TEST(AssetRemap, AnythingButAnObjectOfRecordsIsLeftAlone) {
    RemapContext context;
    context.project_id = "P";
    context.keys = {"projects/P/assets/cat.png"};
    for (Json value : {Json(nullptr), Json::array({{{"type", "VrqImage"}, {"props", {{"src", "assets/cat.png"}}}}}), Json("x")}) {
        const Json before = value;
        remap_asset_urls(value, context);
        EXPECT_EQ(value, before);
    }
}

TEST(NamespaceIds, IdentifiersAreRestoredOnlyWhereThePrefixStandsAlone) {
    const std::pair<const char*, const char*> cases[] = {
        {"app.duzive", "com.tldraw"},           {"app.duzive.shape", "com.tldraw.shape"},
        {"app.duzive:x", "com.tldraw:x"},       {"app.duzivex", "app.duzivex"},
        {"com.tldraw.shape", "com.tldraw.shape"}, {"app.duzive.", "com.tldraw."},
        {"xapp.duzive.shape", "xapp.duzive.shape"}, {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        std::string text = input;
        restore_namespace_id(text);
        EXPECT_EQ(text, expected) << input;
    }
}

TEST(NamespaceIds, ObjectsAreWalkedAndRenamedMembersMoveToTheEnd) {
    Json document = Json::parse(R"({
        "a": "app.duzive.shape",
        "app.duzive.x": {"inner": "app.duzive:y", "list": ["app.duzive", {"k": "app.duzive.z"}, ["app.duzive"]]},
        "b": 1,
        "app.duzive.y": 2,
        "c": [{"app.duzive.w": {"v": "app.duzive"}}]
    })");
    restore_namespace_ids(document);
    const Json expected = Json::parse(R"({
        "a": "com.tldraw.shape",
        "c": [{"com.tldraw.w": {"v": "com.tldraw"}}],
        "b": 1,
        "app.duzive.y": 2,
        "com.tldraw.x": {"inner": "com.tldraw:y", "list": ["com.tldraw", {"k": "com.tldraw.z"}, ["app.duzive"]]}
    })");
    EXPECT_EQ(document.dump(), expected.dump());

    Json again = document;
    restore_namespace_ids(again);
    EXPECT_EQ(again, document);
}

}  // namespace
