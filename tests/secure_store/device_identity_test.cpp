// Device id: the id's Unicode rules, the record's golden vector, key derivation, and the
// read / take over / make anew sequence with its messages on standard error.
#include "secure_store/device_identity.h"

#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/base64.h"
#include "machine_fixture.h"
#include "core/whole_file.h"

namespace {

using secure_store_test::kDeviceId;
using secure_store_test::kHost;
using secure_store_test::kMachine;
using secure_store_test::MachineTest;
namespace fs = std::filesystem;

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

void write_text(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const fs::path& path) { return core::read_whole_file(path).value_or("<missing>"); }

TEST(DeviceIdRules, BuildsTheIdFromHostAndMachineParts) {
    struct Case {
        const char* host;
        const char* machine;
        const char* id;
    };
    const Case cases[] = {
        {"Studio-Mac-07", kMachine, "duzive-studioma-1A2B3C4D-5E6"},
        {"MY-Mac.local", "abc", "duzive-mymacloc-abc"},
        {"--..__", "0123456789abcdef", "duzive--0123456789ab"},  // no letters or digits: empty host part
        {"device", "unknown-machine", "duzive-device-unknown-mach"},
        // Unicode letters and digits count; the lower-case mapping follows the selection.
        {"Ünïcödé-Höst", "m", "duzive-ünïcödéh-m"},
        {"\xE2\x85\xA0\xE2\x85\xA1x", "m", "duzive-\xE2\x85\xB0\xE2\x85\xB1x-m"},  // Roman numerals Ⅰ Ⅱ -> ⅰ ⅱ
        // İ (U+0130) lower-cases to i + combining dot: the part grows past 8 characters.
        {"\xC4\xB0" "ABCDEFGHIJ", "m", "duzive-i\xCC\x87" "abcdefg-m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(secure_store::make_device_id(c.host, c.machine), c.id);
    }
}

TEST_F(MachineTest, NewIdFollowsTheMachineAndFallsBackToDeviceAndUnknownMachine) {
    EXPECT_EQ(secure_store::new_device_id(), kDeviceId);
    set_host(std::optional<std::string>());  // unreadable host name
    core::override_machine_identity(std::string(core::kUnknownMachine));
    EXPECT_EQ(secure_store::new_device_id(), "duzive-device-unknown-mach");
}

TEST_F(MachineTest, DerivesTheThreeKeysAsGoldenVectors) {
    EXPECT_EQ(hex(secure_store::derive_device_id_key()),
              "69fb1b5f55269b6e05a0e2300ace29799a686994c0b5f0f24e28d62797f022a6");
    EXPECT_EQ(hex(secure_store::derive_session_key(kDeviceId)),
              "9c0927ff3d5779edb68fbe25bf4e2b60100a82e7df2432c118c703cfd5fc54b0");
    EXPECT_EQ(hex(secure_store::derive_storage_key(kDeviceId)),
              "d5de6393331022c892534b5dbe7c9ec8e768cfbe08ad284b8b83601ae97375e4");
    // Without a readable host name the session key simply leaves it out.
    set_host(std::optional<std::string>());
    EXPECT_EQ(hex(secure_store::derive_session_key(kDeviceId)),
              "04ee240ff17dbfd44d9d1dfa43395b05b66b1985a9d06feefa335c5c952fbefc");
}

TEST_F(MachineTest, SealsTheDeviceIdRecordAsTheGoldenVector) {
    const core::Bytes nonce = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const auto record =
        secure_store::seal_device_id_record(kDeviceId, secure_store::derive_device_id_key(), nonce, 1700000000);
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(*record,
              R"({"encrypted_data":"GsIo3Sxr53vHSfWPo6cz3KZkxmLt1IZeBAB/FCKFGHR2mkdZ4cgmYYEKleY=",)"
              R"("nonce":"AAECAwQFBgcICQoL","created_at":1700000000})");
    EXPECT_EQ(secure_store::open_device_id_record(*record, secure_store::derive_device_id_key()).value_or(""),
              kDeviceId);
}

TEST_F(MachineTest, MakesTheIdOnceAndReadsItBackFromThePrivateRecord) {
    secure_store_test::pin_counting_random_source();
    EXPECT_EQ(secure_store::get_or_create_device_id(data_dir()), kDeviceId);
    const fs::path record = data_dir() / "device_id.txt.enc";
    ASSERT_TRUE(fs::exists(record));
    EXPECT_EQ(fs::status(record).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NE(read_text(record).find(R"("nonce":"AAECAwQFBgcICQoL")"), std::string::npos);

    // Read back from the record from now on.
    EXPECT_EQ(secure_store::get_or_create_device_id(data_dir()), kDeviceId);
}

TEST_F(MachineTest, ReturnsAStoredIdExactlyEvenIfItIsNotTheMachineDerivedOne) {
    ASSERT_TRUE(secure_store::save_encrypted_device_id(data_dir(), "  custom id  "));
    EXPECT_EQ(secure_store::get_or_create_device_id(data_dir()), "  custom id  ");
}

TEST_F(MachineTest, TakesOverALegacyIdTrimmedAndDeletesTheLegacyFile) {
    write_text(data_dir() / "device_id.txt", "  legacy-id-42 \n");
    EXPECT_EQ(secure_store::get_or_create_device_id(data_dir()), "legacy-id-42");
    EXPECT_FALSE(fs::exists(data_dir() / "device_id.txt"));
    EXPECT_EQ(secure_store::get_or_create_device_id(data_dir()), "legacy-id-42");
}

TEST_F(MachineTest, IgnoresALegacyFileOfOnlyWhiteSpaceAndLeavesIt) {
    write_text(data_dir() / "device_id.txt", " \n\t ");
    EXPECT_EQ(secure_store::get_or_create_device_id(data_dir()), kDeviceId);
    EXPECT_TRUE(fs::exists(data_dir() / "device_id.txt"));
}

TEST_F(MachineTest, ReportsUnreadableRecordsOnStandardErrorAndFallsThrough) {
    struct Case {
        const char* record;
        const char* logged;
    };
    const Case cases[] = {
        {R"({"encrypted_data":"AAAA","nonce":5})", "Failed to decrypt device ID: Invalid nonce format\n"},
        {R"({"nonce":"AAECAwQFBgcICQoL"})", "Failed to decrypt device ID: Invalid encrypted data format\n"},
        {"not json", "Failed to decrypt device ID: Failed to parse encrypted device ID: "},
        {R"({"encrypted_data":"AAAA","nonce":"AAEC"})", "Failed to decrypt device ID: Failed to decode nonce: "},
        {R"({"encrypted_data":"AAAA","nonce":"%%%%"})",
         "Failed to decrypt device ID: Failed to decode nonce: Invalid base64\n"},
        {R"({"encrypted_data":"!","nonce":"AAECAwQFBgcICQoL"})",
         "Failed to decrypt device ID: Failed to decode encrypted data: Invalid base64\n"},
        {R"({"encrypted_data":"AAAAAAAAAAAAAAAAAAAAAA==","nonce":"AAECAwQFBgcICQoL"})",
         "Failed to decrypt device ID: Failed to decrypt device ID: authentication failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        write_text(data_dir() / "device_id.txt.enc", c.record);
        testing::internal::CaptureStderr();
        EXPECT_EQ(secure_store::get_or_create_device_id(data_dir()), kDeviceId);
        const std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(logged.rfind(c.logged, 0), 0u) << logged;
        // The record was rewritten and now reads back without a message.
        testing::internal::CaptureStderr();
        EXPECT_EQ(secure_store::get_or_create_device_id(data_dir()), kDeviceId);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST_F(MachineTest, AChangedHostNameMakesANewIdAndRewritesTheRecord) {
    EXPECT_EQ(secure_store::get_or_create_device_id(data_dir()), kDeviceId);
    set_host(std::optional<std::string>("Office-PC"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(secure_store::get_or_create_device_id(data_dir()), "duzive-officepc-1A2B3C4D-5E6");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to decrypt device ID: "), std::string::npos);
    EXPECT_EQ(secure_store::get_or_create_device_id(data_dir()), "duzive-officepc-1A2B3C4D-5E6");
}

TEST_F(MachineTest, StillAnswersAnIdWhenTheRecordCannotBeWritten) {
    const fs::path missing = data_dir() / "not-created";
    testing::internal::CaptureStderr();
    EXPECT_EQ(secure_store::get_or_create_device_id(missing), kDeviceId);
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Failed to encrypt device ID: Failed to save encrypted device ID: ", 0),
              0u);
    EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
