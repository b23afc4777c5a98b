// File grants and the confinement of file-command paths, as tables of paths.
#include "platform/file_grants.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "kit/temp_dir.h"

namespace {

TEST(FileGrants, AllowsTheGrantedFileAndItsPartSiblingsOnly) {
    platform::FileGrants grants;
    grants.grant("/home/u/Documents/report.pdf");
    // A part name is the granted name followed by `.part`, `_part_` or `-part` and a number, in
    // the same folder. Any other ending is refused, as with `report.pdf.bak`, and so is a part
    // name in a subfolder. The row with `/./` shows that a path is normalised before it is
    // compared.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/home/u/Documents/report.pdf", true},
        {"/home/u/Documents/./report.pdf", true},
        {"/home/u/Documents/report.pdf.part0", true},
        {"/home/u/Documents/report.pdf_part_12", true},
        {"/home/u/Documents/report.pdf-part3", true},
        {"/home/u/Documents/report.pdfx", false},
        {"/home/u/Documents/report.pdf.bak", false},
        {"/home/u/Documents/other.pdf", false},
        {"/home/u/report.pdf", false},
        {"/home/u/Documents/sub/report.pdf.part0", false},
    };
    for (const auto& [path, allowed] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(grants.allows(path), allowed);
    }
}

TEST(ResolveCommandPath, RefusesRelativeDotDotAndOutsidePathsUnlessGranted) {
    const std::filesystem::path data = "/nonexistent-data-i17";
    platform::FileGrants grants;
    // The grant opens one file outside the data folder together with its part siblings;
    // `/elsewhere/in.bin` in the same folder stays closed.
    grants.grant("/elsewhere/out.bin");
    // An empty second text stands for success. The data folder is matched by whole path
    // components, so `/nonexistent-data-i17-other/a` is outside although its text begins with the
    // folder's. The row with `..` gets a message of its own, not the one for outside paths.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/nonexistent-data-i17/temp/a", ""},
        {"/nonexistent-data-i17/temp/../../etc/passwd", "Path must not contain '..': /nonexistent-data-i17/temp/../../etc/passwd"},
        {"/nonexistent-data-i17-other/a", "Access denied: /nonexistent-data-i17-other/a is outside the app data directory"},
        {"temp/a", "Path must be absolute: temp/a"},
        {"", "Path is empty"},
        {"/elsewhere/out.bin", ""},
        {"/elsewhere/out.bin.part1", ""},
        {"/elsewhere/in.bin", "Access denied: /elsewhere/in.bin is outside the app data directory"},
    };
    for (const auto& [path, error] : cases) {
        SCOPED_TRACE(path);
        const core::Result<std::filesystem::path> resolved = platform::resolve_command_path(data, &grants, path);
        // The conditional reads error() just on failure and maps success to an empty text, so one
        // comparison covers both outcomes.
        EXPECT_EQ(resolved ? std::string() : resolved.error(), error);
    }
}

TEST(ResolveExportTarget, RefusesEveryWayIntoTheDataDirectoryButItsTempFolder) {
    namespace fs = std::filesystem;
    testkit::TempDir temp;
    // The two folders are neighbours, so a path can leave one through `..` and enter the other.
    const fs::path data = temp / "data";
    const fs::path user = temp / "user";
    testkit::write_file(data / "db/database.sqlite", "store");
    testkit::write_file(data / "app.db", "settings");
    fs::create_directories(data / "temp");
    fs::create_directories(user);
    // These links give the store, its folder and the whole data folder a second name elsewhere. A
    // check on the spelling of a path would let them through, so a target has to be judged by
    // where it leads.
    fs::create_symlink(data / "db/database.sqlite", user / "store-link.vrq");
    fs::create_directory_symlink(data / "db", user / "db-link");
    fs::create_directory_symlink(data, temp / "data-link");
    // This link goes the other way, from inside the temp folder out to the user's folder. Writing
    // through it ends outside the data folder, and its row is accepted.
    fs::create_directory_symlink(user, data / "temp/to-user");
    const std::string d = data.string();
    const std::string u = user.string();
    const std::string inside = " is inside the app data directory";

    // The temp folder itself is refused, with or without a trailing slash: a target must be a name
    // below it. Targets need not exist yet. Neither `new-folder/out.vrq` nor `user/images/new.png`
    // does, and their place alone decides that the first is accepted and the second refused.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {u + "/out.vrq", ""},
        {u + "/new-folder/out.vrq", ""},
        {d + "/temp/out.vrq", ""},
        {d + "/temp/sub/out.vrq", ""},
        {d + "/./temp/out.vrq", ""},
        {d + "/temp/to-user/out.vrq", ""},
        {d + "/db/database.sqlite", "Access denied: " + d + "/db/database.sqlite" + inside},
        {d, "Access denied: " + d + inside},
        {d + "/", "Access denied: " + d + "/" + inside},
        {d + "/app.db", "Access denied: " + d + "/app.db" + inside},
        {d + "/user/images/new.png", "Access denied: " + d + "/user/images/new.png" + inside},
        {d + "/temp", "Access denied: " + d + "/temp" + inside},
        {d + "/temp/", "Access denied: " + d + "/temp/" + inside},
        {d + "/temp/../db/database.sqlite", "Access denied: " + d + "/temp/../db/database.sqlite" + inside},
        {u + "/../data/db/database.sqlite", "Access denied: " + u + "/../data/db/database.sqlite" + inside},
        {u + "/store-link.vrq", "Access denied: " + u + "/store-link.vrq" + inside},
        {u + "/db-link/database.sqlite", "Access denied: " + u + "/db-link/database.sqlite" + inside},
        {temp.path().string() + "/data-link/db/database.sqlite",
         "Access denied: " + temp.path().string() + "/data-link/db/database.sqlite" + inside},
    };
    for (const auto& [path, error] : cases) {
        SCOPED_TRACE(path);
        const core::Result<core::FullPath> full = core::FullPath::make(path);
        // Every row must get past this step, those with `..` included, so that a refusal can come
        // from resolve_export_target alone.
        ASSERT_TRUE(full) << full.error();
        const core::Result<fs::path> target = platform::resolve_export_target(data, *full);
        EXPECT_EQ(target ? std::string() : target.error(), error);
        if (target) {
            // An accepted target comes back as it was given, not in resolved form: the row with
            // `/./temp/` keeps its `/./`, and the row through `to-user` still names the link.
            EXPECT_EQ(target->string(), path);
        }
    }
}

TEST(ResolveExportTarget, ALinkInPlaceOfTheTempFolderDoesNotOpenTheFolderItPointsTo) {
    namespace fs = std::filesystem;
    testkit::TempDir temp;
    const fs::path data = temp / "data";
    testkit::write_file(data / "db/database.sqlite", "store");
    // Here `temp` is itself a link to `db`, so `temp/database.sqlite` is the store under another
    // name. If the exception for the temp folder followed the link, an export could overwrite the
    // store.
    fs::create_directory_symlink(data / "db", data / "temp");
    const core::Result<core::FullPath> full = core::FullPath::make((data / "temp/database.sqlite").string());
    ASSERT_TRUE(full);
    EXPECT_FALSE(platform::resolve_export_target(data, *full));
}

}  // namespace
