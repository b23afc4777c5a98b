// Writes to answer-sheet assessments and their rosters, and the sequences the assessment and
// student commands run: creating, changing and deleting an assessment (its folder goes after the
// delete is committed), and adding, changing and removing students one by one or as a roster.
// Every sequence checks that the account owns the assessment, then runs in one immediate
// transaction, so a failing step changes nothing. The answer key is in tables_ase_keys.h; the
// records and reads in rows_ase_assessments.h.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "db/rows_ase_assessments.h"
#include "db/sqlite.h"

namespace db {

// ---- Assessments ---------------------------------------------------------------------------------

// The arguments of `ase_create_assessment`.
struct NewAssessment {
    std::string name{};
    std::optional<std::string> subject{};
    std::optional<std::string> class_name{};
    std::optional<std::string> division{};
    double max_score = 100;
    std::string ai_provider{};
    std::string ai_model{};
    std::optional<std::string> instructions{};
    std::optional<std::string> group_id{};
    std::optional<std::string> group_name{};
    std::optional<std::string> mode{};
};

// `ase_create_assessment`: the name trimmed ("Assessment name is required" when nothing is left),
// the provider exactly "openrouter", "ollama" or "llamacpp" ("Invalid ai_provider: <provider>"),
// the mode "revaluate" only when given exactly so and "evaluate" otherwise; inserted under a new id
// with the account key, status, times from their defaults and absent optionals NULL ("Insert
// assessment failed: "), then read back ("Fetch assessment failed: ").
core::Result<AseAssessment> create_assessment(Connection& conn, std::string_view account_key, const NewAssessment& assessment);

// The optional arguments of `ase_update_assessment`; an absent one leaves its column alone.
struct AssessmentChanges {
    std::optional<std::string> name{};
    std::optional<std::string> subject{};
    std::optional<std::string> class_name{};
    std::optional<std::string> division{};
    std::optional<double> max_score{};
    std::optional<std::string> ai_provider{};
    std::optional<std::string> ai_model{};
    std::optional<std::string> instructions{};
    std::optional<std::string> status{};
};

// `ase_update_assessment`: after the ownership check, a trimmed name that is empty ends it with
// "Assessment name cannot be empty"; then one statement per given column in the order of the
// struct, the first failure ending it with "Update name failed: ", "Update subject failed: ",
// "Update class failed: ", "Update division failed: ", "Update max_score failed: ", "Update
// ai_provider failed: ", "Update ai_model failed: ", "Update instructions failed: " or "Update
// status failed: " and the cause, and nothing changed; then updated_at (a failure ignored); read
// back ("Fetch assessment failed: ").
core::Result<AseAssessment> update_assessment(Connection& conn, std::string_view account_key, std::string_view id,
                                              const AssessmentChanges& changes);

// `ase_delete_assessment`: after the ownership check, deletes the row ("Delete assessment failed: "),
// whose cascades take its students, key, sheets, pages and results; once that is committed,
// removes the folder "answer_sheet_eval/<id>" (a failure ignored).
core::Result<void> delete_assessment(Connection& conn, const std::filesystem::path& data_dir,
                                     std::string_view account_key, std::string_view id);

// ---- Students ------------------------------------------------------------------------------------

// A student as `ase_add_student` receives it, and one element of a roster (`StudentInput`).
struct NewStudent {
    std::string full_name{};
    std::optional<std::string> roll_no{};  // stored as received, not trimmed
    std::optional<std::string> class_name{};
    std::optional<std::string> division{};
};

// `ase_add_student`: after the ownership check, the trimmed name ("Student full name is required"),
// inserted under a new id ("Insert student failed: "; a roll number the assessment already has
// fails here with the store's unique-constraint message), read back ("Fetch student failed: ").
core::Result<AseStudent> add_student(Connection& conn, std::string_view account_key, std::string_view assessment_id,
                                     const NewStudent& student);

// The answer of `ase_bulk_add_students`: {"added": [students...], "errors": [texts...]}.
struct RosterAdded {
    std::vector<AseStudent> added;
    std::vector<std::string> errors;
};
void to_json(core::Json& out, const RosterAdded& result);

// `ase_bulk_add_students`: after the ownership check, each element in order, numbered from 1: a
// blank name gives "Row <n>: full name is required", a failed insert or read-back "Row <n>
// (<trimmed name>): <cause>", and the next element goes on. The roster is written in one
// transaction in which each failed row changes nothing and the others stay.
core::Result<RosterAdded> add_students(Connection& conn, std::string_view account_key, std::string_view assessment_id,
                                       const std::vector<NewStudent>& students);

// The optional arguments of `ase_update_student`.
struct StudentChanges {
    std::optional<std::string> full_name{};
    std::optional<std::string> roll_no{};
    std::optional<std::string> class_name{};
    std::optional<std::string> division{};
};

// `ase_update_student`: reads the student ("Student not found"), the ownership check on its
// assessment; a trimmed name that is empty ends it with "Student full name cannot be empty"; then
// one statement per given column in that order ("Update full_name failed: ", "Update roll_no
// failed: ", "Update class_name failed: ", "Update division failed: " and the cause, nothing
// changed); read back ("Fetch student failed: ").
core::Result<AseStudent> update_student(Connection& conn, std::string_view account_key, std::string_view id,
                                        const StudentChanges& changes);

// `ase_delete_student`: reads the student ("Student not found"), the ownership check, the delete
// ("Delete student failed: "). Sheets linked to the student keep their row, unlinked.
core::Result<void> delete_student(Connection& conn, std::string_view account_key, std::string_view id);

}  // namespace db
