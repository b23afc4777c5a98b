// The stored interface language: the default, exact round trips (empty text and line breaks
// included) and the failures of a bad file.
#include "handlers/language/user_language.h"

#include <gtest/gtest.h>

#include "kit/temp_dir.h"
#include "kit/test_app.h"

namespace {

namespace fs = std::filesystem;
namespace lang = handlers::language;

TEST(UserLanguage, DefaultsToEnglishWithoutCreatingTheFile) {
    testkit::TempDir temp;
    EXPECT_EQ(*lang::read_language(temp.path()), "en");
    EXPECT_FALSE(fs::exists(temp / "user"));
}

TEST(UserLanguage, StoredTextComesBackExactly) {
    testkit::TempDir temp;
    for (const std::string code : {"de", "", "pt-BR\n", "  zh-Hant ", "日本語"}) {
        SCOPED_TRACE(code);
        ASSERT_TRUE(lang::write_language(temp.path(), code));
        EXPECT_EQ(testkit::read_file(temp / "user/config/language.txt"), code);
        EXPECT_EQ(*lang::read_language(temp.path()), code);
    }
}

TEST(UserLanguage, BadFileAnswersReadError) {
    testkit::TempDir temp;
    testkit::write_file(temp / "user/config/language.txt", "\xff\xfe");
    EXPECT_TRUE(lang::read_language(temp.path()).error().starts_with("Failed to read language preference: "));
    testkit::write_file(temp / "other/user/config", "a file where the folder should be");
    EXPECT_TRUE(lang::write_language(temp / "other", "de").error().starts_with("Failed to create config directory: "));
}

TEST(UserLanguageCommands, SetThenGet) {
    testkit::TestApp app;
    EXPECT_EQ(*app.invoke("get_user_language"), "en");
    ASSERT_TRUE(app.invoke("set_user_language", {{"language", "fr"}}));
    EXPECT_EQ(*app.invoke("get_user_language"), "fr");
}

}  // namespace
