// The cloud-synced textbook registry through its commands: pruning, the older registry's merge,
// member order, the file's form, damaged files kept aside, and changes made at once.
#include <chrono>
#include <thread>
#include <vector>

#include "handlers/memory/memory_folders.h"
#include "memory_test_support.h"

namespace memory_tests {
namespace {

using MemoryRegistry = MemoryTest;

// Drives the per-account registry of synced textbooks through its list, set and clear commands,
// and compares both the replies and the exact text on disk. Tests often write the registry file
// themselves first, to create states that the set command would refuse. Listing also changes
// things: it drops records whose subject is not the account's, merges in the older registry and
// saves the result if it differs. Damaged files and simultaneous writers are covered as well.
core::Json record(const std::string& book, const core::Json& subject, const std::string& extra = "x") {
    core::Json out{{"book_id", book}, {"extra", extra}};
    if (!subject.is_null()) out["subject_id"] = subject;
    return out;
}

// Each account has its own folder under "memory", named from its key; the older registry lies
// directly in the data folder and is shared by the accounts.
fs::path registry_file(const fs::path& data, const std::string& key = "") {
    return data / "memory" / handlers::memory::memory_user_key(key) / "textbook_cloud_synced.json";
}

std::string pretty(const core::Json& registry) { return registry.dump(2); }

// Of the six stored records only b1 and b6 survive, and the older registry adds b7.
TEST_F(MemoryRegistry, ListingDropsOtherSubjectsAndMergesTheOlderRegistry) {
    // The foreign subject is created under another account first, so b2 and b8 name a subject that
    // exists but is not KEY-A's.
    use_account("KEY-B");
    const std::string theirs = subject("Theirs");
    use_account("KEY-A");
    const std::string s1 = subject("One");
    const std::string s2 = subject("Two");
    const std::string gone = subject("Gone");
    ASSERT_EQ(ok("memory_delete_subject", {{"id", gone}}), nullptr);

    core::Json stored = core::Json::object();
    stored["b1"] = record("b1", s1);
    stored["b2"] = record("b2", theirs);
    // No subject at all; with the numeric subject in b4 and the deleted one in b5, it covers three
    // more reasons to drop a record.
    stored["b3"] = record("b3", nullptr);
    stored["b4"] = record("b4", 5);
    stored["b5"] = record("b5", gone);
    stored["b6"] = record("b6", s2);
    testkit::write_file(registry_file(data(), "KEY-A"), pretty(stored));
    core::Json older = core::Json::object();
    older["b7"] = record("b7", s1, "older");
    // The account's own b1 must win over this one, which names another valid subject of the same
    // account.
    older["b1"] = record("b1", s2, "older");
    older["b8"] = record("b8", theirs, "older");
    testkit::write_file(data() / "textbook_cloud_synced.json", pretty(older));

    const core::Json expected = core::Json::array({stored["b1"], stored["b6"], older["b7"]});
    EXPECT_EQ(ok("memory_cloud_synced_list"), expected);
    core::Json kept = core::Json::object();
    kept["b1"] = stored["b1"];
    kept["b6"] = stored["b6"];
    kept["b7"] = older["b7"];
    EXPECT_EQ(testkit::read_file(registry_file(data(), "KEY-A")), pretty(kept));
    // The older file is only read: even the records that were merged or passed over stay in it.
    EXPECT_EQ(testkit::read_file(data() / "textbook_cloud_synced.json"), pretty(older));

    // Nothing to drop or add: the file is not touched.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
    // The time is set a day back so that any rewrite shows, however coarse the file clock.
    fs::last_write_time(registry_file(data(), "KEY-A"), old_time);
    EXPECT_EQ(ok("memory_cloud_synced_list"), expected);
    EXPECT_EQ(fs::last_write_time(registry_file(data(), "KEY-A")), old_time);

    // A record cleared that the older registry still holds comes back.
    EXPECT_EQ(ok("memory_cloud_synced_clear", {{"bookId", "b7"}}), nullptr);
    // It comes back last, because each listing merges the older registry after the account's own
    // records.
    EXPECT_EQ(ok("memory_cloud_synced_list").back(), older["b7"]);
}

// Replacing a record keeps its place, while clearing one moves the last record into the gap.
TEST_F(MemoryRegistry, SettingAndClearingKeepTheOrderAndTheFilesForm) {
    const std::string s = subject();
    for (const std::string book : {"b1", "b2", "b3"}) {
        EXPECT_EQ(ok("memory_cloud_synced_set", {{"record", record(book, s)}}), nullptr);
    }
    const core::Json replaced{{"book_id", "b2"}, {"subject_id", s}};
    EXPECT_EQ(ok("memory_cloud_synced_set", {{"record", replaced}}), nullptr);
    EXPECT_EQ(ok("memory_cloud_synced_list"), core::Json::array({record("b1", s), replaced, record("b3", s)}));

    EXPECT_EQ(ok("memory_cloud_synced_clear", {{"bookId", "b1"}}), nullptr);
    // From b1, b2, b3, clearing b1 puts b3 in its place, giving b3, b2 and not b2, b3.
    EXPECT_EQ(ok("memory_cloud_synced_list"), core::Json::array({record("b3", s), replaced}));
    const std::string text = testkit::read_file(registry_file(data()));
    EXPECT_FALSE(text.ends_with("\n"));
    EXPECT_NE(text.find("\n  \"b3\": {\n    \"book_id\": \"b3\""), std::string::npos) << text;

    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(registry_file(data()), old_time);
    // Clearing an unknown book succeeds and leaves the file unwritten.
    EXPECT_EQ(ok("memory_cloud_synced_clear", {{"bookId", "unknown"}}), nullptr);
    EXPECT_EQ(fs::last_write_time(registry_file(data())), old_time);

    EXPECT_EQ(ok("memory_cloud_synced_clear", {{"bookId", "b3"}}), nullptr);
    EXPECT_EQ(ok("memory_cloud_synced_clear", {{"bookId", "b2"}}), nullptr);
    // Clearing the last record leaves an empty object; the file is not removed.
    EXPECT_EQ(testkit::read_file(registry_file(data())), "{}");

    struct Case {
        core::Json record;
        std::string text;
    };
    // A number as book_id and a record that is not an object both count as a missing book_id. A
    // subject that is named must also belong to the account.
    for (const Case& c : {Case{{{"subject_id", s}}, "Sync record is missing book_id"},
                          Case{{{"book_id", 7}, {"subject_id", s}}, "Sync record is missing book_id"},
                          Case{core::Json::array({"b", s}), "Sync record is missing book_id"},
                          Case{{{"book_id", "b"}}, "Sync record is missing subject_id"},
                          Case{{{"book_id", "b"}, {"subject_id", "nobody"}}, "Subject not found for current user"}}) {
        EXPECT_EQ(refusal("memory_cloud_synced_set", {{"record", c.record}}), c.text) << c.record.dump();
    }
}

// A damaged registry reads as empty, but the file is kept aside first, never over an older copy.
TEST_F(MemoryRegistry, DamagedFilesReadAsEmptyAndAreKeptAside) {
    const std::string s = subject();
    const fs::path file = registry_file(data());
    // The wrong kind of value, a null, text after a complete object, and an object cut short.
    const std::string damaged[] = {"[1, 2]", "null", "{\"b\": {}} trailing", "{\"b\": "};
    for (std::size_t i = 0; i < std::size(damaged); ++i) {
        SCOPED_TRACE(damaged[i]);
        testkit::write_file(file, damaged[i]);
        EXPECT_EQ(ok("memory_cloud_synced_list"), core::Json::array());
        fs::path copy = file;
        // The first copy ends in ".bad" and later ones take the next free number: ".bad.1",
        // ".bad.2", ".bad.3".
        copy += i == 0 ? std::string(".bad") : ".bad." + std::to_string(i);
        EXPECT_EQ(testkit::read_file(copy), damaged[i]);
    }
    EXPECT_EQ(testkit::read_file(fs::path(file) += ".bad"), damaged[0]);
    // Setting a record also keeps the damaged file first, as copy number 4, and then starts from
    // an empty registry.
    testkit::write_file(file, "not json");
    EXPECT_EQ(ok("memory_cloud_synced_set", {{"record", record("b", s)}}), nullptr);
    EXPECT_EQ(ok("memory_cloud_synced_list"), core::Json::array({record("b", s)}));
    EXPECT_EQ(testkit::read_file(fs::path(file) += ".bad.4"), "not json");
}

// Each change reads, changes and writes the file under one lock, so none is lost.
TEST_F(MemoryRegistry, ChangesMadeAtOnceAreAllKept) {
    const std::string s = subject();
    constexpr int kWriters = 12;
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        // The number is captured by value because the loop goes on changing it; the rest is
        // captured by reference and outlives the threads, which are joined below.
        writers.emplace_back([&, i] {
            EXPECT_TRUE(app_.invoke("memory_cloud_synced_set", {{"record", record("b" + std::to_string(i), s)}}));
        });
    }
    for (std::thread& writer : writers) writer.join();
    // The book ids b0 to b11 differ, so one lost change would make the list shorter than twelve.
    EXPECT_EQ(ok("memory_cloud_synced_list").size(), static_cast<std::size_t>(kWriters));
}

}  // namespace
}  // namespace memory_tests
