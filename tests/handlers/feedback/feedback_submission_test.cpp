// Feedback submission into a temp data folder: the stored report, the console file, refusals.
#include "handlers/feedback/feedback_submission.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/uuid.h"
#include "kit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using handlers::feedback::submit_feedback_body;

// Submits reports as JSON text and then inspects the submissions folder and the captured standard
// output. report() gives one complete, acceptable report, and tests derive variants by erasing or
// changing its members. The id a submission returns names the stored JSON file and, when there are
// console lines, the log beside it.
core::Json report() {
    return core::Json::parse(R"({"type":"bug","bug_type":"live","title":"Crash","description":"It broke",
        "user":{"email":"a@b.c","name":"A","user_id":"u1","license_key":"K"},"timestamp":"2026-12-17T10:00:00Z",
        "screenshots":["/x/screenshot_1.webp"],"console_logs":["[t] [LOG] one","[t] [WARN] two","[t] [ERROR] three"],
        "is_live_recording":true,"extra":1})");
}

// Binary mode keeps line ends as stored, so tests can compare exact text. A file that cannot be
// opened reads as an empty string.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class FeedbackSubmission : public ::testing::Test {
protected:
    testkit::TempDir temp;
    // Only names the path. The submission creates the folder, so its absence after a refusal means
    // something.
    fs::path folder() const { return temp.path() / "feedback" / "submissions"; }
};

TEST_F(FeedbackSubmission, StoresTheReportAndItsConsoleLines) {
    // Each capture must be closed by GetCapturedStdout before another is opened; googletest allows
    // one at a time.
    testing::internal::CaptureStdout();
    const auto id = submit_feedback_body(temp.path(), report().dump());
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(id) << id.error();
    EXPECT_TRUE(core::is_uuid(*id));
    const std::string stored = read(folder() / (*id + ".json"));
    // The 38 characters run up to the closing quote of "live", which fixes the two-space indent
    // and puts type ahead of bug_type.
    EXPECT_EQ(stored.substr(0, 38), "{\n  \"type\": \"bug\",\n  \"bug_type\": \"live");
    EXPECT_NE(stored.back(), '\n');
    // An unknown member does not cause a refusal, but it is not stored.
    EXPECT_EQ(stored.find("extra"), std::string::npos);
    // Lines are joined by newlines with none after the last.
    EXPECT_EQ(read(folder() / (*id + "_console.log")), "[t] [LOG] one\n[t] [WARN] two\n[t] [ERROR] three");
    EXPECT_NE(out.find("📝 Console logs saved: 3 entries"), std::string::npos) << out;
    EXPECT_NE(out.find("   - Type: bug / Some(\"live\")"), std::string::npos) << out;

    // The same text submitted twice gets a fresh id, so the second report does not overwrite the
    // first.
    const auto again = submit_feedback_body(temp.path(), report().dump());
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *id);
}

TEST_F(FeedbackSubmission, AStoredReportReadsBackToTheSameText) {
    // Both forms matter: a missing bug_type is stored as null, and that null must be accepted when
    // the stored text is submitted again.
    for (const bool with_bug_type : {true, false}) {
        SCOPED_TRACE(with_bug_type ? "bug type" : "no bug type");
        core::Json data = report();
        if (!with_bug_type) data.erase("bug_type");
        testing::internal::CaptureStdout();
        const auto first = submit_feedback_body(temp.path(), data.dump());
        ASSERT_TRUE(first) << first.error();
        const std::string stored = read(folder() / (*first + ".json"));
        const auto second = submit_feedback_body(temp.path(), stored);
        (void)testing::internal::GetCapturedStdout();
        ASSERT_TRUE(second) << second.error();
        // The two submissions have different ids yet equal files, so the id appears in the file's
        // name and not in its text.
        EXPECT_EQ(read(folder() / (*second + ".json")), stored);
    }
}

TEST_F(FeedbackSubmission, AbsentBugTypeIsStoredAsNullAndNoConsoleFileIsWrittenForNoLines) {
    core::Json data = report();
    data.erase("bug_type");
    // An empty list is valid, whereas leaving the member out is refused.
    data["console_logs"] = core::Json::array();
    testing::internal::CaptureStdout();
    const auto id = submit_feedback_body(temp.path(), data.dump());
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(id) << id.error();
    EXPECT_NE(read(folder() / (*id + ".json")).find("\"bug_type\": null"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder() / (*id + "_console.log")));
    EXPECT_EQ(out.find("Console logs saved"), std::string::npos);
    EXPECT_NE(out.find("   - Type: bug / None"), std::string::npos) << out;
}

TEST_F(FeedbackSubmission, RefusesReportsThatDoNotRead) {
    std::vector<std::string> refused;
    // bug_type is not in this list because a report may omit it.
    for (const char* member : {"type", "title", "description", "user", "timestamp", "screenshots", "console_logs",
                               "is_live_recording"}) {
        // A fresh copy each time, so exactly one member is missing from each text.
        core::Json data = report();
        data.erase(member);
        refused.push_back(data.dump());
    }
    core::Json no_key = report();
    // The members inside user are required too.
    no_key["user"].erase("license_key");
    refused.push_back(no_key.dump());
    core::Json wrong = report();
    wrong["is_live_recording"] = "yes";
    refused.push_back(wrong.dump());
    refused.push_back(R"({"type":"bug","type":"feature"})");
    refused.push_back("not json");
    for (const std::string& text : refused) {
        const auto id = submit_feedback_body(temp.path(), text);
        ASSERT_FALSE(id) << text;
        EXPECT_EQ(id.error().substr(0, 31), "Failed to parse feedback data: ") << id.error();
    }
    // Parsing comes before any folder is created, so a refused report leaves nothing on disk.
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(FeedbackSubmission, ReportsAMissingDataFolderAndAnUnwritableOne) {
    EXPECT_EQ(submit_feedback_body(core::fail("x"), report().dump()).error(), "Failed to get app data directory");
    // A plain file named feedback blocks the creation of a submissions folder beneath it, without
    // depending on permissions.
    std::ofstream(temp.path() / "feedback") << "a file where the folder should be";
    EXPECT_EQ(submit_feedback_body(temp.path(), report().dump()).error().substr(0, 39),
              "Failed to create submissions directory:");
}

}  // namespace
