// The shared sort orders, each checked on the cases that show its keys, its direction, where
// missing values go and that equal keys keep their order.
#include "handlers/sort_orders/sort_orders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "kit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace so = handlers::sort_orders;

// Turns a list of records into one list of strings through `name`, so that a whole order is
// compared in a single EXPECT_EQ and a failure prints both orders in full.
template <class T, class Name>
std::vector<std::string> names(const std::vector<T>& items, Name name) {
    std::vector<std::string> out;
    for (const T& item : items) out.push_back(name(item));
    return out;
}

TEST(SortOrders, ChatHistoryEntriesNewestFirstStableAndUnreadableLast) {
    testkit::TempDir temp;
    // The file times are counted back from this one reading of the clock. That makes the two files
    // of age 10 exactly equal, which is what the check of equal keys rests on.
    const auto base = fs::file_time_type::clock::now();
    std::vector<fs::path> paths;
    for (const auto& [name, age] : std::vector<std::pair<std::string, int>>{{"old", 100}, {"same1", 10}, {"new", 1}, {"same2", 10}}) {
        testkit::write_file(temp / name, "{}");
        // The time is set after the write, because writing would put the file's time back to now.
        fs::last_write_time(temp / name, base - std::chrono::seconds(age));
        paths.push_back(temp / name);
    }
    paths.push_back(temp / "vanished");  // its time cannot be read
    std::vector<so::DatedEntry> entries = so::with_modification_times(paths);
    std::swap(entries[0], entries[4]);  // the unreadable one first, so the sort has to move it
    so::sort_newest_first(entries);
    EXPECT_EQ(names(entries, [](const so::DatedEntry& e) { return e.path.filename().string(); }),
              (std::vector<std::string>{"new", "same1", "same2", "old", "vanished"}));
}

TEST(SortOrders, ImageRecordsByMessageIdGreatestFirstMissingLast) {
    using Record = std::pair<std::string, std::optional<std::string>>;
    // The ids of "b" and "e" are equal and keep that order. "Msg_9" comes after "msg_1" because
    // 'M' is byte 0x4D and 'm' is 0x6D: the first letter decides before the digit is reached.
    std::vector<Record> records = {{"a", std::nullopt}, {"b", "msg_1"}, {"c", "msg_2"}, {"d", "Msg_9"}, {"e", "msg_1"}};
    so::sort_by_message_id_desc(records, [](const Record& r) { return r.second; });
    // Byte order: lower case after upper case; equal ids keep their order.
    EXPECT_EQ(names(records, [](const Record& r) { return r.first; }),
              (std::vector<std::string>{"c", "b", "e", "d", "a"}));
}

TEST(SortOrders, SentencesByScoreHighestFirst) {
    // The equal scores stand last in the input, so they must move ahead of "low" together without
    // changing places.
    std::vector<so::ScoredSentence> sentences = {{"low", 0.5F}, {"high", 2.0F}, {"tie1", 1.0F}, {"tie2", 1.0F}};
    so::sort_by_score_desc(sentences);
    EXPECT_EQ(names(sentences, [](const so::ScoredSentence& s) { return s.text; }),
              (std::vector<std::string>{"high", "tie1", "tie2", "low"}));
}

TEST(SortOrders, PodcastSearchFoldersFirstThenNameAscending) {
    // Folder "a" is given last and must still come first, so the kind outranks the name. Among the
    // files "B" precedes "a", since upper case sorts lower in byte order.
    std::vector<so::SearchEntry> entries = {{"a", false}, {"b", true}, {"B", false}, {"a", true}};
    so::sort_folders_first_by_name(entries);
    // The slash tells the folder "a" from the file "a" in the expected list.
    EXPECT_EQ(names(entries, [](const so::SearchEntry& e) { return e.name + (e.is_folder ? "/" : ""); }),
              (std::vector<std::string>{"a/", "b/", "B", "a"}));
}

TEST(SortOrders, TextLinesTopOfPageFirstThenLeftToRight) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<so::TextLine> lines;
        std::vector<std::string> expected;
    };
    // The numbers are the left edge and then the top, where a greater top is higher on the page.
    // In the first case "bottom" has the smaller left edge, so sorting by that alone would fail. A
    // NaN top decides nothing, and the left edges 0.2 and 0.7 settle the order.
    const std::vector<Case> cases = {
        {"tops decide", {{"bottom", 0.1, 0.1}, {"top", 0.5, 0.9}}, {"top", "bottom"}},
        {"equal tops go left to right", {{"right", 0.7, 0.5}, {"left", 0.2, 0.5}}, {"left", "right"}},
        {"NaN top counts as equal", {{"right", 0.7, nan}, {"left", 0.2, 0.5}}, {"left", "right"}},
        {"NaN both keys keep order", {{"one", nan, nan}, {"two", nan, nan}}, {"one", "two"}},
    };
    // Taken by value because the sort works in place and the table is const.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        so::sort_reading_order(c.lines);
        EXPECT_EQ(names(c.lines, [](const so::TextLine& l) { return l.text; }), c.expected);
    }
}

TEST(SortOrders, InstallersByKindThenNameGreatestFirst) {
    // The kinds rank dmg, pkg, tar.gz, zip, then anything else. "/u/" has an empty file name, the
    // least of all names, so it ends up behind "readme".
    std::vector<fs::path> files = {"/u/readme", "/u/app.zip", "/u/app-1.10.dmg", "/u/app.tar.gz", "/u/app.pkg", "/u/app-1.9.dmg", "/u/"};
    so::sort_installers(files);
    // Names compare as text, so "app-1.9" is greater than "app-1.10".
    EXPECT_EQ(names(files, [](const fs::path& p) { return p.string(); }),
              (std::vector<std::string>{"/u/app-1.9.dmg", "/u/app-1.10.dmg", "/u/app.pkg", "/u/app.tar.gz", "/u/app.zip", "/u/readme", "/u/"}));
}

TEST(SortOrders, ModelsByModifiedAtGreatestFirstMissingAsEmptyText) {
    // A `modified_at` that is a number counts as empty text, just like a missing one. "none" and
    // "number" therefore tie and stay in input order. The two dates share one format, so comparing
    // them as text also compares them as times.
    std::vector<core::Json> models = {
        {{"name", "none"}},
        {{"name", "old"}, {"modified_at", "2024-01-01T00:00:00Z"}},
        {{"name", "number"}, {"modified_at", 5}},
        {{"name", "new"}, {"modified_at", "2025-06-01T00:00:00Z"}},
    };
    so::sort_models_newest_first(models);
    EXPECT_EQ(names(models, [](const core::Json& m) { return m["name"].get<std::string>(); }),
              (std::vector<std::string>{"new", "old", "none", "number"}));
}

}  // namespace
