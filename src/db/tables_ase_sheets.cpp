// Write statements and sequences of answer sheets and results that touch no file.
#include "db/tables_ase_sheets.h"

#include "core/logging.h"
#include "core/uuid.h"
#include "db/field_text.h"
#include "db/query.h"
#include "db/store.h"

namespace db {
namespace {

// Pairs a column with its table for use in filters; the set and value calls below take the bare
// column name instead.
Column sheets_column(const char* name) { return Column{"ase_answer_sheets", name}; }
Column results_column(const char* name) { return Column{"ase_question_results", name}; }

// Shifts only the bytes A to Z, so 'Q' (16 after 'A') becomes 'q' (16 after 'a'). Digits and the
// bytes of multi-byte UTF-8 characters come back unchanged, whatever the locale.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The start of each single-sheet UPDATE here. The id filter is already in place, so a caller only
// adds columns and cannot touch other sheets by forgetting it.
Update sheet_update(std::string_view sheet_id) {
    Update statement{"ase_answer_sheets"};
    statement.filter(eq(sheets_column("id"), to_value(sheet_id)));
    return statement;
}

// Opens the sequence of a sheet command: the transaction, the sheet read and the ownership check.
struct SheetSequence {
    // Held by the caller until it commits. Returning early destroys it uncommitted, which is what
    // undoes the rows already written.
    Transaction transaction;
    AseAnswerSheet sheet;
};

// Takes the write lock before reading, so the sheet handed back cannot be changed by another
// connection until the caller commits. The failure prefix is put only before an error in opening
// the transaction; the errors of the sheet read and ownership check pass through as they are, so
// callers return sequence.error() without adding a prefix again.
core::Result<SheetSequence> begin_sheet_sequence(Connection& conn, std::string_view account_key,
                                                 std::string_view sheet_id, std::string_view failure) {
    auto transaction = Transaction::begin_immediate(conn);
    if (!transaction) return core::fail(std::string(failure) + transaction.error());
    auto sheet = load_owned_answer_sheet(conn, sheet_id, account_key);
    if (!sheet) return core::fail(sheet.error());
    return SheetSequence{std::move(*transaction), std::move(*sheet)};
}

// Reads the sheet back and commits.
core::Result<AseAnswerSheet> finish_with_sheet(Connection& conn, Transaction& transaction, std::string_view sheet_id,
                                               std::string_view commit_failure) {
    // Read before the commit: this connection sees its own uncommitted changes, and a failed read
    // still returns with nothing committed.
    auto stored = load_answer_sheet(conn, sheet_id);
    if (!stored) return core::fail("Fetch answer sheet failed: " + stored.error());
    if (auto committed = transaction.commit(); !committed) return core::fail(std::string(commit_failure) + committed.error());
    return stored;
}

// For set calls, where an absent text must be written as NULL to clear what the column held. The
// inserts use value_if_present instead, which leaves the column out.
Value optional_text(const std::optional<std::string>& v) { return to_value(v); }

}  // namespace

// Sizes are compared after trimming, so " ab12 " and "AB12" are the same, while "012" and "12"
// differ because nothing is read as a number. Two blank texts compare equal.
bool same_identifier(std::string_view a, std::string_view b) {
    a = trim_white_space(a);
    b = trim_white_space(b);
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// Works from the stored row, not from arguments, so callers must write student_name and roll_no
// first. It must also come after their own match_status, because a match overwrites that with
// "matched" while no match leaves it standing.
core::Result<void> link_sheet_to_roster(Connection& conn, std::string_view sheet_id) {
    auto sheet = load_answer_sheet(conn, sheet_id);
    if (!sheet) return core::fail("Answer sheet not found");
    // A named local rather than a temporary, since the pointer below points into it until the
    // update has run.
    const auto roster = load_roster(conn, sheet->assessment_id).value_or(std::vector<AseStudent>{});

    const AseStudent* found = nullptr;
    // The whole roster is searched by roll number before any name is looked at. With Ana (7) and
    // Ben (12) on the roster, a sheet holding "Ana" and "12" is linked to Ben. The name decides
    // only when the roll number is absent or matches nobody.
    if (sheet->roll_no) {
        for (const auto& student : roster) {
            if (student.roll_no && same_identifier(*student.roll_no, *sheet->roll_no)) {
                found = &student;
                break;
            }
        }
    }
    if (!found && sheet->student_name) {
        for (const auto& student : roster) {
            if (same_identifier(student.full_name, *sheet->student_name)) {
                found = &student;
                break;
            }
        }
    }
    // Finding nobody is a success, so the caller's sequence goes on and commits.
    if (!found) return {};
    Update link = sheet_update(sheet_id);
    link.set("student_id", to_value(found->id)).set("match_status", to_value("matched"));
    if (auto linked = execute(conn, link); !linked) return core::fail("Link student failed: " + linked.error());
    return {};
}

// The two statements are independent: a failed delete does not stop the update, and since nothing
// is returned the caller goes on to its own commit either way.
void reset_sheet_results(Connection& conn, std::string_view sheet_id) {
    auto deleted = execute(conn, Delete("ase_question_results").filter(eq(results_column("answer_sheet_id"), to_value(sheet_id))));
    if (!deleted) core::log::warn(kLogTarget, "Failed to delete a sheet's results: " + deleted.error());
    Update reset = sheet_update(sheet_id);
    reset.set("processing_status", to_value("queued"))
        .set("error_message", Value(nullptr))
        .set("total_score", Value(nullptr))
        .set("overall_comment", Value(nullptr))
        .set("original_total", Value(nullptr))
        .set_current_timestamp();
    if (auto updated = execute(conn, reset); !updated) {
        core::log::warn(kLogTarget, "Failed to reset a sheet's results: " + updated.error());
    }
}

// There is no sheet to read yet, so this checks the assessment directly instead of going through
// begin_sheet_sequence. Columns not named in the insert, such as processing_status, take their
// table defaults.
core::Result<AseAnswerSheet> create_bundle(Connection& conn, std::string_view account_key,
                                           std::string_view assessment_id, const NewBundle& bundle) {
    const auto failed = [](const std::string& cause) { return core::fail("Insert answer sheet failed: " + cause); };
    auto transaction = Transaction::begin_immediate(conn);
    if (!transaction) return failed(transaction.error());
    if (auto owned = load_owned_assessment(conn, assessment_id, account_key); !owned) return core::fail(owned.error());

    const std::string id = core::uuid_v4();
    Insert statement{"ase_answer_sheets"};
    statement.value("id", to_value(id))
        .value("assessment_id", to_value(assessment_id))
        .value("file_path", to_value(""))
        .value_if_present("original_filename", trimmed_or_absent(bundle.label))
        .value("upload_method", to_value(bundle.upload_method))
        .value_if_present("student_name", trimmed_or_absent(bundle.student_name))
        .value_if_present("roll_no", trimmed_or_absent(bundle.roll_no));
    if (auto inserted = execute(conn, statement); !inserted) return failed(inserted.error());
    // Has to follow the insert, as the linking step loads the sheet by this id. If it fails, the
    // new row is rolled back with it.
    if (auto linked = link_sheet_to_roster(conn, id); !linked) return core::fail(linked.error());
    return finish_with_sheet(conn, *transaction, id, "Insert answer sheet failed: ");
}

// The old link is cleared before linking again, so a sheet renamed to someone outside the roster
// does not stay tied to the former student. "manual" therefore remains only when nobody matches;
// otherwise the linking step turns it into "matched".
core::Result<AseAnswerSheet> update_bundle_student(Connection& conn, std::string_view account_key,
                                                   std::string_view sheet_id, const std::optional<std::string>& student_name,
                                                   const std::optional<std::string>& roll_no) {
    const std::string failure = "Update answer sheet failed: ";
    auto sequence = begin_sheet_sequence(conn, account_key, sheet_id, failure);
    if (!sequence) return core::fail(sequence.error());
    Update statement = sheet_update(sheet_id);
    statement.set("student_name", optional_text(trimmed_or_absent(student_name)))
        .set("roll_no", optional_text(trimmed_or_absent(roll_no)))
        .set("student_id", Value(nullptr))
        .set("match_status", to_value("manual"))
        .set_current_timestamp();
    if (auto updated = execute(conn, statement); !updated) return core::fail(failure + updated.error());
    if (auto linked = link_sheet_to_roster(conn, sheet_id); !linked) return core::fail(linked.error());
    return finish_with_sheet(conn, sequence->transaction, sheet_id, failure);
}

core::Result<AseAnswerSheet> save_identification(Connection& conn, std::string_view account_key,
                                                 std::string_view sheet_id, const Identification& identification) {
    const std::string failure = "Save identification failed: ";
    auto sequence = begin_sheet_sequence(conn, account_key, sheet_id, failure);
    if (!sequence) return core::fail(sequence.error());
    const AseAnswerSheet& sheet = sequence->sheet;
    // Stored values win one by one. A sheet with name "Ana" and no roll number, given "Bob" and "
    // 12 ", ends up with "Ana" and "12". The test is for presence, so a stored empty text also
    // counts as held.
    const auto name = sheet.student_name ? sheet.student_name : trimmed_or_absent(identification.student_name);
    const auto roll_no = sheet.roll_no ? sheet.roll_no : trimmed_or_absent(identification.roll_no);

    Update statement = sheet_update(sheet_id);
    statement.set("student_name", optional_text(name))
        .set("roll_no", optional_text(roll_no))
        .set("match_status", to_value(!name && !roll_no ? "unmatched" : "ambiguous"))
        .set("match_confidence", to_value(identification.confidence))
        .set("detected_text_json", optional_text(identification.detected_text_json))
        .set("processing_status", to_value("queued"))
        .set("error_message", Value(nullptr))
        .set_current_timestamp();
    if (auto updated = execute(conn, statement); !updated) return core::fail(failure + updated.error());
    if (auto linked = link_sheet_to_roster(conn, sheet_id); !linked) return core::fail(linked.error());
    return finish_with_sheet(conn, sequence->transaction, sheet_id, failure);
}

// Stores the caller's decision without running the linking step, so the roster cannot override it.
// All four columns are written each time; leaving one absent erases its earlier value.
core::Result<void> set_sheet_match(Connection& conn, std::string_view account_key, std::string_view sheet_id,
                                   const SheetMatch& match) {
    const std::string failure = "Update sheet match failed: ";
    auto sequence = begin_sheet_sequence(conn, account_key, sheet_id, failure);
    if (!sequence) return core::fail(sequence.error());
    Update statement = sheet_update(sheet_id);
    statement.set("student_id", optional_text(match.student_id))
        .set("match_status", optional_text(match.match_status))
        .set("match_confidence", to_value(match.match_confidence))
        .set("detected_text_json", optional_text(match.detected_text_json))
        .set_current_timestamp();
    if (auto updated = execute(conn, statement); !updated) return core::fail(failure + updated.error());
    if (auto committed = sequence->transaction.commit(); !committed) return core::fail(failure + committed.error());
    return {};
}

// The status is stored without being checked against a list. The message is written on each call,
// so a status sent without one also clears the error left by an earlier run.
core::Result<void> set_sheet_processing_status(Connection& conn, std::string_view account_key, std::string_view sheet_id,
                                               std::string_view status, const std::optional<std::string>& error_message) {
    const std::string failure = "Update processing status failed: ";
    auto sequence = begin_sheet_sequence(conn, account_key, sheet_id, failure);
    if (!sequence) return core::fail(sequence.error());
    Update statement = sheet_update(sheet_id);
    statement.set("processing_status", to_value(status)).set("error_message", optional_text(error_message)).set_current_timestamp();
    if (auto updated = execute(conn, statement); !updated) return core::fail(failure + updated.error());
    if (auto committed = sequence->transaction.commit(); !committed) return core::fail(failure + committed.error());
    return {};
}

core::Result<std::int64_t> reset_interrupted_sheets(Connection& conn, std::string_view account_key,
                                                    std::string_view assessment_id) {
    const std::string failure = "Reset interrupted sheets failed: ";
    if (auto owned = load_owned_assessment(conn, assessment_id, account_key); !owned) return core::fail(owned.error());
    // A single UPDATE is atomic in SQLite by itself, so no transaction is opened here. The filter
    // limits it to the two in-progress states; sheets in any other state, such as "done", keep it.
    // With none in progress the answer is 0.
    Update statement{"ase_answer_sheets"};
    statement.set("processing_status", to_value("queued"))
        .filter(both(eq(sheets_column("assessment_id"), to_value(assessment_id)),
                     in(sheets_column("processing_status"), {to_value("identifying"), to_value("grading")})));
    auto updated = execute(conn, statement);
    if (!updated) return core::fail(failure + updated.error());
    return updated;
}

// The totals are stored as sent, not added up from the results: marks of 3 and 4 with a total of
// 7.5 store 7.5. An empty list still clears the old results and marks the sheet "done".
core::Result<void> save_question_results(Connection& conn, std::string_view account_key, std::string_view sheet_id,
                                         const std::vector<QuestionResultInput>& results, const SheetTotals& totals) {
    const std::string insert_failure = "Insert question result failed: ";
    const std::string totals_failure = "Update sheet totals failed: ";
    auto sequence = begin_sheet_sequence(conn, account_key, sheet_id, insert_failure);
    if (!sequence) return core::fail(sequence.error());

    if (auto cleared = execute(conn, Delete("ase_question_results").filter(eq(results_column("answer_sheet_id"), to_value(sheet_id))));
        !cleared) {
        core::log::warn(kLogTarget, "Failed to delete a sheet's old results: " + cleared.error());
    }
    for (const auto& result : results) {
        Insert statement{"ase_question_results"};
        statement.value("id", to_value(core::uuid_v4()))
            .value("answer_sheet_id", to_value(sheet_id))
            .value("question_no", to_value(result.question_no))
            .value("status", to_value(result.status))
            .value("score", to_value(result.score))
            .value("max_score", to_value(result.max_score))
            .value_if_present("ai_comment", result.ai_comment)
            .value_if_present("mark_x", result.mark_x)
            .value_if_present("mark_y", result.mark_y)
            .value_if_present("page_no", result.page_no)
            .value_if_present("original_score", result.original_score);
        // Leaving here drops the uncommitted transaction: if the third of five inserts fails, the
        // first two vanish and the deleted old results are back.
        if (auto inserted = execute(conn, statement); !inserted) return core::fail(insert_failure + inserted.error());
    }
    // Written last, so "done" becomes visible to other connections together with the new marks.
    Update statement = sheet_update(sheet_id);
    statement.set("total_score", to_value(totals.total_score))
        .set("max_score", to_value(totals.max_score))
        .set("overall_comment", optional_text(totals.overall_comment))
        .set("original_total", to_value(totals.original_total))
        .set("error_message", Value(nullptr))
        .set("processing_status", to_value("done"))
        .set_current_timestamp();
    if (auto updated = execute(conn, statement); !updated) return core::fail(totals_failure + updated.error());
    if (auto committed = sequence->transaction.commit(); !committed) return core::fail(totals_failure + committed.error());
    return {};
}

// Ownership is reached in steps, from the result to its sheet and from there to the assessment. An
// absent override leaves its column as it is, so absence cannot clear an earlier one; with both
// absent the row is simply read back. The sheet's totals are not touched.
core::Result<AseQuestionResult> update_question_result(Connection& conn, std::string_view account_key,
                                                       std::string_view result_id,
                                                       const std::optional<double>& override_score,
                                                       const std::optional<std::string>& override_comment) {
    auto transaction = Transaction::begin_immediate(conn);
    if (!transaction) return core::fail("Update override score failed: " + transaction.error());
    auto result = load_question_result(conn, result_id);
    if (!result) return core::fail("Question result not found");
    if (auto sheet = load_owned_answer_sheet(conn, result->answer_sheet_id, account_key); !sheet) {
        return core::fail(sheet.error());
    }
    // Sets one column of this one result. The column name goes in as given, so it is passed only
    // as the literals below.
    const auto set_one = [&](const char* column, Value value) {
        Update statement{"ase_question_results"};
        statement.set(column, std::move(value)).filter(eq(results_column("id"), to_value(result_id)));
        return execute(conn, statement);
    };
    if (override_score) {
        if (auto set = set_one("teacher_override_score", to_value(*override_score)); !set) {
            return core::fail("Update override score failed: " + set.error());
        }
    }
    // An empty comment is still a given one and is stored as "". If this update fails, a score set
    // just above is rolled back too.
    if (override_comment) {
        if (auto set = set_one("teacher_override_comment", to_value(*override_comment)); !set) {
            return core::fail("Update override comment failed: " + set.error());
        }
    }
    auto stored = load_question_result(conn, result_id);
    if (!stored) return core::fail("Fetch question result failed: " + stored.error());
    if (auto committed = transaction->commit(); !committed) {
        return core::fail("Update override comment failed: " + committed.error());
    }
    return stored;
}

}  // namespace db
