// Read queries of answer sheets, their pages and results.
#include "db/rows_ase_sheets.h"

#include <map>

#include <nlohmann/json.hpp>

#include "db/query.h"
#include "db/record_json.h"

namespace db {
namespace {

// Reads answer sheets, their pages and their question results, and assembles them into the nested
// objects that are sent out as JSON. Single-sheet reads differ in the check they add: none,
// ownership through the parent assessment, or membership of a given assessment. The two assembling
// paths both start from list_answer_sheets and keep its order. Bundles fetch the pages of all
// sheets in one query and group them in memory, while results run separate queries for each sheet.
// Records are moved from the query results into the assembled objects, so an id is read either
// before its move or from the new owner.
Column sheets_column(const char* name) { return Column{"ase_answer_sheets", name}; }
Column pages_column(const char* name) { return Column{"ase_sheet_pages", name}; }
Column results_column(const char* name) { return Column{"ase_question_results", name}; }

// Works for a vector of any record type that record_to_json accepts. Starting from Json::array()
// makes an empty vector come out as [] and not as null, which is what a default-constructed value
// would give.
core::Json array_of(const auto& rows) {
    core::Json out = core::Json::array();
    for (const auto& row : rows) out.push_back(record_to_json(row));
    return out;
}

}  // namespace

void to_json(core::Json& out, const AseAnswerSheet& row) { out = record_to_json(row); }
void to_json(core::Json& out, const AseSheetPage& row) { out = record_to_json(row); }
void to_json(core::Json& out, const AseQuestionResult& row) { out = record_to_json(row); }

void to_json(core::Json& out, const AseBundle& bundle) {
    out = core::Json::object();
    out["sheet"] = record_to_json(bundle.sheet);
    out["pages"] = array_of(bundle.pages);
}

void to_json(core::Json& out, const AseSheetResults& results) {
    out = core::Json::object();
    out["sheet"] = record_to_json(results.sheet);
    // Both branches have to be core::Json for the conditional to compile. The "student" key is
    // therefore present in the output even when there is no student.
    out["student"] = results.student ? record_to_json(*results.student) : core::Json(nullptr);
    out["questions"] = array_of(results.questions);
}

// ---- Sheets --------------------------------------------------------------------------------------

core::Result<AseAnswerSheet> load_answer_sheet(Connection& conn, std::string_view id) {
    return load_first<AseAnswerSheet>(conn, select_records<AseAnswerSheet>().filter(eq(sheets_column("id"), to_value(id))));
}

core::Result<AseAnswerSheet> load_owned_answer_sheet(Connection& conn, std::string_view id, std::string_view account_key) {
    // The sheet has to be read first because it supplies the assessment_id that the ownership
    // check needs.
    auto sheet = load_answer_sheet(conn, id);
    if (!sheet) return core::fail("Answer sheet not found");
    // Just the success of this read matters; the loaded assessment is discarded. Its error text
    // goes on unchanged, so callers see the assessment message and not a sheet message.
    if (auto owned = load_owned_assessment(conn, sheet->assessment_id, account_key); !owned) {
        return core::fail(owned.error());
    }
    return sheet;
}

core::Result<AseAnswerSheet> load_scan_sheet(Connection& conn, std::string_view id, std::string_view assessment_id) {
    Select query = select_records<AseAnswerSheet>();
    // Both conditions sit in one predicate, so an existing sheet of another assessment matches no
    // row and ends in the same error as an unknown id.
    query.filter(both(eq(sheets_column("id"), to_value(id)), eq(sheets_column("assessment_id"), to_value(assessment_id))));
    auto sheet = load_first<AseAnswerSheet>(conn, std::move(query));
    if (!sheet) return core::fail("That answer sheet is not part of this scan.");
    return sheet;
}

core::Result<std::vector<AseAnswerSheet>> list_answer_sheets(Connection& conn, std::string_view assessment_id) {
    Select query = select_records<AseAnswerSheet>();
    query.filter(eq(sheets_column("assessment_id"), to_value(assessment_id))).order_by("created_at", Direction::Asc);
    auto rows = load_all<AseAnswerSheet>(conn, query);
    if (!rows) return core::fail("List answer sheets failed: " + rows.error());
    return rows;
}

core::Result<std::int64_t> count_answer_sheets(Connection& conn, std::string_view assessment_id) {
    return count(conn, Select("ase_answer_sheets").filter(eq(sheets_column("assessment_id"), to_value(assessment_id))));
}

// ---- Pages ---------------------------------------------------------------------------------------

core::Result<std::vector<AseSheetPage>> list_sheet_pages(Connection& conn, std::string_view sheet_id) {
    Select query = select_records<AseSheetPage>();
    query.filter(eq(pages_column("answer_sheet_id"), to_value(sheet_id))).order_by("page_no", Direction::Asc);
    // The error is returned without a prefix here and in list_pages_of_sheets; list_bundles adds
    // its own to the latter.
    return load_all<AseSheetPage>(conn, query);
}

core::Result<std::vector<AseSheetPage>> list_pages_of_sheets(Connection& conn, const std::vector<std::string>& sheet_ids) {
    std::vector<Value> ids;
    ids.reserve(sheet_ids.size());
    for (const auto& id : sheet_ids) ids.push_back(to_value(id));
    Select query = select_records<AseSheetPage>();
    // The order runs across all the sheets, so pages of different sheets arrive interleaved: two
    // sheets with two pages each give page numbers 1, 1, 2, 2. Callers that need them per sheet
    // must group them.
    query.filter(in(pages_column("answer_sheet_id"), std::move(ids))).order_by("page_no", Direction::Asc);
    return load_all<AseSheetPage>(conn, query);
}

core::Result<AseSheetPage> load_sheet_page(Connection& conn, std::string_view id) {
    return load_first<AseSheetPage>(conn, select_records<AseSheetPage>().filter(eq(pages_column("id"), to_value(id))));
}

core::Result<std::optional<std::int32_t>> max_sheet_page_no(Connection& conn, std::string_view sheet_id) {
    static constexpr std::string_view kSql =
        "SELECT max(`ase_sheet_pages`.`page_no`) FROM `ase_sheet_pages` "
        "WHERE (`ase_sheet_pages`.`answer_sheet_id` = ?) LIMIT ?";
    // The values bind by position: the sheet id to the first placeholder, then 1 to the LIMIT.
    auto stmt = prepare(conn, Sql{std::string(kSql), {to_value(sheet_id), Value(std::int64_t{1})}});
    if (!stmt) return core::fail(stmt.error());
    auto row = stmt->step();
    if (!row) return core::fail(row.error());
    std::optional<std::int32_t> largest;
    // An aggregate without GROUP BY yields one row even when no page matches, and its max is then
    // NULL. The target is an optional so that it can hold that case; it also stays empty if step()
    // reports no row.
    if (*row) {
        if (auto read = read_field(*stmt, 0, largest); !read) return core::fail(read.error());
    }
    return largest;
}

core::Result<std::vector<AseBundle>> list_bundles(Connection& conn, std::string_view assessment_id) {
    auto sheets = list_answer_sheets(conn, assessment_id);
    // This error already carries the "List answer sheets failed: " prefix, so it passes through as
    // it is, whereas the page error below gets its prefix here.
    if (!sheets) return core::fail(sheets.error());
    std::vector<std::string> ids;
    ids.reserve(sheets->size());
    // The ids are copied, not moved, because the sheets are still needed whole for the bundles.
    for (const auto& sheet : *sheets) ids.push_back(sheet.id);
    auto pages = list_pages_of_sheets(conn, ids);
    if (!pages) return core::fail("List pages failed: " + pages.error());

    std::map<std::string, std::vector<AseSheetPage>, std::less<>> by_sheet;
    // Appending in query order keeps each group sorted by page_no: rows A1, B1, A2 become A: 1, 2
    // and B: 1. The page is moved inside push_back, after its answer_sheet_id has served as the
    // key.
    for (auto& page : *pages) by_sheet[page.answer_sheet_id].push_back(std::move(page));
    std::vector<AseBundle> bundles;
    bundles.reserve(sheets->size());
    for (auto& sheet : *sheets) {
        AseBundle bundle{std::move(sheet), {}};
        // The lookup uses bundle.sheet.id because sheet has just been moved from. A sheet without
        // pages has no entry in the map and keeps its empty vector, so it still appears in the
        // list.
        if (auto found = by_sheet.find(bundle.sheet.id); found != by_sheet.end()) bundle.pages = std::move(found->second);
        bundles.push_back(std::move(bundle));
    }
    return bundles;
}

// ---- Results -------------------------------------------------------------------------------------

core::Result<std::vector<AseQuestionResult>> list_question_results(Connection& conn, std::string_view sheet_id) {
    Select query = select_records<AseQuestionResult>();
    // question_no is a text column, so the order is that of strings and not of numbers.
    query.filter(eq(results_column("answer_sheet_id"), to_value(sheet_id))).order_by("question_no", Direction::Asc);
    return load_all<AseQuestionResult>(conn, query);
}

core::Result<AseQuestionResult> load_question_result(Connection& conn, std::string_view id) {
    return load_first<AseQuestionResult>(conn,
                                         select_records<AseQuestionResult>().filter(eq(results_column("id"), to_value(id))));
}

core::Result<AseSheetResults> sheet_results(Connection& conn, AseAnswerSheet sheet) {
    // sheet.id is used here before the next step moves the sheet into the results; from then on
    // the code reads results.sheet.
    auto questions = list_question_results(conn, sheet.id);
    if (!questions) return core::fail("List question results failed: " + questions.error());
    AseSheetResults results{std::move(sheet), std::nullopt, std::move(*questions)};
    if (results.sheet.student_id) {
        // A failed student read is deliberately not an error: the student stays empty and the
        // marks are still returned. A failed read of the questions, by contrast, ends the call.
        if (auto student = load_student(conn, *results.sheet.student_id)) results.student = std::move(*student);
    }
    return results;
}

core::Result<std::vector<AseSheetResults>> assessment_results(Connection& conn, std::string_view assessment_id) {
    auto sheets = list_answer_sheets(conn, assessment_id);
    if (!sheets) return core::fail(sheets.error());
    std::vector<AseSheetResults> all;
    all.reserve(sheets->size());
    for (auto& sheet : *sheets) {
        auto results = sheet_results(conn, std::move(sheet));
        // One sheet whose questions can't be read fails the whole call, and the results gathered
        // so far are dropped.
        if (!results) return core::fail(results.error());
        all.push_back(std::move(*results));
    }
    return all;
}

}  // namespace db
