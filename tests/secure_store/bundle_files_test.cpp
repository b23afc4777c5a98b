// Bundle upload (unpack, index, replace; hostile archives: bombs, links, climbing names, duplicates)
// and template image copying with their error texts.
#include "secure_store/bundle_files.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/whole_file.h"
#include "core/zip_archive.h"
#include "handlers/import/bundle_builder.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "kit/zip_sizes.h"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) { return core::read_whole_file(path).value_or("<missing>"); }

void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A bundle archive packed from a folder "assets_V6" holding `files`.
fs::path make_bundle(const fs::path& temp, std::string_view name,
                     const std::vector<std::pair<std::string, std::string>>& files) {
    const fs::path staging = temp / ("staging-" + std::string(name)) / "assets_V6";
    for (const auto& [path, content] : files) write_text(staging / path, content);
    const fs::path bundle = temp / (std::string(name) + ".zip");
    EXPECT_TRUE(core::zip_directory(staging, bundle));
    return bundle;
}

TEST(UploadBundle, UnpacksIntoImportedBundlesIndexesAndLetsLaterBundlesReplaceFiles) {
    testkit::TempDir temp;
    const fs::path data = temp / "data";
    std::vector<fs::path> indexed;
    const auto indexer = [&](const fs::path& folder) { indexed.push_back(folder); };
    const fs::path destination = data / "user" / "resources" / "imported_bundles";

    testing::internal::CaptureStdout();
    const fs::path first = make_bundle(temp.path(), "first", {{"images/a.png", "A1"}, {"fonts/f.ttf", "F"}});
    EXPECT_EQ(secure_store::upload_bundle(data, first.string(), indexer).value(), "Bundle processed successfully");
    const fs::path second = make_bundle(temp.path(), "second", {{"images/a.png", "A2"}});
    EXPECT_EQ(secure_store::upload_bundle(data, second.string(), indexer).value(), "Bundle processed successfully");
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(read_text(destination / "images" / "a.png"), "A2");
    EXPECT_EQ(read_text(destination / "fonts" / "f.ttf"), "F");
    EXPECT_EQ(indexed, (std::vector<fs::path>{destination, destination}));
    EXPECT_NE(out.find("Processing uploaded bundle: " + first.string() + "\nCreating imported bundles directory: " +
                       destination.string() + "\nExtracting bundle to: " + destination.string() + "\n"),
              std::string::npos);
    EXPECT_NE(out.find("Processing extracted assets\n"), std::string::npos);
}

TEST(UploadBundle, RejectsAFileThatIsNotAnArchiveAfterMakingTheFolder) {
    testkit::TempDir temp;
    write_text(temp / "fake.zip", "no archive here");
    bool indexed = false;
    testing::internal::CaptureStdout();
    EXPECT_EQ(secure_store::upload_bundle(temp / "data", (temp / "fake.zip").string(), [&](const fs::path&) {
                  indexed = true;
              }).error(),
              "Failed to extract bundle: Not a zip archive");
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(indexed);
    EXPECT_TRUE(fs::is_directory(temp / "data" / "user" / "resources" / "imported_bundles"));
}

TEST(UploadBundle, ReportsAFolderThatCannotBeMade) {
    testkit::TempDir temp;
    write_text(temp / "data" / "user", "a file where a folder belongs");
    testing::internal::CaptureStdout();
    EXPECT_EQ(secure_store::upload_bundle(temp / "data", "x.zip", {}).error(), "Failed to create directory");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Failed to create imported bundles directory: "),
              std::string::npos);
}

// The files and folders below the imported-bundles folder of `data`.
std::vector<std::string> imported(const fs::path& data) {
    return bundle_test::tree_of(data / "user" / "resources" / "imported_bundles");
}

TEST(UploadBundle, RefusesAZipBombBeforeWritingAnything) {
    testkit::TempDir temp;
    testkit::ScopedEnv cap("DOZEZAVIV_IMPORT_MAX_BYTES", "1048576");
    // Eight MiB of zeros deflate to a few KiB.
    bundle_test::write_zip(temp / "bomb.zip", {bundle_test::file("assets_V6/ok.txt", "fine"),
                                               bundle_test::file("assets_V6/zeros.bin", std::string(8 << 20, '\0'))});
    ASSERT_LT(fs::file_size(temp / "bomb.zip"), 100000u);
    bool indexed = false;
    testing::internal::CaptureStdout();
    const auto answer = secure_store::upload_bundle(temp / "data", (temp / "bomb.zip").string(),
                                                    [&](const fs::path&) { indexed = true; });
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Failed to extract bundle: Archive unpacks to more than 1048576 bytes");
    EXPECT_FALSE(indexed);
    EXPECT_EQ(imported(temp / "data"), std::vector<std::string>());
}

// The same bomb with its size declared as 10 bytes is only caught as it is read: by then the
// files before it are written, but into the upload's own staging folder, never the shared one.
TEST(UploadBundle, ABombLyingAboutItsSizeLeavesNothingInTheSharedFolder) {
    testkit::TempDir temp;
    testkit::ScopedEnv cap("DOZEZAVIV_IMPORT_MAX_BYTES", "1048576");
    bundle_test::write_zip(temp / "bomb.zip", {bundle_test::file("assets_V6/ok.txt", "fine"),
                                               bundle_test::file("assets_V6/zeros.bin", std::string(8 << 20, '\0'))});
    std::ofstream(temp / "liar.zip", std::ios::binary)
        << testkit::with_declared_size(core::read_whole_file(temp / "bomb.zip").value(), "assets_V6/zeros.bin", 10);

    testing::internal::CaptureStdout();
    const auto answer = secure_store::upload_bundle(temp / "data", (temp / "liar.zip").string(), nullptr);
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Failed to extract bundle: Archive unpacks to more than 1048576 bytes");
    EXPECT_EQ(imported(temp / "data"), std::vector<std::string>());
    EXPECT_TRUE(fs::is_empty(temp / "data" / "temp_import"));
}

TEST(UploadBundle, SkipsLinksAndNamesThatClimbWithEitherSeparator) {
    testkit::TempDir temp;
    using bundle_test::file;
    bundle_test::write_zip(temp / "hostile.zip", {
                                                     file("assets_V6/images/a.png", "A"),
                                                     bundle_test::link("assets_V6/images/passwd.png", "/etc/passwd"),
                                                     file("..\\x.txt", "evil"),
                                                     file("assets_V6\\..\\..\\y.txt", "evil"),
                                                     file("images\\..\\z.txt", "evil"),
                                                     file("assets_V6\\images\\b.png", "B"),
                                                 });
    testing::internal::CaptureStdout();
    const auto answer = secure_store::upload_bundle(temp / "data", (temp / "hostile.zip").string(), {});
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(imported(temp / "data"), (std::vector<std::string>{"images", "images/a.png", "images/b.png"}));
    for (int index : {1, 2, 3, 4}) {
        EXPECT_NE(out.find("Skipping file with invalid path at index " + std::to_string(index) + "\n"), std::string::npos)
            << out;
    }
    EXPECT_FALSE(fs::exists(temp / "x.txt"));
    EXPECT_FALSE(fs::exists(temp / "data" / "user" / "resources" / "y.txt"));
    const fs::path destination = temp / "data" / "user" / "resources" / "imported_bundles";
    EXPECT_NE(out.find("Opening zip file: " + (temp / "hostile.zip").string() + "\nExtracting to target directory: " +
                       destination.string() + "\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Extracting: " + (destination / "images" / "b.png").string() + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Extraction complete. Extracted 2 files\n"), std::string::npos) << out;
}

TEST(UploadBundle, RefusesTwoEntriesNamingOnePlace) {
    using bundle_test::file;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"assets_V6/images/a.png", "assets_V6\\images\\a.png"},
        {"assets_V6/images/a.png", "./assets_V6//images/a.png"},
        {"assets_V6/images/a.png", "images/a.png"},  // the same place once "assets_V6" is dropped
    };
    for (const auto& [first, second] : cases) {
        testkit::TempDir temp;
        bundle_test::write_zip(temp / "twice.zip", {file("assets_V6/other.txt", "o"), file(first, "1"), file(second, "2")});
        testing::internal::CaptureStdout();
        const auto answer = secure_store::upload_bundle(temp / "data", (temp / "twice.zip").string(), {});
        testing::internal::GetCapturedStdout();
        ASSERT_FALSE(answer) << second;
        EXPECT_EQ(answer.error(), "Failed to extract bundle: Duplicate entry in archive: " + second);
        EXPECT_EQ(imported(temp / "data"), std::vector<std::string>()) << second;
    }
}

TEST(CopyTemplateImages, CopiesTheContentOnceAndStopsAtTheFirstExistingFile) {
    testkit::TempDir temp;
    const fs::path data = temp / "data";
    const fs::path images = temp / "template" / "images";
    write_text(images / "a.png", "A");
    write_text(images / "sub" / "deeper" / "b.png", "B");
    EXPECT_EQ(secure_store::copy_template_images(data, images).value(), "Images processed successfully");
    EXPECT_EQ(read_text(data / "user" / "images" / "a.png"), "A");
    EXPECT_EQ(read_text(data / "user" / "images" / "sub" / "deeper" / "b.png"), "B");

    const auto again = secure_store::copy_template_images(data, images);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().starts_with("Failed to copy images folder: Path \"" + (data / "user" / "images").string()))
        << again.error();
    EXPECT_TRUE(again.error().ends_with("\" exists")) << again.error();
    EXPECT_EQ(read_text(data / "user" / "images" / "a.png"), "A");
}

TEST(CopyTemplateImages, NamesAMissingOrPlainSourceInItsError) {
    testkit::TempDir temp;
    const fs::path missing = temp / "nope";
    EXPECT_EQ(secure_store::copy_template_images(temp / "data", missing).error(),
              "Failed to copy images folder: Path \"" + missing.string() +
                  "\" does not exist or you don't have access!");
    write_text(temp / "file.png", "x");
    EXPECT_EQ(secure_store::copy_template_images(temp / "data", temp / "file.png").error(),
              "Failed to copy images folder: Path \"" + (temp / "file.png").string() + "\" is not a directory!");
    write_text(temp / "data2" / "user", "file in the way");
    EXPECT_EQ(secure_store::copy_template_images(temp / "data2", temp / "nope").error(),
              "Failed to create user images directory: Not a directory");
}

}  // namespace
