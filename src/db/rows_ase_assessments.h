// Row records and read queries of answer-sheet assessments (`ase_assessments`), their rosters
// (`ase_students`) and answer keys (`ase_answer_keys`), with the ownership read every command on
// an assessment, or on anything under one, starts with. The writes are in tables_ase_assessments.h
// and tables_ase_keys.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "db/record.h"
#include "db/sqlite.h"
#include "db/timestamp.h"

namespace db {

// ---- Records -------------------------------------------------------------------------------------

// An assessment of the account whose key it carries. `mode` is "evaluate" or "revaluate".
struct AseAssessment {
    std::string id;
    std::string name;
    std::optional<std::string> subject;
    std::optional<std::string> class_name;
    std::optional<std::string> division;
    double max_score = 0;
    std::string ai_provider;
    std::string ai_model;
    std::string status;
    std::string license_key;
    Timestamp created_at;
    Timestamp updated_at;
    std::optional<std::string> instructions;
    std::optional<std::string> group_id;
    std::optional<std::string> group_name;
    std::string mode;
};

template <>
struct RecordTraits<AseAssessment> {
    static constexpr std::string_view table = "ase_assessments";
    static constexpr auto fields = std::tuple{
        field("id", &AseAssessment::id),
        field("name", &AseAssessment::name),
        field("subject", &AseAssessment::subject),
        field("class_name", &AseAssessment::class_name),
        field("division", &AseAssessment::division),
        field("max_score", &AseAssessment::max_score),
        field("ai_provider", &AseAssessment::ai_provider),
        field("ai_model", &AseAssessment::ai_model),
        field("status", &AseAssessment::status),
        field("license_key", &AseAssessment::license_key),
        field("created_at", &AseAssessment::created_at),
        field("updated_at", &AseAssessment::updated_at),
        field("instructions", &AseAssessment::instructions),
        field("group_id", &AseAssessment::group_id),
        field("group_name", &AseAssessment::group_name),
        field("mode", &AseAssessment::mode),
    };
};

// A student of an assessment's roster; (assessment_id, roll_no) is unique.
struct AseStudent {
    std::string id;
    std::string assessment_id;
    std::string full_name;
    std::optional<std::string> roll_no;
    std::optional<std::string> class_name;
    std::optional<std::string> division;
    Timestamp created_at;
};

template <>
struct RecordTraits<AseStudent> {
    static constexpr std::string_view table = "ase_students";
    static constexpr auto fields = std::tuple{
        field("id", &AseStudent::id),
        field("assessment_id", &AseStudent::assessment_id),
        field("full_name", &AseStudent::full_name),
        field("roll_no", &AseStudent::roll_no),
        field("class_name", &AseStudent::class_name),
        field("division", &AseStudent::division),
        field("created_at", &AseStudent::created_at),
    };
};

// The answer key of an assessment. `page_paths_json` (a JSON array of page image paths relative
// to the data directory) and `question_rubric_json` are passed on as text, unparsed.
struct AseAnswerKey {
    std::string id;
    std::string assessment_id;
    std::string source_type;  // "pdf", "image" or "text"
    std::string page_paths_json;
    std::optional<std::string> question_rubric_json;
    Timestamp created_at;
    std::optional<std::string> text_content;
};

template <>
struct RecordTraits<AseAnswerKey> {
    static constexpr std::string_view table = "ase_answer_keys";
    static constexpr auto fields = std::tuple{
        field("id", &AseAnswerKey::id),
        field("assessment_id", &AseAnswerKey::assessment_id),
        field("source_type", &AseAnswerKey::source_type),
        field("page_paths_json", &AseAnswerKey::page_paths_json),
        field("question_rubric_json", &AseAnswerKey::question_rubric_json),
        field("created_at", &AseAnswerKey::created_at),
        field("text_content", &AseAnswerKey::text_content),
    };
};

// One entry of the assessment list: the row and three values from other tables.
struct AseAssessmentEntry {
    AseAssessment assessment;
    std::int64_t student_count = 0;
    std::int64_t answer_sheet_count = 0;
    bool has_answer_key = false;
};

// The sixteen columns as keys, in table order.
void to_json(core::Json& out, const AseAssessment& row);
// {"id", "assessment_id", "full_name", "roll_no", "class_name", "division", "created_at"}
void to_json(core::Json& out, const AseStudent& row);
// {"id", "assessment_id", "source_type", "page_paths_json", "question_rubric_json", "created_at", "text_content"}
void to_json(core::Json& out, const AseAnswerKey& row);
// The assessment's keys followed by "student_count", "answer_sheet_count" and "has_answer_key".
void to_json(core::Json& out, const AseAssessmentEntry& entry);

// ---- Assessments ---------------------------------------------------------------------------------

inline constexpr std::string_view kAssessmentNotOwned = "Assessment not found for current user";

// The ownership check: the assessment with this id when the account owns it (`id` tested first,
// then `license_key`); a missing row, another account's row and a failed read all answer
// "Assessment not found for current user".
core::Result<AseAssessment> load_owned_assessment(Connection& conn, std::string_view id, std::string_view account_key);
// The assessment with this id, or "Record not found".
core::Result<AseAssessment> load_assessment(Connection& conn, std::string_view id);

// `ase_list_assessments`: the account's assessments, most recently updated first, each with its
// roster size, its number of answer sheets and whether it has an answer key (a failed count counts
// 0). Fails with "List assessments failed: <cause>".
core::Result<std::vector<AseAssessmentEntry>> list_assessments(Connection& conn, std::string_view account_key);

core::Result<std::int64_t> count_ase_students(Connection& conn, std::string_view assessment_id);
core::Result<std::int64_t> count_ase_answer_keys(Connection& conn, std::string_view assessment_id);

// ---- Students ------------------------------------------------------------------------------------

// `ase_list_students`: the roster by full_name in byte order (capitals first). Fails with
// "List students failed: <cause>".
core::Result<std::vector<AseStudent>> list_students(Connection& conn, std::string_view assessment_id);
// The roster in the store's order, for matching a sheet to a student.
core::Result<std::vector<AseStudent>> load_roster(Connection& conn, std::string_view assessment_id);
// The student with this id, or "Record not found".
core::Result<AseStudent> load_student(Connection& conn, std::string_view id);

// ---- Answer keys ---------------------------------------------------------------------------------

// The first key row of the assessment, if any (the writers keep at most one).
core::Result<std::optional<AseAnswerKey>> load_answer_key_of(Connection& conn, std::string_view assessment_id);
// The key with this id, or "Record not found".
core::Result<AseAnswerKey> load_answer_key(Connection& conn, std::string_view id);

}  // namespace db
