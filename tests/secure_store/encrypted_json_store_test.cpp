// The encrypted JSON file store: golden envelope, round trips in order, backups, key versions,
// plain-file take-over, the read rules' error texts, and the command forms' name rules.
#include "secure_store/encrypted_json_store.h"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "machine_fixture.h"
#include "core/whole_file.h"

namespace {

using secure_store_test::kDeviceId;
using secure_store_test::MachineTest;
namespace fs = std::filesystem;
using core::Json;

void write_text(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }
std::string read_text(const fs::path& path) { return core::read_whole_file(path).value_or("<missing>"); }

class EncryptedJsonStoreTest : public MachineTest {
protected:
    fs::path file(std::string_view name) const { return data_dir() / std::string(name); }
    core::Result<std::optional<Json>> load(std::string_view name) {
        return secure_store::load_encrypted_json(data_dir(), name);
    }
    void save(std::string_view name, const Json& value) {
        ASSERT_TRUE(secure_store::save_encrypted_json(data_dir(), name, value));
    }
    // Writes an entry sealed under `key` for `device_id`, as an older version would have.
    void plant(std::string_view name, const Json& value, const secure_store::Key& key, std::string_view device_id) {
        write_text(file(std::string(name) + ".enc"), secure_store::seal_entry(value, key, device_id).value());
    }
    std::string envelope_nonce(std::string_view file_name) {
        return Json::parse(read_text(file(file_name)))["nonce"].get<std::string>();
    }
};

TEST_F(EncryptedJsonStoreTest, WritesTheGoldenEnvelopeCompactAndPrivate) {
    ASSERT_EQ(secure_store::get_or_create_device_id(data_dir()), kDeviceId);
    secure_store_test::pin_counting_random_source();
    save("prefs", Json::parse(R"({"b":1,"a":[true,null,"x"]})"));
    const std::string text = read_text(file("prefs.enc"));
    const Json envelope = Json::parse(text);
    EXPECT_EQ(envelope["encrypted_data"], "s/SSN5IjU9znTyyJJ+5S12FcAbUowG7yIsj6Sx97GK9MyNvREMGUdGKOYg==");
    EXPECT_EQ(envelope["nonce"], "AAECAwQFBgcICQoL");
    EXPECT_EQ(envelope["machine_id"], kDeviceId);
    EXPECT_EQ(envelope["expires_at"].get<std::int64_t>() - envelope["created_at"].get<std::int64_t>(), 31536000);
    EXPECT_EQ(text, envelope.dump());  // compact, members in order
    EXPECT_EQ(fs::status(file("prefs.enc")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(EncryptedJsonStoreTest, RoundTripsValuesKeepingMemberOrder) {
    for (const char* text : {R"({"z":1,"a":{"y":[1,2,{"b":null}],"c":"ü"}})", "null", "[]", "\"text\"", "3.5"}) {
        SCOPED_TRACE(text);
        save("value", Json::parse(text));
        const auto loaded = load("value");
        ASSERT_TRUE(loaded) << loaded.error();
        ASSERT_TRUE(loaded->has_value());
        EXPECT_EQ((*loaded)->dump(), Json::parse(text).dump());
    }
    EXPECT_EQ(load("never-saved").value(), std::nullopt);
}

TEST_F(EncryptedJsonStoreTest, KeepsThePreviousEntryAsBackupAndFallsBackToItOnlyWhenUnreadable) {
    save("doc", Json{{"v", 1}});
    save("doc", Json{{"v", 2}});
    EXPECT_NE(envelope_nonce("doc.enc"), envelope_nonce("doc.enc.bak"));
    EXPECT_EQ(secure_store::read_encrypted_envelope(file("doc.enc.bak")).has_value(), true);

    // An entry that cannot be parsed: the backup answers.
    write_text(file("doc.enc"), "garbage");
    EXPECT_EQ(load("doc")->value(), (Json{{"v", 1}}));

    // Both unreadable.
    write_text(file("doc.enc.bak"), "{}");
    EXPECT_EQ(load("doc").error(),
              "Failed to read encrypted file (primary + backup): Failed to parse encrypted file: Invalid JSON at "
              "line 1, column 1: syntax error while parsing value - invalid literal | Failed to "
              "parse encrypted file: missing field `encrypted_data`");

    // No backup: the primary's text alone.
    fs::remove(file("doc.enc.bak"));
    EXPECT_EQ(load("doc").error().rfind("Failed to parse encrypted file: ", 0), 0u);
}

TEST_F(EncryptedJsonStoreTest, AnEntryNoKeyOpensFailsEvenWithAGoodBackupAndNeverReplacesIt) {
    save("doc", Json{{"v", 1}});
    save("doc", Json{{"v", 2}});
    const std::string good_backup = read_text(file("doc.enc.bak"));
    plant("doc", Json{{"v", 3}}, secure_store::Key{}, "duzive-elsewhere");  // a foreign key

    EXPECT_EQ(load("doc").error(), "v1-embedded: Failed to decrypt data: authentication failed");
    // The next save writes a new entry, but the backup that opens is kept rather than the foreign entry.
    save("doc", Json{{"v", 4}});
    EXPECT_EQ(read_text(file("doc.enc.bak")), good_backup);
    EXPECT_EQ(load("doc")->value(), (Json{{"v", 4}}));
}

TEST_F(EncryptedJsonStoreTest, OpensOlderKeyVersionsAndRewritesThemUnderTheCurrentKey) {
    struct Case {
        const char* label;
        secure_store::Key key;
        const char* device_id;
    };
    const Case cases[] = {
        {"v1-current", secure_store::derive_session_key(kDeviceId), kDeviceId},
        {"v2-embedded", secure_store::derive_storage_key("duzive-old-id"), "duzive-old-id"},
        {"v1-embedded", secure_store::derive_session_key("duzive-old-id"), "duzive-old-id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(file("old.enc.bak"));
        plant("old", Json{{"from", c.label}}, c.key, c.device_id);
        const std::string planted = read_text(file("old.enc"));
        EXPECT_EQ(load("old")->value(), (Json{{"from", c.label}}));
        // Rewritten under v2-current with the old entry as backup.
        EXPECT_EQ(read_text(file("old.enc.bak")), planted);
        const Json rewritten = Json::parse(read_text(file("old.enc")));
        EXPECT_EQ(rewritten["machine_id"], kDeviceId);
        const auto opened = secure_store::read_encrypted_envelope(file("old.enc"));
        ASSERT_TRUE(opened);
        EXPECT_EQ(load("old")->value(), (Json{{"from", c.label}}));
        EXPECT_EQ(read_text(file("old.enc")), rewritten.dump());  // second load: no rewrite
    }
}

TEST_F(EncryptedJsonStoreTest, ReportsEachTryOfTheLastKeyVersion) {
    save("doc", Json{{"v", 1}});
    const Json good = Json::parse(read_text(file("doc.enc")));
    struct Case {
        const char* member;
        Json value;
        const char* error;
    };
    const Case cases[] = {
        {"nonce", "AAAAAAAAAAA=", "v1-embedded: Invalid nonce length: 8"},
        {"nonce", "@@", "v1-embedded: Failed to decode nonce: Invalid base64"},
        {"encrypted_data", "@@", "v1-embedded: Failed to decode encrypted data: Invalid base64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        Json changed = good;
        changed[c.member] = c.value;
        write_text(file("doc.enc"), changed.dump());
        EXPECT_EQ(load("doc").error(), c.error);
    }
    // Plaintexts that are not UTF-8 or not JSON, sealed under the current key.
    const auto seal_raw = [&](std::string_view plaintext) {
        const core::Bytes nonce(12, 1);
        const auto sealed = core::aes256gcm_seal(secure_store::derive_session_key("x"), nonce, core::as_bytes(plaintext));
        Json changed = good;
        changed["machine_id"] = "x";
        changed["nonce"] = core::base64_encode(nonce);
        changed["encrypted_data"] = core::base64_encode(*sealed);
        write_text(file("doc.enc"), changed.dump());
    };
    seal_raw("\xff\xfe");
    EXPECT_EQ(load("doc").error(), "v1-embedded: Failed to convert decrypted data to string: invalid utf-8");
    seal_raw("{not json");
    EXPECT_EQ(load("doc").error().rfind("v1-embedded: Failed to parse decrypted JSON: ", 0), 0u);
}

TEST_F(EncryptedJsonStoreTest, TakesOverAPlainFileOnceAndLeavesOneThatIsNotJson) {
    write_text(file("old_prefs.json"), R"({"theme":"dark","size":2})");
    EXPECT_EQ(load("old_prefs.json")->value().dump(), R"({"theme":"dark","size":2})");
    EXPECT_FALSE(fs::exists(file("old_prefs.json")));
    EXPECT_TRUE(fs::exists(file("old_prefs.json.enc")));
    EXPECT_EQ(load("old_prefs.json")->value().dump(), R"({"theme":"dark","size":2})");

    write_text(file("broken"), "{nope");
    EXPECT_EQ(load("broken").error().rfind("Failed to parse JSON: ", 0), 0u);
    EXPECT_TRUE(fs::exists(file("broken")));

    // A save of a name removes its plain file unread.
    write_text(file("replaced"), "[1]");
    save("replaced", Json{2});
    EXPECT_FALSE(fs::exists(file("replaced")));
}

TEST_F(EncryptedJsonStoreTest, DeleteRemovesEntryAndPlainFileButKeepsTheBackup) {
    save("doc", Json{1});
    save("doc", Json{2});
    write_text(file("doc"), "[3]");
    ASSERT_TRUE(secure_store::delete_encrypted_file(data_dir(), "doc"));
    EXPECT_FALSE(fs::exists(file("doc.enc")));
    EXPECT_FALSE(fs::exists(file("doc")));
    EXPECT_TRUE(fs::exists(file("doc.enc.bak")));
    EXPECT_EQ(load("doc").value(), std::nullopt);
}

TEST_F(EncryptedJsonStoreTest, AYearOldEntryStillLoads) {
    save("doc", Json{1});
    Json envelope = Json::parse(read_text(file("doc.enc")));
    envelope["created_at"] = 1;
    envelope["expires_at"] = 2;
    write_text(file("doc.enc"), envelope.dump());
    EXPECT_EQ(load("doc")->value(), Json{1});
}

TEST_F(EncryptedJsonStoreTest, NamesMayHoldFoldersButNeverLeaveTheDataDirectory) {
    save("nested/deeper/doc", Json{1});
    EXPECT_TRUE(fs::exists(file("nested/deeper/doc.enc")));
    EXPECT_EQ(fs::status(file("nested")).permissions() & fs::perms::all, fs::perms::owner_all);
    for (const std::string& name : std::vector<std::string>{"", "../escape", "a/../../b", "/etc/passwd", std::string("a\0b", 3), "a/", "."}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(secure_store::save_encrypted_json(data_dir(), name, Json{1}).error(), "Invalid file name");
        EXPECT_EQ(load(name).error(), "Invalid file name");
        EXPECT_EQ(secure_store::delete_encrypted_file(data_dir(), name).error(), "Invalid file name");
    }
    EXPECT_FALSE(fs::exists(temp_.path() / "escape.enc"));
}

TEST_F(EncryptedJsonStoreTest, CommandFormsTakeOnlySafeSingleNamesAndNeverFollowLinks) {
    ASSERT_TRUE(secure_store::encrypt_json_file(data_dir(), "notes.json", Json{{"a", 1}}));
    EXPECT_EQ(secure_store::decrypt_json_file(data_dir(), "notes.json").value(), (Json{{"a", 1}}));
    EXPECT_EQ(secure_store::decrypt_json_file(data_dir(), "missing").value(), Json(nullptr));

    for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", "../x", "/abs", std::string("a\0", 2),
                                                            "notes.enc", "notes.enc.bak", "notes.tmp"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(secure_store::encrypt_json_file(data_dir(), name, Json{1}).error(), "Invalid file name");
        EXPECT_EQ(secure_store::decrypt_json_file(data_dir(), name).error(), "Invalid file name");
        EXPECT_EQ(secure_store::delete_encrypted_json_file(data_dir(), name).error(), "Invalid file name");
    }

    // A link planted under the entry's name is refused, not followed.
    write_text(temp_.path() / "outside.txt", "keep me");
    fs::create_symlink(temp_.path() / "outside.txt", file("linked.enc"));
    EXPECT_EQ(secure_store::encrypt_json_file(data_dir(), "linked", Json{1}).error(), "Invalid file name");
    fs::create_symlink(temp_.path() / "outside.txt", file("plainlink"));
    EXPECT_EQ(secure_store::decrypt_json_file(data_dir(), "plainlink").error(), "Invalid file name");
    EXPECT_EQ(secure_store::delete_encrypted_json_file(data_dir(), "plainlink").error(), "Invalid file name");
    EXPECT_EQ(read_text(temp_.path() / "outside.txt"), "keep me");
}

// Reading "notes.enc" once turned the entry "notes" into "notes.enc.enc" and removed it.
TEST_F(EncryptedJsonStoreTest, AnotherEntrysFileIsNeverTakenOverAsAPlainFile) {
    ASSERT_TRUE(secure_store::encrypt_json_file(data_dir(), "notes", Json{{"kept", true}}));
    const std::string entry = read_text(file("notes.enc"));
    EXPECT_EQ(secure_store::decrypt_json_file(data_dir(), "notes.enc").error(), "Invalid file name");
    // The store's own forms see no plain file there either, and neither a save nor a delete removes it.
    EXPECT_EQ(load("notes.enc").value(), std::nullopt);
    save("notes.enc", Json{1});
    ASSERT_TRUE(secure_store::delete_encrypted_file(data_dir(), "notes.enc"));
    EXPECT_EQ(read_text(file("notes.enc")), entry);
    EXPECT_EQ(secure_store::decrypt_json_file(data_dir(), "notes").value(), (Json{{"kept", true}}));
}

TEST_F(EncryptedJsonStoreTest, CommandFormsNeverTakeOverAnotherFeaturesPlainFile) {
    write_text(file("user_config.json"), R"({"owner":"settings feature"})");
    EXPECT_EQ(secure_store::decrypt_json_file(data_dir(), "user_config.json").value(), Json(nullptr));
    ASSERT_TRUE(secure_store::encrypt_json_file(data_dir(), "user_config.json", Json{1}));
    ASSERT_TRUE(secure_store::delete_encrypted_json_file(data_dir(), "user_config.json"));
    EXPECT_EQ(read_text(file("user_config.json")), R"({"owner":"settings feature"})");

    // Other names are taken over as the store does.
    write_text(file("legacy_notes.json"), "[1,2]");
    EXPECT_EQ(secure_store::decrypt_json_file(data_dir(), "legacy_notes.json").value(), Json::parse("[1,2]"));
    EXPECT_FALSE(fs::exists(file("legacy_notes.json")));
}

TEST_F(EncryptedJsonStoreTest, RefusesValuesNestedTooDeepAndKeepsTheEarlierEntry) {
    save("doc", Json{{"v", 1}});
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(secure_store::save_encrypted_json(data_dir(), "doc", Json::parse(deep)).error(),
              "Failed to serialize data: nesting deeper than 512 levels");
    EXPECT_EQ(load("doc")->value(), (Json{{"v", 1}}));
    // 512 levels are fine.
    const std::string fine = std::string(512, '[') + std::string(512, ']');
    save("doc", Json::parse(fine));
    EXPECT_EQ(load("doc")->value().dump(), fine);
    // A deep plain file of an older version is refused, not taken over.
    write_text(file("deep_plain"), deep);
    EXPECT_EQ(load("deep_plain").error(), "Failed to parse JSON: Invalid JSON: nested deeper than 512 levels");
    EXPECT_TRUE(fs::exists(file("deep_plain")));
}

TEST_F(EncryptedJsonStoreTest, ConcurrentSavesOfOneNameLeaveOneWholeEntry) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([this, i] {
            for (int round = 0; round < 5; ++round) {
                EXPECT_TRUE(secure_store::save_encrypted_json(data_dir(), "shared", Json{{"writer", i}}));
                const auto loaded = secure_store::load_encrypted_json(data_dir(), "shared");
                EXPECT_TRUE(loaded && loaded->has_value()) << (loaded ? "none" : loaded.error());
            }
        });
    }
    for (auto& t : threads) t.join();
    const auto final_value = load("shared");
    ASSERT_TRUE(final_value && final_value->has_value());
    EXPECT_TRUE((*final_value)->contains("writer"));
    for (const auto& entry : fs::directory_iterator(data_dir())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

}  // namespace
