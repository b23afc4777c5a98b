// Saved exports on real folders: CSV through a scripted save dialog and into a temp HOME's
// Downloads folder, raw bytes through the dialog, the reveal after (never before) the write, the
// grant a chosen path gets, and the commands through the dispatcher with stand-ins registered.
#include "handlers/export/saved_exports.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/whole_file.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"

namespace {

namespace fs = std::filesystem;
namespace ex = handlers::exporter;
using core::Json;

// Notes each revealed file together with its content at that moment, so a reveal that came
// before the write would show.
class ContentRevealer final : public platform::FileRevealer {
public:
    // Reads the file during the call itself. A reveal before the write would record "<missing>" or
    // the older content, and the comparison in the test would fail.
    void reveal(const fs::path& file) override {
        const std::lock_guard lock(mutex_);
        const core::Result<std::string> content = core::read_whole_file(file);
        seen_.emplace_back(file, content ? *content : std::string("<missing>"));
    }
    // Returns a copy made under the lock, so callers can look through it without holding the
    // mutex.
    std::vector<std::pair<fs::path, std::string>> seen() const {
        const std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<fs::path, std::string>> seen_;
};

// The marker keeps a file that cannot be read apart from an empty one, which gives "".
std::string content_of(const fs::path& path) {
    const core::Result<std::string> content = core::read_whole_file(path);
    return content ? *content : std::string("<missing>");
}

// Gives each test its own folder, dialog, grants and revealer. A test queues the path the user is
// to pick before it calls the save function; with nothing queued the dialog behaves as cancelled.
class SavedExportsTest : public ::testing::Test {
protected:
    testkit::TempDir temp_;
    platform::ScriptedSaveDialog dialog_;
    platform::FileGrants grants_;
    ContentRevealer revealer_;
};

TEST_F(SavedExportsTest, CsvThroughTheDialogIsWrittenGrantedAndThenRevealed) {
    const fs::path chosen = temp_ / "report.csv";
    dialog_.queue(chosen);
    // The two escapes are the UTF-8 bytes of one accented letter. A hex escape takes in all hex
    // digits that follow, and the comma ends the second one.
    const std::string csv = "name,score\nZo\xC3\xAB,9\n";
    const core::Result<std::string> path = ex::save_csv_with_dialog(dialog_, &grants_, &revealer_, csv, "scores.csv");
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, chosen.string());
    EXPECT_EQ(content_of(chosen), csv) << "UTF-8 bytes as given, no byte-order mark";
    EXPECT_TRUE(grants_.allows(chosen));

    // Asserted, not expected, because the next line indexes the first request.
    ASSERT_EQ(dialog_.requests().size(), 1u);
    const platform::SaveDialogRequest request = dialog_.requests()[0];
    EXPECT_EQ(request.title, "Save CSV Export");
    EXPECT_EQ(request.proposed_name, "scores.csv");
    EXPECT_EQ(request.filters,
              (std::vector<platform::FileFilter>{{"CSV Files", {"csv"}}, {"All Files", {"*"}}}));
    ASSERT_EQ(revealer_.seen().size(), 1u);
    // The recorded pair holds the content at the moment of the reveal, so equality proves that the
    // whole file was in place by then.
    EXPECT_EQ(revealer_.seen()[0], std::pair(chosen, csv));
}

TEST_F(SavedExportsTest, CancellingEitherDialogWritesAndRevealsNothing) {
    // Nothing was queued in dialog_, which is what makes both calls below end as cancelled.
    const core::Result<std::string> csv = ex::save_csv_with_dialog(dialog_, &grants_, &revealer_, "a", "a.csv");
    ASSERT_FALSE(csv);
    EXPECT_EQ(csv.error(), "Export cancelled by user");
    const core::Result<std::string> bytes =
        ex::save_bytes_with_dialog(dialog_, &grants_, &revealer_, {1, 2}, "a.bin", "Binary", "bin");
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(), "Export cancelled by user");
    EXPECT_TRUE(revealer_.seen().empty());
    // The folder was never used before, so any file left by either call would show here.
    EXPECT_TRUE(fs::is_empty(temp_.path()));
}

TEST_F(SavedExportsTest, AFailedWriteIsReportedLeavesTheOldFileAndRevealsNothing) {
    // The folder of the chosen path does not exist. Saving through the dialog does not create it,
    // unlike saving to Downloads.
    dialog_.queue(temp_ / "missing-folder" / "a.csv");
    const core::Result<std::string> csv = ex::save_csv_with_dialog(dialog_, &grants_, &revealer_, "x", "a.csv");
    ASSERT_FALSE(csv);
    EXPECT_TRUE(csv.error().starts_with("Failed to write CSV file: ")) << csv.error();

    // A folder at the chosen path cannot be replaced by a file: the write fails as a whole.
    fs::create_directories(temp_ / "taken.bin");
    dialog_.queue(temp_ / "taken.bin");
    const core::Result<std::string> bytes =
        ex::save_bytes_with_dialog(dialog_, &grants_, &revealer_, {1}, "taken.bin", "Binary", "bin");
    ASSERT_FALSE(bytes);
    EXPECT_TRUE(bytes.error().starts_with("Failed to write file: ")) << bytes.error();
    EXPECT_TRUE(fs::is_directory(temp_ / "taken.bin"));
    // Covers both failures above: the revealer must not have been called for either.
    EXPECT_TRUE(revealer_.seen().empty());
}

TEST_F(SavedExportsTest, BytesThroughTheDialogAreWrittenExactlyWithTheCallersFilterFirst) {
    const fs::path chosen = temp_ / "out.bin";
    // The old text is longer than the three new bytes, so a write that did not truncate would
    // leave a tail behind. The temporary stream closes at the end of the statement, before the
    // save starts.
    std::ofstream(chosen) << "an older, longer file";
    dialog_.queue(chosen);
    const core::Result<std::string> path =
        ex::save_bytes_with_dialog(dialog_, &grants_, &revealer_, {0, 255, 10}, "out.bin", "Binary Data", "bin");
    ASSERT_TRUE(path) << path.error();
    // The length is needed because the content starts with a zero byte; without it the expected
    // string would be empty. The values 0, 255 and 10 are the bytes \x00, \xFF and the newline.
    EXPECT_EQ(content_of(chosen), std::string("\x00\xFF\n", 3));
    const platform::SaveDialogRequest request = dialog_.requests().at(0);
    EXPECT_EQ(request.title, "Save File");
    EXPECT_EQ(request.filters,
              (std::vector<platform::FileFilter>{{"Binary Data", {"bin"}}, {"All Files", {"*"}}}));
    ASSERT_EQ(revealer_.seen().size(), 1u);
    EXPECT_EQ(revealer_.seen()[0].second, std::string("\x00\xFF\n", 3));
}

TEST_F(SavedExportsTest, DownloadsKeepOnlyTheLastPartOfTheNameAndReplaceAFileOfTheSameName) {
    // Neither home nor Downloads exists yet, so the first save also has to create both.
    const fs::path downloads = temp_ / "home" / "Downloads";
    struct Case {
        const char* filename;
        const char* stored_as;
    };
    // Slashes and backslashes both separate parts, so a\b\win.csv is stored as win.csv. The stored
    // names all differ, which the count of files further down depends on.
    const std::vector<Case> cases = {
        {"grades.csv", "grades.csv"},
        {"../../outside.csv", "outside.csv"},
        {"/etc/passwd", "passwd"},
        {"a\\b\\win.csv", "win.csv"},
        {"sub/dir/deep.csv", "deep.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filename);
        const core::Result<std::string> path = ex::save_csv_to_downloads(downloads, &revealer_, "v1", c.filename);
        ASSERT_TRUE(path) << path.error();
        EXPECT_EQ(*path, (downloads / c.stored_as).string());
        EXPECT_EQ(content_of(downloads / c.stored_as), "v1");
    }
    // Saves under the name of the first case again; the new content must replace "v1" in the same
    // file.
    const core::Result<std::string> again = ex::save_csv_to_downloads(downloads, &revealer_, "second", "grades.csv");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(content_of(downloads / "grades.csv"), "second");
    size_t files = 0;
    // Counts each entry, folders included, so a "sub" folder made from sub/dir/deep.csv would
    // raise the number above five.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(downloads)) ++files;
    EXPECT_EQ(files, cases.size()) << "no numbered copy, no temp file left";
    // This is where ../../outside.csv would land if it were followed: two steps up from
    // home/Downloads is the temp folder.
    EXPECT_FALSE(fs::exists(temp_ / "outside.csv"));
    // One reveal for each of the five cases and one for the repeated save; replacing a file
    // reveals it again.
    EXPECT_EQ(revealer_.seen().size(), cases.size() + 1);
    EXPECT_EQ(revealer_.seen().back(), std::pair(downloads / "grades.csv", std::string("second")));
}

TEST_F(SavedExportsTest, DownloadsWriteAnEmptyFileAndRefuseNamesWithoutALastPart) {
    const fs::path downloads = temp_ / "Downloads";
    // Empty content is valid input and must still create the file.
    const core::Result<std::string> empty = ex::save_csv_to_downloads(downloads, &revealer_, "", "empty.csv");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(fs::is_regular_file(downloads / "empty.csv"));
    EXPECT_EQ(fs::file_size(downloads / "empty.csv"), 0u);
    // None of these names a file: they are empty, end in a separator, or end in a dot part. They
    // fail with the write error's prefix.
    for (const char* name : {"", ".", "..", "dir/", "a/.."}) {
        SCOPED_TRACE(name);
        const core::Result<std::string> refused = ex::save_csv_to_downloads(downloads, &revealer_, "x", name);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().starts_with("Failed to write CSV file to Downloads: ")) << refused.error();
    }
    // Without a folder the save fails before the name matters, with a text of its own.
    const core::Result<std::string> none = ex::save_csv_to_downloads(std::nullopt, &revealer_, "x", "a.csv");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Could not determine Downloads directory");
}

TEST_F(SavedExportsTest, AFolderThatCannotBeMadeIsOnlyWarnedAboutBeforeTheWriteFails) {
    // A regular file at the folder's path makes creating the folder impossible, and writing below
    // it too. The error returned is the one of the write, and the file in the way keeps its
    // content.
    std::ofstream(temp_ / "Downloads") << "a file where the folder should be";
    const core::Result<std::string> path = ex::save_csv_to_downloads(temp_ / "Downloads", &revealer_, "x", "a.csv");
    ASSERT_FALSE(path);
    EXPECT_TRUE(path.error().starts_with("Failed to write CSV file to Downloads: ")) << path.error();
    EXPECT_EQ(content_of(temp_ / "Downloads"), "a file where the folder should be");
}

TEST_F(SavedExportsTest, DownloadsFolderIsInHomeOrTheUsersOwnHomeFolder) {
    {
        // The inner block ends this override before the loop below sets HOME again.
        testkit::ScopedEnv home("HOME", (temp_ / "me").string());
        EXPECT_EQ(ex::downloads_folder(), temp_ / "me" / "Downloads");
    }
    // An unset HOME and a relative one are treated alike: the folder then comes from the account
    // running the test. That path differs between machines, so just its being absolute and its
    // last part are checked.
    for (const std::optional<std::string>& home : {std::optional<std::string>(), std::optional<std::string>("relative")}) {
        testkit::ScopedEnv unset("HOME", home);
        const std::optional<fs::path> folder = ex::downloads_folder();
        ASSERT_TRUE(folder);
        EXPECT_TRUE(folder->is_absolute());
        EXPECT_EQ(folder->filename(), "Downloads");
    }
}

// ---- Through the dispatcher ---------------------------------------------------------------------------

TEST(SavedExportCommands, ExportsLandInTheTempHomesDownloadsAndAreRevealed) {
    testkit::TestApp app;
    // Built after the app because it points into the app's temp folder, and so it is also undone
    // before the app is destroyed.
    testkit::ScopedEnv home("HOME", (app.temp().path() / "home").string());
    // Headless, written files are revealed to a recorder.
    const auto revealer = std::dynamic_pointer_cast<platform::RecordingFileRevealer>(app.shell().states().get<platform::FileRevealer>());
    // The cast gives null if another kind of revealer is registered, and the pointer is used
    // below.
    ASSERT_TRUE(revealer);

    const core::Result<Json> path =
        app.invoke("export_csv_to_downloads", Json{{"csvContent", "a,b\n1,2\n"}, {"filename", "table.csv"}});
    ASSERT_TRUE(path) << path.error();
    const fs::path expected = app.temp().path() / "home" / "Downloads" / "table.csv";
    EXPECT_EQ(*path, expected.string());
    EXPECT_EQ(content_of(expected), "a,b\n1,2\n");
    EXPECT_EQ(revealer->wait_for(1), std::vector<fs::path>{expected});
}

TEST(SavedExportCommands, ADialogsChosenPathMayThenBeWrittenByTheFileCommands) {
    app::FeatureServices without_dialog = app::headless_services();
    // Starts the app without a dialog, so the first command shows the answer for a missing
    // service.
    without_dialog.save_dialog = nullptr;
    testkit::TestApp app(without_dialog);
    const core::Result<Json> unavailable =
        app.invoke("export_csv_with_dialog", Json{{"csvContent", "x"}, {"defaultFilename", "a.csv"}});
    ASSERT_FALSE(unavailable);
    EXPECT_EQ(unavailable.error(), "Save dialog is not available");

    auto dialog = std::make_shared<platform::ScriptedSaveDialog>();
    // Registers the dialog in the app that is already running. The next command finds it, so the
    // lookup cannot have been fixed at startup.
    ASSERT_TRUE(app.shell().states().manage<platform::SaveDialog>(dialog));
    const fs::path chosen = app.temp().path() / "picked.vrq";
    dialog->queue(chosen);
    // Binary content travels as a JSON array with one number per byte.
    const Json bytes = Json::array({0, 255, 10});
    const core::Result<Json> path = app.invoke(
        "save_binary_file_with_dialog",
        Json{{"bytes", bytes}, {"defaultFilename", "picked.vrq"}, {"filterName", "Project"}, {"filterExt", "vrq"}});
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, chosen.string());
    EXPECT_EQ(content_of(chosen), std::string("\x00\xFF\n", 3));

    // The web interface then writes a larger result in parts beside it and joins them.
    const std::string part = chosen.string() + ".part0";
    // The user never picked the .part0 path itself; the write is allowed because of the grant for
    // the chosen file beside it. The bytes 65 and 66 are "AB".
    ASSERT_TRUE(app.invoke("write_temp_file", Json{{"path", part}, {"content", Json::array({65, 66})}}));
    ASSERT_TRUE(app.invoke("combine_files", Json{{"sourcePaths", Json::array({part})}, {"targetPath", chosen.string()}}));
    // The joined parts replace the three bytes saved before; they are not appended to them.
    EXPECT_EQ(content_of(chosen), "AB");
    // other.vrq lies in the same folder as the chosen file but was not chosen, so the grant does
    // not open up the whole folder.
    const core::Result<Json> elsewhere = app.invoke(
        "write_temp_file", Json{{"path", (app.temp().path() / "other.vrq").string()}, {"content", Json::array({1})}});
    ASSERT_FALSE(elsewhere);
    EXPECT_TRUE(elsewhere.error().starts_with("Access denied: ")) << elsewhere.error();
}

}  // namespace
