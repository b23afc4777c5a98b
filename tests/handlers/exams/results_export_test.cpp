// The results export: golden bytes on a fixed clock, the merge with the backend's entries,
// spreadsheet-safe cells, and opening exported files.
#include "handlers/exams/results_export.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/whole_file.h"
#include "exams_test_support.h"
#include "kit/fake_program.h"
#include "kit/temp_dir.h"

namespace {

using exams_test::ExamsTest;
namespace fs = std::filesystem;

// Exports run at this fixed moment, so the date in the file names is known. It lies 30 seconds
// before midnight, so even a small shift forward would show up as 2026-12-17.
const db::Timestamp kDay = db::make_timestamp(2026, 12, 16, 23, 59, 30);

// Most tests call export_results directly through run, which lets them set the clock, the folder
// and the online state. The command test and the file-opening test go through the dispatcher
// instead. Local rows come from add_row and remote ones from the fake backend of ExamsTest.
class ResultsExportTest : public ExamsTest {
protected:
    void SetUp() override {
        ExamsTest::SetUp();
        // The tests that open files write straight into this folder, and an ofstream does not
        // create missing folders.
        fs::create_directories(downloads_);
    }

    // A submission row with the export's columns set as given.
    void add_row(const std::string& id, const std::string& exam, const std::string& email, const std::string& rest) {
        // The rest argument is raw SQL for the last eight columns, in the order listed here. Text
        // has to bring its own quotes, which is what allows a bare NULL, and a single quote inside
        // a value would end it early.
        exec("INSERT INTO local_exam_submissions (id, exam_id, student_email, student_name, score, feedback, status, "
             "is_late, graded_at, graded_by, created_at) VALUES ('" + id + "', '" + exam + "', '" + email + "', " +
             rest + ")");
    }

    core::Result<core::Json> run(const std::string& exam, const std::string& format, bool online) {
        // The flag is copied into the callback, which the export may call whenever it wants to
        // know whether to ask the backend.
        handlers::exams::ExportContext context{exams_test::kAccountKey, kDay, downloads_, [online] { return online; },
                                               handlers::exams::exam_backend_client()};
        return db::with_connection(
            [&](db::Connection& conn) { return handlers::exams::export_results(conn, exam, format, context); });
    }

    // An unreadable file gives an empty text, so the comparison fails with a message instead of an
    // exception.
    std::string file_text(const core::Json& reply) { return core::read_whole_file(reply["file_path"].get<std::string>()).value_or(""); }

    // Members are initialised in the order they are declared, so temp_ has to stay above
    // downloads_, whose path is built from it.
    testkit::TempDir temp_;
    fs::path downloads_ = temp_.path() / "Downloads";
};

TEST_F(ResultsExportTest, WritesTheSummaryAndDetailedLayoutsByteForByte) {
    const std::string exam = create_exam("Maths: Unit 3", 50);
    // The three rows have rising creation times, and the export lists the newest first: bo comes
    // before Ada. The row s3 is newer than both but voided, so it is missing from the lines and
    // from every total.
    add_row("s1", exam, "ada@school.test", "'Ada', 45, 'Great, \"clear\" work', 'graded', 1, '2026-12-10 08:00:00', 't@school.test', '2026-12-09 10:00:00'");
    add_row("s2", exam, "bo", "NULL, 30.5, NULL, 'submitted', 0, NULL, NULL, '2026-12-11 10:00:00'");
    add_row("s3", exam, "gone@school.test", "'Gone', 10, NULL, 'voided', 0, NULL, NULL, '2026-12-12 10:00:00'");

    auto summary = run(exam, "summary", false);
    ASSERT_TRUE(summary) << summary.error();
    // The colon and each space of the title become an underscore, so "Maths: Unit 3" turns into
    // Maths__Unit_3.
    EXPECT_EQ((*summary)["filename"], "Maths__Unit_3_summary_results_2026-12-16.csv");
    EXPECT_EQ((*summary)["submissions_count"], 2);
    EXPECT_EQ((*summary)["message"], "Export successful! 2 submissions exported.");
    EXPECT_EQ(file_text(*summary),
              "\xEF\xBB\xBF"
              "Student Name,Student Email,Score,Max Score,Percentage,Grade,Feedback,Submitted Late,Graded At\n"
              "\"Unknown Student\",\"bo\",30.5,50,\"61.00%\",\"D\",\"\",No,\"N/A\"\n"
              "\"Ada\",\"ada@school.test\",45,50,\"90.00%\",\"A\",\"Great, \"\"clear\"\" work\",Yes,\"2026-12-10 08:00:00\"\n"
              "\n"
              "EXAM SUMMARY\n"
              "\"Exam Title\",\"Maths: Unit 3\"\n"
              "\"Total Submissions\",2\n"
              "\"Graded Submissions\",1\n"
              "\"Pending Submissions\",1\n"
              "\"Late Submissions\",1\n"
              "\"Average Score\",37.75\n"
              "\"Highest Score\",45\n"
              "\"Lowest Score\",30.5");

    auto detailed = run(exam, "detailed", false);
    ASSERT_TRUE(detailed) << detailed.error();
    EXPECT_EQ((*detailed)["filename"], "Maths__Unit_3_detailed_results_2026-12-16.csv");
    // This layout differs in more than its columns: the percentage is a bare number without a
    // sign, and no summary block follows. The student ID is the part of the email before the @, or
    // the whole text when there is none, as with bo.
    EXPECT_EQ(file_text(*detailed),
              "\xEF\xBB\xBF"
              "Student ID,Student Name,Student Email,Score,Max Score,Percentage,Grade,Feedback,Status,Graded By,Graded At,Created At\n"
              "\"bo\",\"Unknown Student\",\"bo\",30.5,50,61.00,\"D\",\"\",\"submitted\",\"N/A\",\"N/A\",\"2026-12-11 10:00:00\"\n"
              "\"ada\",\"Ada\",\"ada@school.test\",45,50,90.00,\"A\",\"Great, \"\"clear\"\" work\",\"graded\",\"t@school.test\","
              "\"2026-12-10 08:00:00\",\"2026-12-09 10:00:00\"");
}

TEST_F(ResultsExportTest, MergesTheBackendsEntriesOnlineAndKeepsLocalOnesFirst) {
    const std::string exam = create_exam("Biology", 150);
    add_row("s1", exam, "ada@school.test", "'Ada', 120, NULL, 'graded', 0, NULL, NULL, '2026-12-09 10:00:00'");
    // The email matches a local row, so this entry is dropped and the local score of 120 stays.
    backend_.add_submission({{"exam_id", exam}, {"student_email", "ada@school.test"}, {"student_name", "Ada again"}, {"score", 1}});
    // Voided entries are left out by exact case: this one goes, while the next one with VOIDED in
    // capitals stays. With Ada and the entry without an email that makes the 3 counted below.
    backend_.add_submission({{"exam_id", exam}, {"student_email", "v@school.test"}, {"status", "voided"}, {"score", 2}});
    backend_.add_submission({{"exam_id", exam}, {"student_email", "caps@school.test"}, {"student_name", "Caps"}, {"status", "VOIDED"}, {"score", 130}});
    // This entry has neither email nor score. It must still be kept as a row of its own, and its
    // name and feedback begin with an equals sign to test how cells are written.
    backend_.add_submission({{"exam_id", exam}, {"student_name", "=cmd|' /C calc'!A0"}, {"feedback", "=HYPERLINK(\"http://x\")"}});

    auto reply = run(exam, "summary", true);
    ASSERT_TRUE(reply) << reply.error();
    const auto fetches = backend_.requests_to("GET", "/exams/" + exam + "/submissions");
    // One request is enough for the export, and it has to carry the account key as a query
    // parameter.
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(fetches[0].query.at("license_key"), exams_test::kAccountKey);
    EXPECT_EQ((*reply)["submissions_count"], 3);
    const std::string text = file_text(*reply);
    // A local row is graded against the exam's own maximum: 120 of 150 is 80.00% and a B.
    EXPECT_NE(text.find("\"Ada\",\"ada@school.test\",120,150,\"80.00%\",\"B\""), std::string::npos) << text;
    EXPECT_EQ(text.find("Ada again"), std::string::npos);
    EXPECT_EQ(text.find("v@school.test"), std::string::npos);
    // The backend's entry brings no maximum, percentage or grade, so those cells take the defaults
    // 100, 0.00% and F. They are not worked out from the score of 130 or from the exam's 150.
    EXPECT_NE(text.find("\"Caps\",\"caps@school.test\",130,100,\"0.00%\",\"F\",\"\",No,\"N/A\""), std::string::npos) << text;
    // Formulas from the data are inert; the entry without a score takes the defaults.
    EXPECT_NE(text.find("\"'=cmd|' /C calc'!A0\",\"\",0,100,\"0.00%\",\"F\",\"'=HYPERLINK(\"\"http://x\"\")\",No,\"N/A\""),
              std::string::npos)
        << text;
    // The true extremes of the scores: the entry without a numeric score is not among them.
    EXPECT_NE(text.find("\"Highest Score\",130\n\"Lowest Score\",120"), std::string::npos) << text;
}

TEST_F(ResultsExportTest, GoesOnWithLocalEntriesWhenTheBackendFails) {
    const std::string exam = create_exam("History");
    add_row("s1", exam, "ada@school.test", "'Ada', 70, NULL, 'graded', 0, NULL, NULL, '2026-12-09 10:00:00'");
    backend_.set_fault(testkit::FakeExamBackend::Fault::failing);
    auto reply = run(exam, "summary", true);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["submissions_count"], 1);
    // The failing backend is asked once and not again, and the export still succeeds with the
    // local row.
    EXPECT_EQ(backend_.requests().size(), 1u);
}

TEST_F(ResultsExportTest, ExportsThroughTheCommandIntoTheHomeDownloadsFolder) {
    // The command gets no folder, so it finds Downloads through HOME. The variable has to be set
    // before the call, or the file would land in the real home folder.
    testkit::ScopedEnv home("HOME", temp_.path().string());
    const std::string exam = create_exam("Art");
    const core::Json reply = call("export_exam_results", {{"examId", exam}, {"format", "summary"}});
    const fs::path written = reply.value("file_path", "");
    EXPECT_EQ(written.parent_path(), downloads_);
    EXPECT_TRUE(fs::is_regular_file(written));
    // The command takes the date itself here, so the name can be checked only up to it.
    EXPECT_EQ(reply.value("filename", "").rfind("Art_summary_results_", 0), 0u);
}

TEST_F(ResultsExportTest, OpensOnlyExistingDocuments) {
    const fs::path bin = temp_.path() / "bin";
    const fs::path records = temp_.path() / "records";
    fs::create_directories(bin);
    fs::create_directories(records);
    testkit::write_recording_program(bin / "xdg-open", records);
    testkit::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");

    const fs::path document = downloads_ / "results.csv";
    std::ofstream(document) << "a,b\n";
    const fs::path program = downloads_ / "run.sh";
    std::ofstream(program) << "#!/bin/sh\n";
    // The script gets the executable bit on top of its .sh name, so it is a program by both signs.
    fs::permissions(program, fs::perms::owner_all);

    // A missing file, a folder and a program all get the same refusal, which does not tell the
    // caller which of the reasons applied.
    for (const fs::path& refused : {downloads_ / "missing.csv", downloads_, program}) {
        SCOPED_TRACE(refused.string());
        EXPECT_EQ(rejection("open_exported_file", {{"filePath", refused.string()}}),
                  "Failed to open file on Linux: not allowed");
    }
    EXPECT_EQ(call("open_exported_file", {{"filePath", document.string()}}), "File opened successfully");
    // The opener may still be running when the command answers, so its record is waited for. Just
    // one call is expected, for the document; a refused path that reached the opener would add
    // another.
    const auto calls = testkit::wait_for_calls(records, "xdg-open", 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, std::vector<std::string>{document.string()});
}

}  // namespace
