// The data folder's instance lock on a real folder: one holder at a time (another open of the file
// counts as another process), released when its holder goes, private, never through a link, and
// not handed to the programs the holder starts.
#include "main/instance_lock.h"

#include <optional>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/process.h"
#include "kit/temp_dir.h"

namespace {

TEST(DataFolderLock, OneHolderAtATimeUntilItGoes) {
    testkit::TempDir temp;
    const std::filesystem::path data = temp / "new" / "data";
    std::optional<core::Child> sleeper;
    {
        auto first = app::lock_data_folder(data);
        ASSERT_TRUE(first) << first.error();
        EXPECT_TRUE(first->held());
        auto second = app::lock_data_folder(data);
        ASSERT_TRUE(second) << second.error();
        EXPECT_FALSE(second->held());

        struct stat info{};
        ASSERT_EQ(::stat((data / app::kInstanceLockFile).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(data.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);

        // A program the holder starts does not hold the folder after it.
        core::ProcessSpec sleeper_spec;
        sleeper_spec.argv = {"sleep", "60"};
        auto started = core::Child::spawn(sleeper_spec);
        ASSERT_TRUE(started) << started.error();
        sleeper.emplace(std::move(*started));

        app::DataFolderLock moved = std::move(*first);
        EXPECT_TRUE(moved.held());
        auto while_moved = app::lock_data_folder(data);
        ASSERT_TRUE(while_moved) << while_moved.error();
        EXPECT_FALSE(while_moved->held());
    }
    ASSERT_TRUE(sleeper.has_value());
    EXPECT_EQ(sleeper->try_wait(), std::nullopt);
    auto after = app::lock_data_folder(data);
    ASSERT_TRUE(after) << after.error();
    EXPECT_TRUE(after->held());
}

TEST(DataFolderLock, RefusesALinkOrAFolderInPlaceOfTheLockFile) {
    testkit::TempDir temp;
    const std::filesystem::path linked = temp / "linked";
    std::filesystem::create_directories(linked);
    std::filesystem::create_symlink(temp / "elsewhere", linked / app::kInstanceLockFile);
    const std::filesystem::path folder = temp / "folder";
    std::filesystem::create_directories(folder / app::kInstanceLockFile);

    for (const auto& data : {linked, folder}) {
        auto lock = app::lock_data_folder(data);
        EXPECT_FALSE(lock) << data;
    }
    EXPECT_FALSE(std::filesystem::exists(temp / "elsewhere"));
}

}  // namespace
