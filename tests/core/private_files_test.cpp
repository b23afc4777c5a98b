// The data folder is made private: an install from before folders were private is tightened
// once, without following links out of it.
#include "core/private_files.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "kit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

void write_with_mode(const fs::path& path, mode_t mode) {
    std::ofstream(path) << "x";
    fs::permissions(path, static_cast<fs::perms>(mode));
}

TEST(DataFolder, AnOlderInstallIsTightenedWithoutFollowingLinksOut) {
    testkit::TempDir temp;
    const fs::path data = temp / "data";
    fs::create_directories(data / "db");
    fs::create_directories(data / "user" / "images");
    write_with_mode(data / "db" / "database.sqlite", 0644);
    write_with_mode(data / "user_config.json", 0664);
    write_with_mode(data / "user" / "images" / "a.png", 0755);
    for (const fs::path& folder : {data, data / "db", data / "user", data / "user" / "images"}) {
        fs::permissions(folder, static_cast<fs::perms>(0755));
    }
    write_with_mode(temp / "outside.txt", 0644);
    fs::create_symlink(temp / "outside.txt", data / "user" / "link.txt");

    ASSERT_TRUE(core::make_data_folder_private(data));

    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "db"), 0700u);
    EXPECT_EQ(mode_of(data / "user" / "images"), 0700u);
    EXPECT_EQ(mode_of(data / "db" / "database.sqlite"), 0600u);
    EXPECT_EQ(mode_of(data / "user_config.json"), 0600u);
    EXPECT_EQ(mode_of(data / "user" / "images" / "a.png"), 0700u);
    EXPECT_EQ(mode_of(temp / "outside.txt"), 0644u);
}

TEST(DataFolder, AMissingFolderIsCreatedPrivateAndAFileInItsPlaceIsAnError) {
    testkit::TempDir temp;
    ASSERT_TRUE(core::make_data_folder_private(temp / "new" / "data"));
    EXPECT_EQ(mode_of(temp / "new" / "data"), 0700u);

    std::ofstream(temp / "file") << "x";
    EXPECT_FALSE(core::make_data_folder_private(temp / "file"));
}

}  // namespace
