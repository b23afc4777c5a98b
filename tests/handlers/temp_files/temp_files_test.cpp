// The temp-file commands on a real data folder: names of new temp paths, writing, reading,
// deleting and joining files, clearing the temp folder, and the refusal of paths outside the data
// folder unless a save dialog granted them.
#include "handlers/temp_files/temp_files.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/json.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"

namespace {

namespace fs = std::filesystem;
namespace tf = handlers::temp_files;
using tf::Bytes;

// Each test works in its own temporary folder. Just the data folder is created up front; a test
// that needs the outside folder makes it itself.
class TempFilesTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(data_); }
    // Joining does not normalise the path, so "../" and "./" reach the commands exactly as a test
    // wrote them.
    std::string at(const std::string& rel) const { return (data_ / rel).string(); }

    testkit::TempDir temp_;
    // Members are initialised in the order of declaration, so temp_ must stay above the two paths
    // built from it.
    fs::path data_ = temp_.path() / "data";
    fs::path outside_ = temp_.path() / "outside";
};

TEST_F(TempFilesTest, NewTempPathHasPrefixUuidSecondsAndExtensionAndIsNotCreated) {
    // A fixed time makes the last part of the file name predictable.
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    const core::Result<std::string> path = tf::temp_file_path(data_, "export_", "vrq", now);
    ASSERT_TRUE(path) << path.error();
    const fs::path p(*path);
    EXPECT_EQ(p.parent_path(), data_ / "temp");
    // The third group starts with 4 and the fourth with 8, 9, a or b, which marks a random
    // (version 4) UUID.
    EXPECT_TRUE(std::regex_match(p.filename().string(),
                                 std::regex("export_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}_1700000000\\.vrq")))
        << p.filename();
    EXPECT_TRUE(fs::is_directory(data_ / "temp"));
    EXPECT_FALSE(fs::exists(p));
    EXPECT_NE(*tf::temp_file_path(data_, "export_", "vrq", now), *path);  // same second, other UUID
}

// A separator in either part could move the path out of the temp folder, so the call fails instead
// of shortening the name.
TEST_F(TempFilesTest, PrefixOrExtensionWithSeparatorIsRefused) {
    const auto now = std::chrono::system_clock::now();
    EXPECT_EQ(tf::temp_file_path(data_, "../../evil", "vrq", now).error(), "Invalid prefix");
    EXPECT_EQ(tf::temp_file_path(data_, "a", "x/../../y", now).error(), "Invalid extension");
}

TEST_F(TempFilesTest, WriteReadDeleteRoundTrip) {
    const std::string path = at("temp/a.bin");
    fs::create_directories(data_ / "temp");
    const Bytes content = {0, 1, 2, 255};
    ASSERT_TRUE(tf::write_file(data_, nullptr, path, content));
    EXPECT_EQ(*tf::read_file(data_, nullptr, path), content);
    // Four bytes are replaced by one. Without truncation the old tail 1, 2, 255 would still follow
    // the 7.
    ASSERT_TRUE(tf::write_file(data_, nullptr, path, Bytes{7}));  // replaces the content
    EXPECT_EQ(*tf::read_file(data_, nullptr, path), Bytes{7});
    ASSERT_TRUE(tf::delete_file(data_, nullptr, path));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(tf::delete_file(data_, nullptr, path));  // a missing file is no error
}

TEST_F(TempFilesTest, WriteFailuresSayWhichStepFailed) {
    // Writing does not create missing parent folders, so the caller has to make them first.
    const core::Result<void> missing_folder = tf::write_file(data_, nullptr, at("nowhere/a.bin"), Bytes{1});
    ASSERT_FALSE(missing_folder);
    EXPECT_TRUE(missing_folder.error().starts_with("Failed to create file: ")) << missing_folder.error();
    EXPECT_FALSE(fs::exists(data_ / "nowhere"));

    // An empty write reports an error and yet leaves the empty file behind, so a failure here does
    // not mean that nothing was created.
    const core::Result<void> empty = tf::write_file(data_, nullptr, at("empty.bin"), Bytes{});
    EXPECT_EQ(empty.error(), "File was created but is empty");
    EXPECT_TRUE(fs::exists(data_ / "empty.bin"));
    EXPECT_EQ(fs::file_size(data_ / "empty.bin"), 0u);
}

TEST_F(TempFilesTest, ReadOfMissingFileNamesThePath) {
    const std::string path = at("missing.bin");
    const core::Result<Bytes> read = tf::read_file(data_, nullptr, path);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with("Failed to read file " + path + ": ")) << read.error();
}

// The folder is empty on purpose: std::filesystem::remove alone would delete an empty folder, so
// the refusal needs a check of its own.
TEST_F(TempFilesTest, DeleteRefusesAFolder) {
    fs::create_directories(data_ / "folder");
    EXPECT_FALSE(tf::delete_file(data_, nullptr, at("folder")));
    EXPECT_TRUE(fs::is_directory(data_ / "folder"));
}

TEST_F(TempFilesTest, CombineJoinsSourcesInOrderAndLeavesThem) {
    testkit::write_file(data_ / "p.part0", "ab");
    testkit::write_file(data_ / "p.part1", "cd");
    ASSERT_TRUE(tf::combine(data_, nullptr, {at("p.part0"), at("p.part1")}, at("p")));
    EXPECT_EQ(testkit::read_file(data_ / "p"), "abcd");
    EXPECT_TRUE(fs::exists(data_ / "p.part0"));

    // Unlike a write of no bytes, joining no sources succeeds.
    ASSERT_TRUE(tf::combine(data_, nullptr, {}, at("empty")));  // an empty list: an empty target
    EXPECT_TRUE(fs::exists(data_ / "empty"));
    EXPECT_EQ(fs::file_size(data_ / "empty"), 0u);
}

// Sources are appended one after another and nothing is rolled back. After an error the target
// holds the sources before the missing one, here "12".
TEST_F(TempFilesTest, CombineStopsAtMissingSourceKeepingWhatWasWritten) {
    testkit::write_file(data_ / "first", "12");
    const std::string missing = at("second");
    const core::Result<void> joined = tf::combine(data_, nullptr, {at("first"), missing}, at("target"));
    ASSERT_FALSE(joined);
    EXPECT_TRUE(joined.error().starts_with("Failed to read source file " + missing + ": ")) << joined.error();
    EXPECT_EQ(testkit::read_file(data_ / "target"), "12");
}

TEST_F(TempFilesTest, CombineRefusesSourceEqualToTargetAndLosesNothing) {
    testkit::write_file(data_ / "t", "keep");
    // "t" and "./t" differ as strings but name one file, so comparing the raw strings would miss
    // it. The check has to come before the target is opened for writing, as truncating it would
    // destroy the source.
    const core::Result<void> joined = tf::combine(data_, nullptr, {at("t")}, at("./t"));
    ASSERT_FALSE(joined);
    EXPECT_NE(joined.error().find("is the target file"), std::string::npos) << joined.error();
    EXPECT_EQ(testkit::read_file(data_ / "t"), "keep");
}

TEST_F(TempFilesTest, CleanupRemovesTheTempFolderAndToleratesItsAbsence) {
    EXPECT_TRUE(tf::cleanup(data_));
    testkit::write_file(data_ / "temp" / "x", "1");
    EXPECT_TRUE(tf::cleanup(data_));
    EXPECT_FALSE(fs::exists(data_ / "temp"));
}

// Every command refuses a path outside the data folder before touching anything.
TEST_F(TempFilesTest, PathsOutsideTheDataFolderAreRefused) {
    testkit::write_file(outside_ / "secret", "s");
    // The link lies inside the data folder but leads out of it, so a check on the path's text
    // alone would let "link/secret" through.
    fs::create_symlink(outside_, data_ / "link");
    struct Case {
        const char* name;
        std::string path;
        const char* error_start;
    };
    const std::vector<Case> cases = {
        {"absolute outside", (outside_ / "secret").string(), "Access denied: "},
        {"dot-dot", at("../outside/secret"), "Path must not contain '..': "},
        {"relative", "temp/x", "Path must be absolute: "},
        {"empty", "", "Path is empty"},
        {"through a link", at("link/secret"), "Access denied: "},
        {"the data folder itself", data_.string(), "Access denied: "},
    };
    for (const Case& c : cases) {
        // The trace adds the case name to each failure message, since the five checks below share
        // one lambda.
        SCOPED_TRACE(c.name);
        // The lambda is generic because the commands return results of different types. Its ASSERT
        // leaves just the lambda, so the remaining commands still run for the same case.
        auto refused = [&](const auto& result) {
            ASSERT_FALSE(result);
            EXPECT_TRUE(result.error().starts_with(c.error_start)) << result.error();
        };
        refused(tf::read_file(data_, nullptr, c.path));
        refused(tf::write_file(data_, nullptr, c.path, Bytes{1}));
        refused(tf::delete_file(data_, nullptr, c.path));
        // The path is tried as a source and then as a target. The second call has no sources, so
        // just the target can cause the refusal.
        refused(tf::combine(data_, nullptr, {c.path}, at("target")));
        refused(tf::combine(data_, nullptr, {}, c.path));
    }
    EXPECT_EQ(testkit::read_file(outside_ / "secret"), "s");
    // The refused source must be noticed before the target is created, or an empty file would
    // remain here.
    EXPECT_FALSE(fs::exists(data_ / "target"));
}

// A grant covers the chosen path and part files named after it, so a large file can be written in
// parts, joined and tidied up. It is not a plain prefix match: "report.pdfx" starts with the
// granted path and is still refused, as is a neighbour in the same folder.
TEST_F(TempFilesTest, GrantedSaveDialogPathAndItsPartsAreAllowed) {
    fs::create_directories(outside_);
    platform::FileGrants grants;
    const fs::path chosen = outside_ / "report.pdf";
    grants.grant(chosen);
    const std::string part = chosen.string() + ".part0";
    ASSERT_TRUE(tf::write_file(data_, &grants, part, Bytes{'a'}));
    ASSERT_TRUE(tf::combine(data_, &grants, {part}, chosen.string()));
    ASSERT_TRUE(tf::delete_file(data_, &grants, part));
    EXPECT_EQ(testkit::read_file(chosen), "a");
    EXPECT_FALSE(tf::write_file(data_, &grants, (outside_ / "other.pdf").string(), Bytes{1}));
    EXPECT_FALSE(tf::write_file(data_, &grants, (outside_ / "report.pdfx").string(), Bytes{1}));
}

// File content travels as a JSON array of numbers, one per byte, in both directions.
TEST(TempFileCommands, ByteArraysCrossTheCommandInterface) {
    testkit::TestApp app;
    const core::Result<core::Json> path = app.invoke("get_temp_file_path", {{"prefix", "x_"}, {"extension", "bin"}});
    ASSERT_TRUE(path) << path.error();
    const std::string p = path->get<std::string>();
    // This write works without creating a folder because asking for the path has already made the
    // temp folder.
    ASSERT_TRUE(app.invoke("write_temp_file", {{"path", p}, {"content", {1, 2, 3}}}));
    EXPECT_EQ(*app.invoke("read_temp_file", {{"path", p}}), core::Json({1, 2, 3}));
    EXPECT_FALSE(app.invoke("read_temp_file", {{"path", "/etc/passwd"}}));
    // A command without a result answers with JSON null. The cleanup also removes the file written
    // above, since its path lies in the temp folder.
    EXPECT_EQ(*app.invoke("cleanup_temp_files"), core::Json(nullptr));
    EXPECT_FALSE(fs::exists(p));
}

}  // namespace
