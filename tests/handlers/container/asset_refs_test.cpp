// Asset references and the namespace rewrite, straight from the documented examples: one table for
// single references (normal form, place, container URL), then whole documents.
#include "handlers/container/asset_refs.h"

#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "handlers/container/namespace_ids.h"

namespace {

using namespace handlers::container;
using Opt = std::optional<std::string>;

TEST(AssetRefs, NormalisesPlacesAndAddressesEachReference) {
    // An empty Opt means that the function gives no value, which differs from empty text:
    // "assets/" has the place "" but no URL.
    struct Case {
        std::string reference;
        Opt normal;
        Opt place;
        Opt url;
    };
    const Case cases[] = {
        {"data:image/png;base64,AAAA", {}, {}, {}},
        {"blob:dozezaviv://localhost/1234", {}, {}, {}},
        {"", {}, {}, {}},
        {"///", {}, {}, {}},
        {"https://example.com/cat.png", {}, {}, {}},
        {"https://asset.localhost/user/images/a%20b.png", "user/images/a b.png", "a b.png",
         "asset://localhost/assets/a b.png"},
        {"asset://localhost/%2Fhome%2Fana%2F.local%2Fshare%2Fapp.duzive.Product%2Fuser%2Fimages%2Fcat.png",
         "user/images/cat.png", "cat.png", "asset://localhost/assets/cat.png"},
        {"dozezaviv://localhost/user/images/d.png", "user/images/d.png", "d.png", "asset://localhost/assets/d.png"},
        {"http://asset.localhost/user/images/%ff.png", "user/images/%ff.png", "%ff.png",
         "asset://localhost/assets/%ff.png"},
        {"C:\\Users\\ana\\app.duzive.Product\\user\\models\\r.glb", "user/models/r.glb", "models/r.glb",
         "asset://localhost/assets/models/r.glb"},
        {"user/images/sub/cat.png", "user/images/sub/cat.png", "cat.png", "asset://localhost/assets/cat.png"},
        {"user/images/project_assets/sub/cat.png", "user/images/project_assets/sub/cat.png", "sub/cat.png",
         "asset://localhost/assets/sub/cat.png"},
        {"user/models/m.glb", "user/models/m.glb", "models/m.glb", "asset://localhost/assets/models/m.glb"},
        {"user/resources/imported_bundles/pack/a.png", "user/resources/imported_bundles/pack/a.png",
         "imported_bundles/pack/a.png", "asset://localhost/assets/imported_bundles/pack/a.png"},
        {"user/resources/assets/user/resources/assets/x.png", "user/resources/assets/user/resources/assets/x.png",
         "x.png", "asset://localhost/assets/x.png"},
        {"projects/p1/assets/models/m.glb", "projects/p1/assets/models/m.glb", "models/m.glb",
         "asset://localhost/assets/models/m.glb"},
        {"projects/p1/m.glb", "projects/p1/m.glb", "m.glb", {}},
        {"/srv/x/memory/s/assets/z.png", "assets/z.png", "z.png", "asset://localhost/assets/z.png"},
        {"memory/s/p.png", "memory/s/p.png", "memory/s/p.png", "asset://localhost/assets/memory/s/p.png"},
        // Container forms map back onto themselves.
        {"asset://localhost/assets/cat.png", "assets/cat.png", "cat.png", "asset://localhost/assets/cat.png"},
        {"asset://localhost/assets/models/m.glb", "assets/models/m.glb", "models/m.glb",
         "asset://localhost/assets/models/m.glb"},
        {"user/images/", "user/images/", "images", "asset://localhost/assets/images"},
        {"assets/", "assets/", "", {}},
    };
    for (const Case& c : cases) {
        const Opt normal = normalize_asset_ref(c.reference);
        EXPECT_EQ(normal, c.normal) << c.reference;
        // The other two functions take the normal form and not the raw reference, so there is
        // nothing to pass on when it is absent.
        if (!normal) continue;
        EXPECT_EQ(container_place(*normal), c.place) << c.reference;
        EXPECT_EQ(exported_asset_url(*normal), c.url) << c.reference;
    }
}

TEST(AssetRefs, TakesTheLastPathComponent) {
    // Trailing slashes and "." components are skipped: "a/b/" gives b and "a/./" gives a. A path
    // ending in ".." names no file and gives no value, like an empty path or one of slashes alone.
    const std::pair<std::string, Opt> cases[] = {
        {"a/b/c.png", "c.png"}, {"a/b/", "b"}, {"c.png", "c.png"}, {"a/./", "a"},
        {"a/..", {}},           {"", {}},      {"///", {}},
    };
    for (const auto& [path, last] : cases) EXPECT_EQ(last_path_component(path), last) << path;
}

// A canvas document holding every kind of reference.
core::Json sample_document() {
    return core::Json::parse(R"({
      "store": {
        "asset:1": {"typeName": "asset", "type": "image",
                    "props": {"src": "https://asset.localhost/user/images/a%20b.png"}},
        "asset:2": {"typeName": "asset", "props": {"src": "data:image/png;base64,AAAA"}},
        "shape:1": {"typeName": "shape", "type": "VrqImage",
                    "props": {"src": "asset://localhost/user/images/sub/cat.png",
                              "baseUrl": "user/images/project_assets/sub/cat.png",
                              "path": "imported_bundles/pack/a.png",
                              "url": "blob:dozezaviv://localhost/9", "w": 100}},
        "shape:2": {"type": "three-d", "props": {"modelUrl": "/home/ana/app.duzive.Product/user/models/robot.glb"}},
        "shape:3": {"type": "three-d", "props": {"modelUrl": "C:\\Users\\ana\\user\\resources\\podcasts\\x.glb"}},
        "shape:4": {"type": "three-d", "props": {"modelUrl": "https://cdn.example/thing.glb"}},
        "shape:5": {"type": "three-d", "props": {"modelUrl": "/x/projects/p1/assets/models/m.glb"}},
        "shape:6": {"type": "image", "props": {"src": 42}}
      },
      "pages": [{"type": "image", "props": {"src": "user/images/ignored.png"}},
                {"inner": {"type": "image", "props": {"src": "user/images/nested.png"}}}]
    })");
}

TEST(AssetRefs, CollectsEveryReferencedPathOnce) {
    std::set<std::string> paths;
    collect_asset_refs(sample_document(), paths);
    // The second run into the same set adds nothing, so paths from several documents can be
    // gathered in one set.
    collect_asset_refs(sample_document(), paths);
    // The paths are in normal form: a%20b.png is decoded, the absolute model paths are cut down,
    // and "imported_bundles/pack/a.png" gains user/resources/ in front. ignored.png is absent
    // because its record is itself an array element; nested.png is found because its record is a
    // member, "inner", of such an element.
    const std::set<std::string> expected = {
        "user/images/a b.png",
        "user/images/sub/cat.png",
        "user/images/project_assets/sub/cat.png",
        "user/resources/imported_bundles/pack/a.png",
        "user/models/robot.glb",
        "user/resources/podcasts/x.glb",
        "projects/p1/assets/models/m.glb",
        "user/images/nested.png",
    };
    EXPECT_EQ(paths, expected);

    // An array at the top, even with a full document inside, and a bare string contribute nothing.
    std::set<std::string> none;
    collect_asset_refs(core::Json::array({sample_document()}), none);
    collect_asset_refs(core::Json("user/images/a.png"), none);
    EXPECT_TRUE(none.empty());
}

TEST(AssetRefs, RewritesReferencesToTheContainerFormOnceAndForAll) {
    core::Json document = sample_document();
    rewrite_asset_refs(document);
    const core::Json& store = document["store"];
    EXPECT_EQ(store["asset:1"]["props"]["src"], "asset://localhost/assets/a b.png");
    EXPECT_EQ(store["asset:2"]["props"]["src"], "data:image/png;base64,AAAA");
    EXPECT_EQ(store["shape:1"]["props"]["src"], "asset://localhost/assets/cat.png");
    EXPECT_EQ(store["shape:1"]["props"]["baseUrl"], "assets/sub/cat.png");
    EXPECT_EQ(store["shape:1"]["props"]["path"], "imported_bundles/pack/a.png");  // not a reference form
    EXPECT_EQ(store["shape:1"]["props"]["url"], "blob:dozezaviv://localhost/9");
    EXPECT_EQ(store["shape:2"]["props"]["modelUrl"], "assets/models/robot.glb");
    // The backslashes are turned into slashes and the part after user/resources/ is kept, which
    // gives podcasts/x.glb under assets/.
    EXPECT_EQ(store["shape:3"]["props"]["modelUrl"], "assets/podcasts/x.glb");
    EXPECT_EQ(store["shape:4"]["props"]["modelUrl"], "https://cdn.example/thing.glb");
    EXPECT_EQ(store["shape:6"]["props"]["src"], 42);
    EXPECT_EQ(document["pages"][0]["props"]["src"], "user/images/ignored.png");  // array elements are not records
    EXPECT_EQ(document["pages"][1]["inner"]["props"]["src"], "asset://localhost/assets/nested.png");

    // Container forms must map onto themselves, so that a document already rewritten can go
    // through again without a second assets/ being added.
    core::Json again = document;
    rewrite_asset_refs(again);
    EXPECT_EQ(again, document);
}

TEST(AssetRefs, RewritesModelUrlsByTheirFolder) {
    // What follows user/models/ goes to assets/models/, and what follows user/resources/ goes to
    // assets/ with its subfolder kept. That is why user/resources/assets/m.glb becomes
    // assets/assets/m.glb: the first part is the container's folder, the second the original
    // subfolder. A folder without a file name, user/models/, is left as it is.
    const std::pair<std::string, std::string> cases[] = {
        {"/Users/ana/Library/app.duzive.Product/user/models/robot.glb", "assets/models/robot.glb"},
        {"user/models/robot.glb", "assets/models/robot.glb"},
        {"asset://localhost/x/app.duzive.Product/user/resources/assets/m.glb", "assets/assets/m.glb"},
        {"/a/user/resources/imported_bundles/p/m.glb", "assets/imported_bundles/p/m.glb"},
        {"assets/models/robot.glb", "assets/models/robot.glb"},
        {"https://cdn.example/thing.glb", "https://cdn.example/thing.glb"},
        {"user/models/", "user/models/"},
    };
    for (const auto& [before, after] : cases) {
        // The record is a direct member of the top object, so no "store" is needed around it for
        // the rewrite to find it.
        core::Json document = {{"s", {{"type", "three-d"}, {"props", {{"modelUrl", before}}}}}};
        rewrite_asset_refs(document);
        EXPECT_EQ(document["s"]["props"]["modelUrl"], after) << before;
    }
}

TEST(AssetRefs, CollectsGltfUrisInDocumentOrder) {
    // The search goes through objects and arrays at any depth shown here, even an array inside an
    // array. The data: address, the empty uri and the number 7 are left out.
    const core::Json gltf = core::Json::parse(R"({
      "buffers": [{"uri": "scene.bin"}, {"uri": "data:application/octet-stream;base64,AA"}, {"uri": ""}],
      "images": [{"uri": "textures/wood.png", "extras": {"uri": "textures/inner.png"}}],
      "extensions": {"x": [[{"uri": "deep.ktx2"}]], "uri": 7}
    })");
    // images comes before extensions, as in the text and not in alphabetical order, so the result
    // relies on the JSON type keeping its members in insertion order.
    EXPECT_EQ(collect_gltf_uris(gltf),
              (std::vector<std::string>{"scene.bin", "textures/wood.png", "textures/inner.png", "deep.ktx2"}));
}

TEST(NamespaceIds, RewritesTheEditorPrefixOnly) {
    // The prefix counts when the text ends after it or goes on with "." or ":". "com.tldrawing"
    // merely begins with the same letters, and in "xcom.tldraw.page" the prefix is not at the
    // start, so both stay.
    const std::pair<std::string, std::string> cases[] = {
        {"com.tldraw", "app.duzive"},
        {"com.tldraw.page", "app.duzive.page"},
        {"com.tldraw:shape", "app.duzive:shape"},
        {"com.tldrawing", "com.tldrawing"},
        {"xcom.tldraw.page", "xcom.tldraw.page"},
        {"app.duzive.page", "app.duzive.page"},
        {"", ""},
    };
    for (const auto& [before, after] : cases) {
        std::string text = before;
        // The return value tells whether the text was changed, so it must be false exactly where
        // both columns are equal.
        EXPECT_EQ(rewrite_namespace_id(text), before != after) << before;
        EXPECT_EQ(text, after);
    }
}

TEST(NamespaceIds, MovesObjectMembersToTheirNewKeysAtTheEnd) {
    // A key is renamed when its value is an object, so "com.tldraw.count" with the value 3 keeps
    // its name. String values are rewritten in objects and directly in a list, but not in a list
    // inside a list: "com.tldraw.b" stays. An object inside a list is still entered, as {"k": ...}
    // shows.
    core::Json document = core::Json::parse(R"({
      "com.tldraw.store": {"id": "com.tldraw:document", "list": ["com.tldraw.a", 1, ["com.tldraw.b"], {"k": "com.tldraw"}]},
      "com.tldraw.count": 3,
      "middle": "com.tldraw.x",
      "com.tldraw": {"v": 1}
    })");
    rewrite_namespace_ids(document);
    // Renamed members are removed and added again at the end, keeping their order among
    // themselves: count and middle move to the front, followed by store and then the bare prefix.
    const core::Json expected = core::Json::parse(R"({
      "com.tldraw.count": 3,
      "middle": "app.duzive.x",
      "app.duzive.store": {"id": "app.duzive:document", "list": ["app.duzive.a", 1, ["com.tldraw.b"], {"k": "app.duzive"}]},
      "app.duzive": {"v": 1}
    })");
    // Comparing the dumped texts makes the order of the members part of the check.
    EXPECT_EQ(document.dump(), expected.dump());
    core::Json again = document;
    rewrite_namespace_ids(again);
    EXPECT_EQ(again, document);
}

}  // namespace
