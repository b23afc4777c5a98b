// A bundle's pictures: the names they are placed under, their placing into a temp data folder
// (and their removal when the import does not finish), and the document pointed at them.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/uuid.h"
#include "core/whole_file.h"
#include "handlers/import/asset_remap.h"
#include "handlers/import/bundle_builder.h"
#include "handlers/import/bundle_pictures.h"
#include "kit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using core::Json;
using handlers::import::PlacedPictures;

// The suffix counts as the export's only when a full uuid follows an underscore at the very end of
// the stem. Everything else in the name stays as it was, including an extension or the lack of
// one.
TEST(BundlePictureNames, TheUuidTheTemplateExportAppendedIsDropped) {
    const std::string uuid = core::uuid_v4();
    struct Case {
        std::string stored;
        std::string placed;
    };
    // With a uuid U, "my_photo_1_U.jpeg" loses "_U" and keeps its own "_1". A hyphen before the
    // uuid, or a uuid one character short (the substr(1) case), leaves the name whole.
    const std::vector<Case> cases = {
        {"photo_" + uuid + ".png", "photo.png"},
        {"my_photo_1_" + uuid + ".jpeg", "my_photo_1.jpeg"},
        {"a_" + uuid + "_" + uuid + ".png", "a_" + uuid + ".png"},  // only the last one is the export's
        {"notes_" + uuid, "notes"},
        {"photo.png", "photo.png"},
        {"photo_1.png", "photo_1.png"},
        {"_" + uuid + ".png", "_" + uuid + ".png"},  // nothing would be left of the name
        {"photo-" + uuid + ".png", "photo-" + uuid + ".png"},
        {"photo_" + uuid.substr(1) + ".png", "photo_" + uuid.substr(1) + ".png"},
    };
    for (const Case& c : cases) EXPECT_EQ(handlers::import::name_before_export(c.stored), c.placed) << c.stored;
}

class BundlePictures : public ::testing::Test {
protected:
    // Sets up a name clash: the user's photo.png holds "mine", and the bundle's photo_<uuid>.png
    // becomes photo.png too once the uuid is dropped, but holds "theirs". The leaf lies one folder
    // deeper, and link.png is a symbolic link leading out of the bundle.
    void SetUp() override {
        fs::create_directories(images());
        std::ofstream(images() / "photo.png") << "mine";
        fs::create_directories(bundle() / "images" / "sub");
        std::ofstream(bundle() / "data.json") << "{}";
        std::ofstream(bundle() / "images" / ("photo_" + core::uuid_v4() + ".png")) << "theirs";
        std::ofstream(bundle() / "images" / "sub" / "leaf.png") << "leaf";
        fs::create_symlink("/etc/passwd", bundle() / "images" / "link.png");
    }
    fs::path data() const { return temp / "data"; }
    fs::path images() const { return data() / "user" / "images"; }
    fs::path bundle() const { return temp / "bundle"; }

    testkit::TempDir temp;
};

TEST_F(BundlePictures, PicturesArePlacedBesideTheUsersOwnAndTheRenamesSayWhere) {
    {
        // The block matters: without keep(), a PlacedPictures takes its added files away when it
        // goes out of scope.
        PlacedPictures pictures;
        ASSERT_TRUE(pictures.place_from(data(), bundle(), bundle() / "data.json"));
        // Keys are the names before placing, with the uuid already dropped, and values are the
        // places taken. A picture that kept its name is listed too, mapped to itself, and
        // images/sub/leaf.png loses its subfolder.
        EXPECT_EQ(pictures.renames(), handlers::import::RenameMap({{"user/images/leaf.png", "user/images/leaf.png"},
                                                                    {"user/images/photo.png", "user/images/photo_1.png"}}));
        // Neither link.png nor data.json appears here, so the link was not followed or copied and
        // the document was not taken for a picture.
        EXPECT_EQ(bundle_test::tree_of(images()), std::vector<std::string>({"leaf.png", "photo.png", "photo_1.png"}));
        // Without this call leaf.png and photo_1.png would be gone at the closing brace, and the
        // read of photo_1.png below would have no content to dereference.
        pictures.keep();
    }
    EXPECT_EQ(*core::read_whole_file(images() / "photo.png"), "mine");
    EXPECT_EQ(*core::read_whole_file(images() / "photo_1.png"), "theirs");

    // Placing the same pictures again reuses them all; an unfinished import takes away only what
    // it added itself.
    {
        PlacedPictures again;
        ASSERT_TRUE(again.place_from(data(), bundle(), bundle() / "data.json"));
        // Written after "again" has placed its pictures, so new.png can only be added by
        // "unfinished". The temporary stream closes at the end of the statement, before the bundle
        // is read.
        std::ofstream(bundle() / "images" / "new.png") << "new";
        PlacedPictures unfinished;
        ASSERT_TRUE(unfinished.place_from(data(), bundle(), bundle() / "data.json"));
        // Shows that new.png really was placed, so its absence after the block proves a removal.
        EXPECT_TRUE(fs::exists(images() / "new.png"));
    }
    EXPECT_EQ(bundle_test::tree_of(images()), std::vector<std::string>({"leaf.png", "photo.png", "photo_1.png"}));
}

TEST(PointAtPlacedPictures, ReferencesToABundlePictureNameWhereItWasPlaced) {
    // The leaf maps to itself, which separates a reference that needs no change from one whose
    // form alone must change.
    const handlers::import::RenameMap renames = {{"user/images/photo.png", "user/images/photo_1.png"},
                                                 {"user/images/leaf.png", "user/images/leaf.png"}};
    struct Case {
        std::string value;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"user/images/photo.png", "user/images/photo_1.png"},
        {"https://asset.localhost/%2Fhome%2Fa%2Fdata%2Fuser%2Fimages%2Fphoto.png",
         "https://asset.localhost/user/images/photo_1.png"},
        {"asset://localhost/user/images/leaf.png", "https://asset.localhost/user/images/leaf.png"},
        {"projects/p1/assets/photo.png", "https://asset.localhost/user/images/photo_1.png"},
        {"user/images/leaf.png", "user/images/leaf.png"},
        {"https://asset.localhost/user/images/leaf.png", "https://asset.localhost/user/images/leaf.png"},
        {"https://example.org/user/images/photo.png", "https://example.org/user/images/photo.png"},
        {"data:image/png;base64,AAAA", "data:image/png;base64,AAAA"},
        {"user/images/other.png", "user/images/other.png"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // The same value sits in four places: "src" and "path" members are references and get
        // rewritten, while the caption and the bare string in the list are plain text and must
        // stay.
        Json document = {{"store",
                          {{"shape:1", {{"type", "VrqImage"}, {"props", {{"src", c.value}, {"caption", c.value}}}}},
                           {"list", Json::array({Json{{"path", c.value}}, c.value})}}}};
        const bool changed = handlers::import::point_at_placed_pictures(document, renames);
        EXPECT_EQ(changed, c.value != c.expected) << c.value;
        EXPECT_EQ(document["store"]["shape:1"]["props"]["src"], c.expected) << c.value;
        EXPECT_EQ(document["store"]["list"][0]["path"], c.expected) << c.value;
        EXPECT_EQ(document["store"]["shape:1"]["props"]["caption"], c.value);
        EXPECT_EQ(document["store"]["list"][1], c.value);
        // A second run must report no change: user/images/photo_1.png is not itself a key of the
        // renames, so a rewritten reference is not moved on again.
        EXPECT_FALSE(handlers::import::point_at_placed_pictures(document, renames)) << c.value;
    }
}

}  // namespace
