// The answer-sheet store tests' shared fixture: a migrated store with an assessment of the account
// "acct", and small helpers that make rosters, bundles and pages through the sequences themselves.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/tables_ase_assessments.h"
#include "db/tables_ase_pages.h"
#include "db/tables_ase_sheets.h"
#include "db_test_support.h"
#include "image_fixtures.h"

namespace dbtest {

// Gives each test a fresh assessment and short calls that fill it, all going through the store's
// own functions under one account. A test for the account check passes some other name instead of
// this one.
inline constexpr const char* kAccount = "acct";

// Helpers that return a value use EXPECT, because gtest's ASSERT macros work only in functions
// returning void. After a failure they return an empty value and the test runs on.
class AseStoreTest : public MigratedStoreTest {
protected:
    // The base class must run first: creating the assessment needs its open connection.
    void SetUp() override {
        MigratedStoreTest::SetUp();
        assessment_ = make_assessment("Maths test");
    }

    std::string make_assessment(const std::string& name, const char* account = kAccount) {
        db::NewAssessment a;
        a.name = name;
        a.ai_provider = "openrouter";
        a.ai_model = "m";
        auto made = db::create_assessment(conn(), account, a);
        EXPECT_TRUE(made) << made.error();
        return made ? made->id : "";
    }

    // An empty assessment id means the fixture's own; a default argument cannot name a member such
    // as assessment_.
    std::string make_student(const std::string& name, std::optional<std::string> roll_no,
                             const std::string& assessment = "") {
        auto added = db::add_student(conn(), kAccount, assessment.empty() ? assessment_ : assessment,
                                     {name, std::move(roll_no), std::nullopt, std::nullopt});
        EXPECT_TRUE(added) << added.error();
        return added ? added->id : "";
    }

    // Returns a copy taken at creation, so later changes to the row do not show in it.
    db::AseAnswerSheet make_bundle(std::optional<std::string> name = std::nullopt,
                                   std::optional<std::string> roll_no = std::nullopt) {
        auto made = db::create_bundle(conn(), kAccount, assessment_, {std::move(name), std::move(roll_no), std::nullopt, "local_picker"});
        EXPECT_TRUE(made) << made.error();
        return made ? *made : db::AseAnswerSheet{};
    }

    // Every page gets the same image bytes.
    std::vector<db::AseSheetPage> add_pages(const std::string& sheet_id, std::size_t count) {
        auto added = db::add_bundle_pages(conn(), data_dir(), kAccount, sheet_id, std::vector<db::Blob>(count, tiny_jpeg()));
        EXPECT_TRUE(added) << added.error();
        return added ? *added : std::vector<db::AseSheetPage>{};
    }

    // The count comes back as text, so compare it with "1", not 1. The default condition is true
    // for every row.
    std::string rows_of(const std::string& table, const std::string& where = "1") {
        return scalar(conn(), "SELECT count(*) FROM " + table + " WHERE " + where);
    }

    // Every file under the assessment's folder, relative to it, sorted.
    std::vector<std::string> files_of(const std::string& assessment) {
        std::vector<std::string> out;
        const std::filesystem::path root = data_dir() / "answer_sheet_eval" / assessment;
        // The directory iterator throws on a missing folder, so that case answers with an empty
        // list.
        if (!std::filesystem::exists(root)) return out;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (!entry.is_directory()) out.push_back(std::filesystem::relative(entry.path(), root).string());
        }
        // Directory iteration has no fixed order.
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string assessment_;
};

}  // namespace dbtest
