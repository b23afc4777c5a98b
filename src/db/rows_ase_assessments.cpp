// Read queries of answer-sheet assessments, rosters and answer keys.
#include "db/rows_ase_assessments.h"

#include <nlohmann/json.hpp>

#include "db/query.h"
#include "db/record_json.h"
#include "db/rows_ase_sheets.h"

namespace db {
namespace {

// Reads assessments, students and answer keys through the query builder and turns the resulting
// records into JSON. A read starts from select_records for its record type, narrows it with column
// equalities and runs it through load_first, load_optional or load_all, which decides whether a
// missing row is an error, an empty value or an empty list. The assessment list then adds counts
// to each row, one of them taken from the answer-sheet queries. No state is kept between calls;
// the caller supplies the connection each time.
Column assessments_column(const char* name) { return Column{"ase_assessments", name}; }
Column students_column(const char* name) { return Column{"ase_students", name}; }
Column keys_column(const char* name) { return Column{"ase_answer_keys", name}; }

}  // namespace

// nlohmann's JSON conversion finds these overloads by argument-dependent lookup, so they have to
// stay in the namespace of the records.
void to_json(core::Json& out, const AseAssessment& row) { out = record_to_json(row); }
void to_json(core::Json& out, const AseStudent& row) { out = record_to_json(row); }
void to_json(core::Json& out, const AseAnswerKey& row) { out = record_to_json(row); }

void to_json(core::Json& out, const AseAssessmentEntry& entry) {
    // This assignment replaces the whole of out, so it must come before the three added keys;
    // placed after them it would erase them.
    out = record_to_json(entry.assessment);
    out["student_count"] = entry.student_count;
    out["answer_sheet_count"] = entry.answer_sheet_count;
    out["has_answer_key"] = entry.has_answer_key;
}

// ---- Assessments ---------------------------------------------------------------------------------

core::Result<AseAssessment> load_owned_assessment(Connection& conn, std::string_view id, std::string_view account_key) {
    Select query = select_records<AseAssessment>();
    query.filter(eq(assessments_column("id"), to_value(id)))
        .filter(eq(assessments_column("license_key"), to_value(account_key)));
    auto row = load_first<AseAssessment>(conn, std::move(query));
    // The cause in row.error() is dropped here. load_owned_answer_sheet hands this same text on to
    // its own callers.
    if (!row) return core::fail(std::string(kAssessmentNotOwned));
    return row;
}

core::Result<AseAssessment> load_assessment(Connection& conn, std::string_view id) {
    return load_first<AseAssessment>(conn,
                                     select_records<AseAssessment>().filter(eq(assessments_column("id"), to_value(id))));
}

core::Result<std::vector<AseAssessmentEntry>> list_assessments(Connection& conn, std::string_view account_key) {
    Select query = select_records<AseAssessment>();
    query.filter(eq(assessments_column("license_key"), to_value(account_key))).order_by("updated_at", Direction::Desc);
    auto rows = load_all<AseAssessment>(conn, query);
    // A failure of the main read ends the call, unlike a failure of one of the counts below.
    if (!rows) return core::fail("List assessments failed: " + rows.error());
    std::vector<AseAssessmentEntry> entries;
    entries.reserve(rows->size());
    // Each assessment costs three further count queries, so a list of 20 takes one list read and
    // 60 counts. The reference is non-const because the row is moved out below.
    for (auto& row : *rows) {
        AseAssessmentEntry entry;
        entry.student_count = count_ase_students(conn, row.id).value_or(0);
        entry.answer_sheet_count = count_answer_sheets(conn, row.id).value_or(0);
        // With value_or(0), false means either that there is no key or that the count failed.
        entry.has_answer_key = count_ase_answer_keys(conn, row.id).value_or(0) > 0;
        // The move comes after the counts because they read row.id, which may be empty once the
        // row has been moved from.
        entry.assessment = std::move(row);
        entries.push_back(std::move(entry));
    }
    return entries;
}

core::Result<std::int64_t> count_ase_students(Connection& conn, std::string_view assessment_id) {
    return count(conn, Select("ase_students").filter(eq(students_column("assessment_id"), to_value(assessment_id))));
}

core::Result<std::int64_t> count_ase_answer_keys(Connection& conn, std::string_view assessment_id) {
    return count(conn, Select("ase_answer_keys").filter(eq(keys_column("assessment_id"), to_value(assessment_id))));
}

// ---- Students ------------------------------------------------------------------------------------

core::Result<std::vector<AseStudent>> list_students(Connection& conn, std::string_view assessment_id) {
    Select query = select_records<AseStudent>();
    // full_name is the sole sort key, so students with equal names have no fixed order among
    // themselves.
    query.filter(eq(students_column("assessment_id"), to_value(assessment_id))).order_by("full_name", Direction::Asc);
    auto rows = load_all<AseStudent>(conn, query);
    if (!rows) return core::fail("List students failed: " + rows.error());
    return rows;
}

core::Result<std::vector<AseStudent>> load_roster(Connection& conn, std::string_view assessment_id) {
    // Unlike list_students, this sets no order and returns a read error without a prefix.
    return load_all<AseStudent>(
        conn, select_records<AseStudent>().filter(eq(students_column("assessment_id"), to_value(assessment_id))));
}

core::Result<AseStudent> load_student(Connection& conn, std::string_view id) {
    return load_first<AseStudent>(conn, select_records<AseStudent>().filter(eq(students_column("id"), to_value(id))));
}

// ---- Answer keys ---------------------------------------------------------------------------------

core::Result<std::optional<AseAnswerKey>> load_answer_key_of(Connection& conn, std::string_view assessment_id) {
    // An assessment without a key is a success holding an empty optional, so callers must test
    // both the result and the optional inside it.
    return load_optional<AseAnswerKey>(
        conn, select_records<AseAnswerKey>().filter(eq(keys_column("assessment_id"), to_value(assessment_id))));
}

core::Result<AseAnswerKey> load_answer_key(Connection& conn, std::string_view id) {
    return load_first<AseAnswerKey>(conn, select_records<AseAnswerKey>().filter(eq(keys_column("id"), to_value(id))));
}

}  // namespace db
