// The minisign checker against keys and signatures that the minisign program makes.
#include "core/minisign.h"

#include <gtest/gtest.h>

#include "core/base64.h"
#include "fakes/update_host.h"
#include "kit/temp_dir.h"

namespace {

class MinisignTest : public ::testing::Test {
protected:
    testkit::TempDir temp_;
    testkit::MinisignKeys keys_{temp_.path() / "keys"};
    std::filesystem::path file_ = temp_.path() / "package.tar.gz";

    void SetUp() override { testkit::write_file(file_, std::string(100000, 'p') + "end"); }
};

TEST_F(MinisignTest, AcceptsWhatMinisignSignsInEitherFormAndAnswersTheTrustedComment) {
    struct Case {
        const char* name;
        bool legacy;
        bool base64_key;
        bool base64_signature;
    };
    for (const Case& c : {Case{"hashed", false, false, false}, Case{"legacy", true, false, false},
                          Case{"base64 texts", false, true, true}, Case{"legacy base64", true, true, true}}) {
        SCOPED_TRACE(c.name);
        const std::string signature = keys_.sign(file_, c.legacy, "file:package version:2");
        const std::string key = c.base64_key ? core::base64_encode(keys_.public_key()) : keys_.public_key();
        const std::string sig = c.base64_signature ? core::base64_encode(signature) : signature;
        const core::Result<std::string> checked = core::verify_minisign_file(file_, key, sig);
        ASSERT_TRUE(checked) << checked.error();
        EXPECT_EQ(*checked, "file:package version:2");
    }
    // The key line alone, as `minisign -P` takes it.
    const std::string line = keys_.public_key().substr(keys_.public_key().find('\n') + 1);
    EXPECT_TRUE(core::verify_minisign_file(file_, line, keys_.sign(file_)));
}

TEST_F(MinisignTest, RefusesAChangedFileAnotherKeyAForgedCommentAndUnreadableTexts) {
    const std::string signature = keys_.sign(file_);
    const std::string legacy = keys_.sign(file_, true);
    testkit::MinisignKeys other(temp_.path() / "other");
    std::string forged = signature;
    forged.replace(forged.find("timestamp:1"), 11, "timestamp:2");

    const std::filesystem::path changed = temp_.path() / "changed";
    testkit::write_file(changed, std::string(100000, 'p') + "enD");
    struct Case {
        const char* name;
        std::filesystem::path file;
        std::string key;
        std::string signature;
        std::string error;
    };
    const Case cases[] = {
        {"changed file", changed, keys_.public_key(), signature, "The signature does not match the file"},
        {"changed file, legacy", changed, keys_.public_key(), legacy, "The signature does not match the file"},
        {"another key", file_, other.public_key(), signature, "The signature was made with another key"},
        {"forged comment", file_, keys_.public_key(), forged, "The trusted comment of the signature is not authentic"},
        {"not a signature", file_, keys_.public_key(), "untrusted comment: x\nAAAA\n", "Invalid minisign signature"},
        {"not a key", file_, "RWQ=", signature, "Invalid minisign public key"},
        {"missing file", temp_.path() / "none", keys_.public_key(), signature, "Failed to read "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const core::Result<std::string> checked = core::verify_minisign_file(c.file, c.key, c.signature);
        ASSERT_FALSE(checked);
        EXPECT_TRUE(checked.error().starts_with(c.error)) << checked.error();
    }
}

}  // namespace
