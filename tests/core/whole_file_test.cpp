// Whole-file reads: the bytes as they are, and the system's reason when a file cannot be read.
#include "core/whole_file.h"

#include <gtest/gtest.h>

#include "kit/temp_dir.h"

namespace {

TEST(WholeFile, ReadsBytesAndRefusesWhatIsNotAReadableTextFile) {
    testkit::TempDir temp;
    const std::string bytes("a\0b\n\xff", 5);
    testkit::write_file(temp / "f", bytes);
    EXPECT_EQ(*core::read_whole_file(temp / "f"), bytes);
    EXPECT_EQ(core::read_text_file(temp / "f").error(), "stream did not contain valid UTF-8");
    EXPECT_EQ(core::read_whole_file(temp / "missing").error(), "No such file or directory");
    EXPECT_EQ(core::read_whole_file(temp.path()).error(), "Is a directory");
    testkit::write_file(temp / "empty", "");
    EXPECT_EQ(*core::read_text_file(temp / "empty"), "");
}

}  // namespace
