// Write statements and sequences of answer-sheet assessments and rosters.
#include "db/tables_ase_assessments.h"

#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "core/uuid.h"
#include "db/ase_files.h"
#include "db/field_text.h"
#include "db/query.h"
#include "db/record_json.h"
#include "db/store.h"

namespace db {
namespace {

// The comparison is exact and case-sensitive, so "Ollama" or an empty text is refused.
bool is_known_provider(std::string_view provider) {
    return provider == "openrouter" || provider == "ollama" || provider == "llamacpp";
}

// UPDATE `table` SET `column` = ? WHERE (`table`.`id` = ?)
core::Result<std::int64_t> set_column(Connection& conn, const char* table, const char* column, Value value,
                                      std::string_view id) {
    // The table and column names become part of the statement, so callers pass literals from this
    // file, while the value and the id travel as values. An id that matches no row is no SQL
    // error, which is why callers establish that the row exists and belongs to the account before
    // they come here.
    Update statement{table};
    statement.set(column, std::move(value)).filter(eq(Column{table, "id"}, to_value(id)));
    return execute(conn, statement);
}

// One column change of an update command: its column, its value when given, its failure text.
struct ColumnChange {
    // The column and failure texts are borrowed pointers. Both step lists below fill them with
    // string literals, which outlive the list; a pointer into a temporary string would dangle.
    const char* column;
    // No value means the column keeps what it has; apply_changes then runs no statement for it.
    std::optional<Value> value;
    const char* failure;
};

// Runs one UPDATE per given column in list order and stops at the first failure, whose prefix
// tells which column it was. It undoes nothing itself: it relies on the caller holding an open
// transaction and returning before commit() when this fails.
core::Result<void> apply_changes(Connection& conn, const char* table, std::string_view id,
                                 const std::vector<ColumnChange>& changes) {
    for (const auto& change : changes) {
        if (!change.value) continue;
        if (auto set = set_column(conn, table, change.column, *change.value, id); !set) {
            return core::fail(std::string(change.failure) + set.error());
        }
    }
    return {};
}

// Keeps "not given" apart from a value to write: an absent field stays an empty optional instead
// of turning into a Value, because apply_changes would write any Value it is handed.
template <class T>
std::optional<Value> optional_value(const std::optional<T>& v) {
    if (!v) return std::nullopt;
    return to_value(*v);
}

// The name comes as its own parameter because both callers have trimmed and checked it;
// student.full_name is the raw input and is deliberately not read here.
Insert student_insert(std::string_view id, std::string_view assessment_id, std::string_view full_name,
                      const NewStudent& student) {
    Insert statement{"ase_students"};
    statement.value("id", to_value(id))
        .value("assessment_id", to_value(assessment_id))
        .value("full_name", to_value(full_name))
        .value_if_present("roll_no", student.roll_no)
        .value_if_present("class_name", student.class_name)
        .value_if_present("division", student.division);
    return statement;
}

}  // namespace

// ---- Assessments ---------------------------------------------------------------------------------

core::Result<AseAssessment> create_assessment(Connection& conn, std::string_view account_key,
                                              const NewAssessment& assessment) {
    // The emptiness check runs on the trimmed copy, and that copy is what gets stored: "  Unit 2 "
    // becomes "Unit 2", and a name of blanks alone is refused.
    const std::string name(trim_white_space(assessment.name));
    if (name.empty()) return core::fail("Assessment name is required");
    if (!is_known_provider(assessment.ai_provider)) return core::fail("Invalid ai_provider: " + assessment.ai_provider);

    // The id is made here and not by the database, so the new row can be read back by it after the
    // insert.
    const std::string id = core::uuid_v4();
    Insert statement{"ase_assessments"};
    // The mode never fails the call, unlike an unknown provider: "revaluate" is kept, and
    // everything else, an empty text or "Revaluate" included, is stored as "evaluate".
    statement.value("id", to_value(id))
        .value("name", to_value(name))
        .value_if_present("subject", assessment.subject)
        .value_if_present("class_name", assessment.class_name)
        .value_if_present("division", assessment.division)
        .value("max_score", to_value(assessment.max_score))
        .value("ai_provider", to_value(assessment.ai_provider))
        .value("ai_model", to_value(assessment.ai_model))
        .value("license_key", to_value(account_key))
        .value_if_present("instructions", assessment.instructions)
        .value_if_present("group_id", assessment.group_id)
        .value_if_present("group_name", assessment.group_name)
        .value("mode", to_value(assessment.mode == "revaluate" ? "revaluate" : "evaluate"));
    if (auto inserted = execute(conn, statement); !inserted) return core::fail("Insert assessment failed: " + inserted.error());
    // The answer is the row as the database holds it, so it also carries columns the insert does
    // not name, such as the status.
    auto stored = load_assessment(conn, id);
    if (!stored) return core::fail("Fetch assessment failed: " + stored.error());
    return stored;
}

// Checks ownership, applies the given columns, refreshes the time and reads the row back, all in
// one transaction. An error on the way returns before the commit; only a failed time refresh is
// tolerated.
core::Result<AseAssessment> update_assessment(Connection& conn, std::string_view account_key, std::string_view id,
                                              const AssessmentChanges& changes) {
    // An immediate transaction takes SQLite's write lock at the start, so no other connection can
    // change or delete the assessment between the ownership check and the updates.
    auto transaction = Transaction::begin_immediate(conn);
    if (!transaction) return core::fail("Update name failed: " + transaction.error());
    if (auto owned = load_owned_assessment(conn, id, account_key); !owned) return core::fail(owned.error());
    // Stays empty when no name was given, which leaves the column alone. A name that was given but
    // trims to nothing is an error instead, so a blank never replaces the stored name.
    std::optional<std::string> name;
    if (changes.name) {
        name = std::string(trim_white_space(*changes.name));
        if (name->empty()) return core::fail("Assessment name cannot be empty");
    }
    // The order decides which failure is reported when several columns would fail. With only
    // subject and max_score given, two updates run and the other seven entries are skipped. The
    // failure texts are not derived from the column names: class_name reports "class" here but
    // "class_name" for students.
    const std::vector<ColumnChange> steps = {
        {"name", optional_value(name), "Update name failed: "},
        {"subject", optional_value(changes.subject), "Update subject failed: "},
        {"class_name", optional_value(changes.class_name), "Update class failed: "},
        {"division", optional_value(changes.division), "Update division failed: "},
        {"max_score", optional_value(changes.max_score), "Update max_score failed: "},
        {"ai_provider", optional_value(changes.ai_provider), "Update ai_provider failed: "},
        {"ai_model", optional_value(changes.ai_model), "Update ai_model failed: "},
        {"instructions", optional_value(changes.instructions), "Update instructions failed: "},
        {"status", optional_value(changes.status), "Update status failed: "},
    };
    if (auto applied = apply_changes(conn, "ase_assessments", id, steps); !applied) return core::fail(applied.error());
    // Runs even when no column was given. A failure is only logged, so the column changes are
    // still committed. It has to precede the read below, or the returned record would show the old
    // time.
    Update touch{"ase_assessments"};
    touch.set_current_timestamp().filter(eq(Column{"ase_assessments", "id"}, to_value(id)));
    if (auto touched = execute(conn, touch); !touched) {
        core::log::warn(kLogTarget, "Failed to update the assessment's time: " + touched.error());
    }
    // Reading before the commit works because a connection sees its own uncommitted changes. The
    // record is handed out only once the commit has succeeded.
    auto stored = load_assessment(conn, id);
    if (!stored) return core::fail("Fetch assessment failed: " + stored.error());
    if (auto committed = transaction->commit(); !committed) return core::fail("Update name failed: " + committed.error());
    return stored;
}

core::Result<void> delete_assessment(Connection& conn, const std::filesystem::path& data_dir,
                                     std::string_view account_key, std::string_view id) {
    // Prefixes database failures only; an ownership error goes out with its own text.
    const auto failed = [](const std::string& cause) { return core::fail("Delete assessment failed: " + cause); };
    auto transaction = Transaction::begin_immediate(conn);
    if (!transaction) return failed(transaction.error());
    if (auto owned = load_owned_assessment(conn, id, account_key); !owned) return core::fail(owned.error());
    auto deleted = execute(conn, Delete("ase_assessments").filter(eq(Column{"ase_assessments", "id"}, to_value(id))));
    if (!deleted) return failed(deleted.error());
    if (auto committed = transaction->commit(); !committed) return failed(committed.error());
    // The folder goes last because removing files cannot be rolled back: done earlier, a failed
    // delete or commit would leave an assessment whose files are gone. The result does not depend
    // on how the removal went.
    remove_ase_folder(data_dir, id, "");
    return {};
}

// ---- Students ------------------------------------------------------------------------------------

core::Result<AseStudent> add_student(Connection& conn, std::string_view account_key, std::string_view assessment_id,
                                     const NewStudent& student) {
    const auto failed = [](const std::string& cause) { return core::fail("Insert student failed: " + cause); };
    auto transaction = Transaction::begin_immediate(conn);
    if (!transaction) return failed(transaction.error());
    // Ownership is checked before the name, so a blank name sent for an assessment the account may
    // not use reports the ownership error.
    if (auto owned = load_owned_assessment(conn, assessment_id, account_key); !owned) return core::fail(owned.error());
    const std::string name(trim_white_space(student.full_name));
    if (name.empty()) return core::fail("Student full name is required");
    const std::string id = core::uuid_v4();
    if (auto inserted = execute(conn, student_insert(id, assessment_id, name, student)); !inserted) {
        return failed(inserted.error());
    }
    auto stored = load_student(conn, id);
    if (!stored) return core::fail("Fetch student failed: " + stored.error());
    if (auto committed = transaction->commit(); !committed) return failed(committed.error());
    return stored;
}

void to_json(core::Json& out, const RosterAdded& result) {
    // Made an array explicitly because a default Json value is null: without it, a roster with no
    // added student would give null instead of [].
    core::Json added = core::Json::array();
    for (const auto& student : result.added) added.push_back(record_to_json(student));
    out = core::Json::object();
    out["added"] = std::move(added);
    out["errors"] = result.errors;
}

// Failures split in two: a failed begin, ownership check or commit fails the whole call, while a
// bad row only adds a line to errors and the loop goes on. For the names "A", " " and "B", the
// result holds two added students and "Row 2: full name is required". An empty list succeeds with
// both lists empty.
core::Result<RosterAdded> add_students(Connection& conn, std::string_view account_key, std::string_view assessment_id,
                                       const std::vector<NewStudent>& students) {
    const auto failed = [](const std::string& cause) { return core::fail("Insert student failed: " + cause); };
    auto transaction = Transaction::begin_immediate(conn);
    if (!transaction) return failed(transaction.error());
    if (auto owned = load_owned_assessment(conn, assessment_id, account_key); !owned) return core::fail(owned.error());

    RosterAdded result;
    for (std::size_t i = 0; i < students.size(); ++i) {
        // Numbers count from 1 and follow the position in the input, so skipped rows do not shift
        // the later ones.
        const std::string row = "Row " + std::to_string(i + 1);
        const std::string name(trim_white_space(students[i].full_name));
        if (name.empty()) {
            result.errors.push_back(row + ": full name is required");
            continue;
        }
        // A failed insert undoes only itself; the rows before it stay in the transaction.
        const std::string id = core::uuid_v4();
        if (auto inserted = execute(conn, student_insert(id, assessment_id, name, students[i])); !inserted) {
            result.errors.push_back(row + " (" + name + "): " + inserted.error());
            continue;
        }
        auto stored = load_student(conn, id);
        if (!stored) {
            result.errors.push_back(row + " (" + name + "): " + stored.error());
            continue;
        }
        result.added.push_back(std::move(*stored));
    }
    // If the commit fails, the collected result is dropped, since its added students were not
    // kept.
    if (auto committed = transaction->commit(); !committed) return failed(committed.error());
    return result;
}

core::Result<AseStudent> update_student(Connection& conn, std::string_view account_key, std::string_view id,
                                        const StudentChanges& changes) {
    auto transaction = Transaction::begin_immediate(conn);
    if (!transaction) return core::fail("Update full_name failed: " + transaction.error());
    // The student is loaded first because ownership hangs on its assessment: the account key is
    // checked against the assessment_id found in this row, not against one supplied by the caller.
    auto student = load_student(conn, id);
    if (!student) return core::fail("Student not found");
    if (auto owned = load_owned_assessment(conn, student->assessment_id, account_key); !owned) {
        return core::fail(owned.error());
    }
    std::optional<std::string> name;
    if (changes.full_name) {
        name = std::string(trim_white_space(*changes.full_name));
        if (name->empty()) return core::fail("Student full name cannot be empty");
    }
    // The assessment_id is not among the columns, so an update cannot move a student to another
    // assessment, and the ownership check above stays valid for the changed row.
    const std::vector<ColumnChange> steps = {
        {"full_name", optional_value(name), "Update full_name failed: "},
        {"roll_no", optional_value(changes.roll_no), "Update roll_no failed: "},
        {"class_name", optional_value(changes.class_name), "Update class_name failed: "},
        {"division", optional_value(changes.division), "Update division failed: "},
    };
    if (auto applied = apply_changes(conn, "ase_students", id, steps); !applied) return core::fail(applied.error());
    auto stored = load_student(conn, id);
    if (!stored) return core::fail("Fetch student failed: " + stored.error());
    if (auto committed = transaction->commit(); !committed) return core::fail("Update full_name failed: " + committed.error());
    return stored;
}

core::Result<void> delete_student(Connection& conn, std::string_view account_key, std::string_view id) {
    const auto failed = [](const std::string& cause) { return core::fail("Delete student failed: " + cause); };
    auto transaction = Transaction::begin_immediate(conn);
    if (!transaction) return failed(transaction.error());
    // Must come before the delete, as the row's assessment_id is needed to check the account.
    auto student = load_student(conn, id);
    if (!student) return core::fail("Student not found");
    if (auto owned = load_owned_assessment(conn, student->assessment_id, account_key); !owned) {
        return core::fail(owned.error());
    }
    auto deleted = execute(conn, Delete("ase_students").filter(eq(Column{"ase_students", "id"}, to_value(id))));
    if (!deleted) return failed(deleted.error());
    if (auto committed = transaction->commit(); !committed) return failed(committed.error());
    return {};
}

}  // namespace db
