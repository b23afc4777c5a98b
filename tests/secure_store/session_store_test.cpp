// The sign-in session file: golden envelope, the load's checks in order (machine, expiry to the
// second, decoding, decryption) with deletion, the strict record reader, logout and migration.
#include "secure_store/session_store.h"

#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "machine_fixture.h"
#include "secure_store/device_identity.h"
#include "core/whole_file.h"

namespace {

using secure_store_test::kDeviceId;
using secure_store_test::MachineTest;
using core::Json;
namespace fs = std::filesystem;

constexpr std::int64_t kCreated = 1740821412;

secure_store::SecureSessionData sample_session() {
    secure_store::SecureSessionData session;
    session.user = core::Json::parse(R"({"email":"ada@example.org","name":"Ada"})");
    session.token = "tok-123";
    session.authenticated_at = "2025-03-01T09:30:12.345+00:00";
    session.auth_method = "sso";
    session.machine_id = kDeviceId;
    session.session_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    session.created_at = kCreated;
    session.expires_at = kCreated + 86400;
    return session;
}

void write_text(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }
std::string read_text(const fs::path& path) { return core::read_whole_file(path).value_or("<missing>"); }

class SessionStoreTest : public MachineTest {
protected:
    fs::path session_file() const { return data_dir() / "secure_sso_session.json"; }
    fs::path legacy_file() const { return data_dir() / "sso_session.json"; }
    // Saves the sample session and answers the envelope as JSON.
    core::Json save_sample() {
        EXPECT_TRUE(secure_store::save_secure_session(data_dir(), sample_session()));
        return core::Json::parse(read_text(session_file()));
    }
    void write_envelope(const core::Json& envelope) { write_text(session_file(), envelope.dump(2)); }
};

TEST_F(SessionStoreTest, WritesTheGoldenEnvelopeIndentedAndPrivate) {
    ASSERT_EQ(secure_store::get_or_create_device_id(data_dir()), kDeviceId);
    secure_store_test::pin_counting_random_source();
    save_sample();
    EXPECT_EQ(read_text(session_file()),
              "{\n"
              "  \"encrypted_data\": \"HmAhxyZdbBMtAEODQj9ply9/ng3JfSNvPi58G8Fi07wyOn2t7s+Ic9+veWKNODx0Q/4oqtrjCHYa7Zn6Suzn"
              "Nh6wtAiUqlsHDUiI8TzYEK+PrWzLB3eNxAvxhIkdNBuxBIyUyqxqSyAy1hvfrkwWwWhNcksFMwgG6ozCBbUZHKuL3AaAydBwTh9M3/U4cGu+"
              "H9xcKj0J/RKXYbt9JyTGa5uqSFhsuJCiVwNJzjzTw/GAG4zHVc90XTzXrlzM6n3q/3XNhV1scCgtACSJ8kjEQLRTgLcfCPlmvxe4TOfRRsG4"
              "+sfnxjk9aK0aYXkk3FtX5Ac8M27bm5QBiIpOk/IMOdL8M3NHNZ7xCAKm4llwA9ZepOgGPdNH4gn5h7X+CoKfKhx9CjJJgU0knw==\",\n"
              "  \"nonce\": \"AAECAwQFBgcICQoL\",\n"
              "  \"machine_id\": \"duzive-studioma-1A2B3C4D-5E6\",\n"
              "  \"session_id\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\n"
              "  \"created_at\": 1740821412,\n"
              "  \"expires_at\": 1740907812\n"
              "}");
    EXPECT_EQ(fs::status(session_file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SessionStoreTest, LoadsThroughTheLastSecondAndDeletesOnceExpired) {
    save_sample();
    const auto at_expiry = secure_store::load_secure_session(data_dir(), kCreated + 86400);
    ASSERT_TRUE(at_expiry) << at_expiry.error();
    ASSERT_TRUE(at_expiry->has_value());
    EXPECT_EQ(secure_store::to_json(**at_expiry), secure_store::to_json(sample_session()));

    const auto later = secure_store::load_secure_session(data_dir(), kCreated + 86401);
    EXPECT_EQ(later.error(), "Session has expired");
    EXPECT_FALSE(fs::exists(session_file()));
    // Expired and deleted: validity is false, and then there is simply no session.
    EXPECT_FALSE(secure_store::session_is_valid(data_dir()));
    EXPECT_EQ(secure_store::secure_session_info(data_dir())->dump(),
              R"({"is_valid":false,"message":"No valid session found"})");
}

TEST_F(SessionStoreTest, RefusesDamagedSessionsWithTheLoadTextsDeletingOnlyThoseThatParse) {
    const core::Json good = save_sample();
    const auto with = [&](const char* member, core::Json value) {
        core::Json changed = good;
        changed[member] = std::move(value);
        return changed.dump(2);
    };
    struct Case {
        const char* what;
        std::string file;
        const char* error_prefix;
        bool deleted;
    };
    const Case cases[] = {
        // Another device's session is refused before its (also passed) expiry is looked at.
        {"other machine", with("machine_id", "duzive-other"), "Session is not valid for this machine", true},
        {"other machine and expired",
         [&] {
             core::Json c = good;
             c["machine_id"] = "duzive-other";
             c["expires_at"] = 1;
             return c.dump();
         }(),
         "Session is not valid for this machine", true},
        {"nonce not base64", with("nonce", "%%%"), "Failed to decode nonce: Invalid base64", true},
        {"nonce of 8 bytes", with("nonce", "AAAAAAAAAAA="), "Failed to decode nonce: ", true},
        {"data not base64", with("encrypted_data", "!!"), "Failed to decode encrypted data: Invalid base64", true},
        {"data of another key", with("encrypted_data", "AAAAAAAAAAAAAAAAAAAAAAAAAAAA"),
         "Failed to decrypt session data: authentication failed", true},
        {"not json", "{", "Failed to parse encrypted session: ", false},
        {"member missing", R"({"nonce":"AAAA"})", "Failed to parse encrypted session: missing field `encrypted_data`", false},
        {"member twice", R"({"nonce":"a","nonce":"b"})", "Failed to parse encrypted session: duplicate field `nonce`", false},
        {"wrong type", with("created_at", "now"), "Failed to parse encrypted session: invalid type: ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_text(session_file(), c.file);
        const auto loaded = secure_store::load_secure_session(data_dir(), kCreated);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().rfind(c.error_prefix, 0), 0u) << loaded.error();
        EXPECT_EQ(fs::exists(session_file()), !c.deleted);
        EXPECT_FALSE(secure_store::session_is_valid(data_dir()));
    }
}

TEST_F(SessionStoreTest, ReadsAnEnvelopeGivenAsAnArrayAndIgnoresUnknownMembers) {
    const core::Json good = save_sample();
    core::Json as_array = core::Json::array();
    for (const auto& [key, value] : good.items()) as_array.push_back(value);
    write_text(session_file(), as_array.dump());
    EXPECT_TRUE(secure_store::load_secure_session(data_dir(), kCreated).value().has_value());

    core::Json extra = good;
    extra["unexpected"] = 1;
    write_envelope(extra);
    EXPECT_TRUE(secure_store::load_secure_session(data_dir(), kCreated).value().has_value());

    write_text(session_file(), core::Json::array({1, 2}).dump());
    EXPECT_EQ(secure_store::load_secure_session(data_dir(), kCreated).error(),
              "Failed to parse encrypted session: invalid length 2, expected struct EncryptedSession with 6 elements");
}

// The record read back from its written text, as an object and as an array, writes the same text.
template <class Record>
void expect_read_back(const Record& record, core::Result<Record> (*read)(std::string_view)) {
    const core::Json written = secure_store::to_json(record);
    core::Json as_array = core::Json::array();
    for (const auto& [key, value] : written.items()) as_array.push_back(value);
    for (const core::Json& form : {written, as_array}) {
        const core::Result<Record> back = read(form.dump());
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(secure_store::to_json(*back).dump(), written.dump());
    }
}

TEST(SessionRecords, ReadBackWhatTheyWriteAsObjectOrArray) {
    expect_read_back(sample_session(), &secure_store::read_secure_session_data);
    expect_read_back(secure_store::EncryptedSession{"ZGF0YQ==", "bm9uY2U=", kDeviceId, "s-1", kCreated, kCreated + 60},
                     &secure_store::read_encrypted_session);
}

TEST_F(SessionStoreTest, AChangedHostNameMakesTheSessionUnreadableAndDeletesIt) {
    secure_store::SecureSessionData session = sample_session();
    session.expires_at = secure_store::unix_now() + 100;
    ASSERT_TRUE(secure_store::save_secure_session(data_dir(), session));
    EXPECT_TRUE(secure_store::session_is_valid(data_dir()));
    set_host(std::optional<std::string>("Another-Host"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(secure_store::session_is_valid(data_dir()));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(session_file()));
}

TEST_F(SessionStoreTest, InfoAnswersTheSessionWithoutItsToken) {
    secure_store::SecureSessionData session = sample_session();
    session.created_at = secure_store::unix_now();
    session.expires_at = session.created_at + 86400;
    ASSERT_TRUE(secure_store::save_secure_session(data_dir(), session));
    const auto info = secure_store::secure_session_info(data_dir());
    ASSERT_TRUE(info) << info.error();
    std::vector<std::string> keys;
    for (const auto& [key, value] : info->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"is_valid", "user", "authenticated_at", "auth_method", "session_id",
                                              "created_at", "expires_at", "machine_id"}));
    EXPECT_EQ(info->dump().find("tok-123"), std::string::npos);
    EXPECT_EQ((*info)["user"]["email"], "ada@example.org");

    write_text(session_file(), "{");
    EXPECT_EQ(secure_store::secure_session_info(data_dir()).error().rfind("Failed to parse encrypted session: ", 0), 0u);
}

TEST_F(SessionStoreTest, LogoutRemovesBothFilesAndIsFineWithNeither) {
    save_sample();
    write_text(legacy_file(), "{}");
    EXPECT_TRUE(secure_store::logout_secure_session(data_dir()));
    EXPECT_FALSE(fs::exists(session_file()));
    EXPECT_FALSE(fs::exists(legacy_file()));
    EXPECT_TRUE(secure_store::logout_secure_session(data_dir()));
}

TEST_F(SessionStoreTest, MigratesAnOldPlainSessionOnceAndLeavesAMarkerWithoutTheToken) {
    EXPECT_EQ(secure_store::migrate_to_secure_session(data_dir())->dump(),
              R"({"migrated":false,"message":"No old session found to migrate"})");

    write_text(legacy_file(), R"({"user":{"email":"ada@example.org"},"token":"old-token"})");
    const auto migrated = secure_store::migrate_to_secure_session(data_dir());
    ASSERT_TRUE(migrated) << migrated.error();
    EXPECT_EQ(migrated->dump(), R"({"migrated":true,"message":"Successfully migrated to secure session"})");

    const auto session = secure_store::load_secure_session(data_dir());
    ASSERT_TRUE(session && session->has_value());
    EXPECT_EQ((*session)->auth_method, "sso");
    EXPECT_EQ((*session)->token, "old-token");
    EXPECT_EQ((*session)->expires_at - (*session)->created_at, 86400);

    const std::string marker = read_text(legacy_file());
    EXPECT_EQ(marker.find("old-token"), std::string::npos);
    const core::Json parsed = core::Json::parse(marker);
    std::vector<std::string> keys;
    for (const auto& [key, value] : parsed.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"user", "authenticated_at", "auth_method", "deprecated",
                                              "use_secure_session", "migrated_at"}));
    EXPECT_EQ(parsed["authenticated_at"], (*session)->authenticated_at);

    // Both files present: nothing changes.
    EXPECT_EQ(secure_store::migrate_to_secure_session(data_dir())->dump(),
              R"({"migrated":false,"message":"Secure session already exists"})");
    // The secure session gone: the marker says the migration already happened.
    ASSERT_TRUE(fs::remove(session_file()));
    EXPECT_EQ(secure_store::migrate_to_secure_session(data_dir())->dump(),
              R"({"migrated":false,"message":"Old session already marked as deprecated, using secure session"})");
}

TEST_F(SessionStoreTest, RefusesOldSessionsItCannotMigrate) {
    struct Case {
        const char* old;
        const char* error_prefix;
    };
    const Case cases[] = {
        {"not json", "Failed to parse old session: "},
        {R"({"token":"t"})", "Missing user data in old session"},
        {R"({"user":null})", "Missing token in old session"},
        {R"({"user":{},"token":5})", "Missing token in old session"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.old);
        write_text(legacy_file(), c.old);
        const auto migrated = secure_store::migrate_to_secure_session(data_dir());
        ASSERT_FALSE(migrated);
        EXPECT_EQ(migrated.error().rfind(c.error_prefix, 0), 0u) << migrated.error();
        EXPECT_FALSE(fs::exists(session_file()));
    }
}

TEST_F(SessionStoreTest, RefusesAUserRecordNestedTooDeepAndKeepsTheEarlierSession) {
    save_sample();
    const std::string before = read_text(session_file());
    secure_store::SecureSessionData deep = sample_session();
    deep.user = Json::parse(std::string(100000, '[') + std::string(100000, ']'));
    EXPECT_EQ(secure_store::save_secure_session(data_dir(), deep).error(),
              "Failed to serialize session data: nesting deeper than 512 levels");
    EXPECT_EQ(read_text(session_file()), before);
}

// A check that finds the old session expired must never delete the one a sign-in saves beside it.
// Each round the fresh save starts the moment the checker opens the expired session, which is
// large so that reading and parsing it takes a while.
TEST_F(SessionStoreTest, ACheckOfAnExpiredSessionNeverDeletesOneSavedMeanwhile) {
    secure_store::SecureSessionData fresh = sample_session();
    fresh.created_at = secure_store::unix_now();
    fresh.expires_at = fresh.created_at + 86400;
    core::Json expired = save_sample();
    expired["padding"] = core::Json(std::vector<int>(1'000'000, 0));
    const std::string expired_text = expired.dump();

    std::atomic<int> round{0};
    std::atomic<int> checked{0};
    std::jthread checker([&](std::stop_token stop) {
        for (int seen = 0; !stop.stop_requested();) {
            if (round.load() == seen) continue;
            seen = round.load();
            (void)secure_store::session_is_valid(data_dir());
            checked = seen;
        }
    });
    int lost = 0;
    for (int i = 1; i <= 10; ++i) {
        write_text(session_file(), expired_text);
        const int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, session_file().c_str(), IN_OPEN), 0);
        round = i;
        pollfd ready{watch, POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 30000), 1) << "the checker never opened the session";
        close(watch);
        ASSERT_TRUE(secure_store::save_secure_session(data_dir(), fresh));
        while (checked.load() < i) std::this_thread::yield();
        if (!fs::exists(session_file())) ++lost;
    }
    EXPECT_EQ(lost, 0);
}

TEST(Rfc3339, WritesUtcWithTheFractionDigitsTheTimeNeeds) {
    using namespace std::chrono;
    const sys_seconds base = sys_days(year(2025) / 3 / 1) + hours(9) + minutes(30) + seconds(12);
    struct Case {
        system_clock::duration extra;
        const char* text;
    };
    const Case cases[] = {
        {system_clock::duration::zero(), "2025-03-01T09:30:12+00:00"},
        {duration_cast<system_clock::duration>(milliseconds(345)), "2025-03-01T09:30:12.345+00:00"},
        {duration_cast<system_clock::duration>(microseconds(345001)), "2025-03-01T09:30:12.345001+00:00"},
        {duration_cast<system_clock::duration>(nanoseconds(1)), "2025-03-01T09:30:12.000000001+00:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(secure_store::rfc3339_utc(base + c.extra), c.text);
}

}  // namespace
