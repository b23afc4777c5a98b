/*
 * Turns command arguments into db records and db results back into JSON. Each command looks up the
 * current account key for itself and passes it down, so ownership is settled per call. Most
 * commands are one db call that gets the key; those whose db read takes only an assessment id, and
 * those that convert pages, first load the assessment under that key and stop on its error. The
 * two commands that store page images convert all of them in memory before their single save, so a
 * page that fails ends the command before the stored key is touched.
 */
#include "handlers/answer_sheets/assessments.h"

#include <filesystem>

#include "core/json_record.h"
#include "core/whole_file.h"
#include "db/rows_ase_assessments.h"
#include "db/tables_ase_keys.h"
#include "handlers/answer_sheets/json_answers.h"
#include "handlers/answer_sheets/page_images.h"

namespace handlers::answer_sheets {

// The chain of field calls checks nothing on the way; success or failure comes out of finish. The
// 4 is the number of fields and has to change with them. In the array form the values carry no
// names, so the order of the calls decides which value goes where: the second element is the roll
// number, the fourth the division.
core::Result<StudentInput> StudentInput::from_json(const core::Json& json) {
    core::RecordReader reader(json, "StudentInput", 4);
    StudentInput out;
    reader.field("full_name", out.full_name)
        .field("roll_no", out.roll_no)
        .field("class_name", out.class_name)
        .field("division", out.division);
    return reader.finish(std::move(out));
}

core::Result<core::Json> ase_create_assessment(const std::string& name, const std::optional<std::string>& subject,
                                               const std::optional<std::string>& class_name,
                                               const std::optional<std::string>& division, double max_score,
                                               const std::string& ai_provider, const std::string& ai_model,
                                               const std::optional<std::string>& instructions,
                                               const std::optional<std::string>& group_id,
                                               const std::optional<std::string>& group_name,
                                               const std::optional<std::string>& mode, platform::AppHandle app,
                                               db::PooledConnection conn) {
    // Filled by position. Subject, class, division and the later optional texts share one type, so
    // two of them swapped would still compile and be stored under each other's names.
    const db::NewAssessment assessment{name, subject, class_name, division, max_score, ai_provider,
                                       ai_model, instructions, group_id, group_name, mode};
    return as_json(db::create_assessment(*conn, current_account_key_or_empty(app), assessment));
}

core::Result<core::Json> ase_list_assessments(platform::AppHandle app, db::PooledConnection conn) {
    return as_json(db::list_assessments(*conn, current_account_key_or_empty(app)));
}

core::Result<core::Json> ase_update_assessment(const std::string& id, const std::optional<std::string>& name,
                                               const std::optional<std::string>& subject,
                                               const std::optional<std::string>& class_name,
                                               const std::optional<std::string>& division,
                                               const std::optional<double>& max_score,
                                               const std::optional<std::string>& ai_provider,
                                               const std::optional<std::string>& ai_model,
                                               const std::optional<std::string>& status,
                                               const std::optional<std::string>& instructions, platform::AppHandle app,
                                               db::PooledConnection conn) {
    // The order is that of the db struct, not of the parameter list: status comes last here, while
    // the command takes it before instructions. Both are optional strings, so the compiler would
    // not notice a swap.
    const db::AssessmentChanges changes{name, subject, class_name, division, max_score,
                                        ai_provider, ai_model, instructions, status};
    return as_json(db::update_assessment(*conn, current_account_key_or_empty(app), id, changes));
}

core::Result<core::Json> ase_delete_assessment(const std::string& id, platform::AppHandle app,
                                               db::PooledConnection conn, platform::DataFolder data) {
    // The data folder is passed along because the assessment's files on disk go together with its
    // rows.
    return as_null(db::delete_assessment(*conn, data.path, current_account_key_or_empty(app), id));
}

core::Result<core::Json> ase_add_student(const std::string& assessment_id, const std::string& full_name,
                                         const std::optional<std::string>& roll_no,
                                         const std::optional<std::string>& class_name,
                                         const std::optional<std::string>& division, platform::AppHandle app,
                                         db::PooledConnection conn) {
    const db::NewStudent student{full_name, roll_no, class_name, division};
    return as_json(db::add_student(*conn, current_account_key_or_empty(app), assessment_id, student));
}

core::Result<core::Json> ase_bulk_add_students(const std::string& assessment_id,
                                               const std::vector<StudentInput>& students, platform::AppHandle app,
                                               db::PooledConnection conn) {
    // Copies the db::NewStudent base out of each input. StudentInput adds only a static function
    // and no data, so nothing is lost in the slicing; a data member added to it would be dropped
    // here. An empty list still reaches the db call.
    const std::vector<db::NewStudent> rows(students.begin(), students.end());
    return as_json(db::add_students(*conn, current_account_key_or_empty(app), assessment_id, rows));
}

core::Result<core::Json> ase_update_student(const std::string& id, const std::optional<std::string>& full_name,
                                            const std::optional<std::string>& roll_no,
                                            const std::optional<std::string>& class_name,
                                            const std::optional<std::string>& division, platform::AppHandle app,
                                            db::PooledConnection conn) {
    const db::StudentChanges changes{full_name, roll_no, class_name, division};
    return as_json(db::update_student(*conn, current_account_key_or_empty(app), id, changes));
}

core::Result<core::Json> ase_delete_student(const std::string& id, platform::AppHandle app, db::PooledConnection conn) {
    return as_null(db::delete_student(*conn, current_account_key_or_empty(app), id));
}

core::Result<core::Json> ase_list_students(const std::string& assessment_id, platform::AppHandle app,
                                           db::PooledConnection conn) {
    // list_students gets no account key, so this check is what keeps a roster to its owner. It has
    // to stay ahead of the listing.
    if (auto owned = db::load_owned_assessment(*conn, assessment_id, current_account_key_or_empty(app)); !owned) {
        return core::fail(owned.error());
    }
    return as_json(db::list_students(*conn, assessment_id));
}

core::Result<core::Json> ase_save_answer_key(const std::string& assessment_id, const std::string& source_path,
                                             platform::AppHandle app, db::PooledConnection conn,
                                             platform::DataFolder data) {
    // Looked up once, so that the ownership check and the save use the same account even if the
    // current one changes while the pages are converted.
    const std::string key = current_account_key_or_empty(app);
    // The assessment is checked before the file is read.
    if (auto owned = db::load_owned_assessment(*conn, assessment_id, key); !owned) return core::fail(owned.error());
    auto bytes = core::read_whole_file(source_path);
    if (!bytes) return core::fail("Failed to read file: " + bytes.error());
    // Only the last path component is handed on as the document's name. It is empty for a path
    // that ends in a separator, and the placeholder keeps the name from being empty in that case.
    std::string name = std::filesystem::path(source_path).filename().string();
    if (name.empty()) name = "answer_key";
    auto pages = document_to_page_images(*bytes, name);
    if (!pages) return core::fail(pages.error());
    // The kind is whatever the converter reports, so it matches the pages it made. The page list
    // starts empty and is filled below.
    db::AnswerKeyContent content{pages->kind, {}, std::nullopt};
    // The converter gives each page as a byte string while the key holds blobs, hence the copy by
    // range. The order of the pages is kept.
    for (const std::string& page : pages->pages) content.pages.emplace_back(page.begin(), page.end());
    return as_json(db::save_answer_key(*conn, data.path, key, assessment_id, content));
}

core::Result<core::Json> ase_get_answer_key(const std::string& assessment_id, platform::AppHandle app,
                                            db::PooledConnection conn) {
    // load_answer_key_of is given the assessment id alone, so ownership has to be settled before
    // it is called.
    if (auto owned = db::load_owned_assessment(*conn, assessment_id, current_account_key_or_empty(app)); !owned) {
        return core::fail(owned.error());
    }
    auto found = db::load_answer_key_of(*conn, assessment_id);
    if (!found) return core::fail("Get answer key failed: " + found.error());
    // The result has two layers: the outer one says whether the query worked, the inner one
    // whether a key exists. Having no key yet is a normal answer, JSON null, and not an error;
    // past this line both dereferences below are valid.
    if (!*found) return core::Json(nullptr);
    return core::Json(**found);
}

core::Result<core::Json> ase_update_answer_key_rubric(const std::string& id, const std::string& question_rubric_json,
                                                      platform::AppHandle app, db::PooledConnection conn) {
    // The id is that of the answer key, not of the assessment. Ownership is left to the db call,
    // which is why it gets the account key.
    return as_json(db::update_answer_key_rubric(*conn, current_account_key_or_empty(app), id, question_rubric_json));
}

core::Result<core::Json> ase_save_answer_key_pages(const std::string& assessment_id,
                                                   const std::vector<std::string>& pages_base64,
                                                   platform::AppHandle app, db::PooledConnection conn,
                                                   platform::DataFolder data) {
    const std::string key = current_account_key_or_empty(app);
    // Ownership comes first, so for another account's assessment the caller gets that error even
    // when the page list is empty or broken.
    if (auto owned = db::load_owned_assessment(*conn, assessment_id, key); !owned) return core::fail(owned.error());
    // Stopped before the save, which would otherwise be asked to store a key without pages.
    if (pages_base64.empty()) return core::fail("The answer key has no pages");
    // The kind is fixed to "pdf" for one page or many, although what is stored are the separate
    // images made below.
    db::AnswerKeyContent content{"pdf", {}, std::nullopt};
    // Each page is decoded from its text form and then normalised. The first failure returns at
    // once, and as the save comes after the loop, the pages already converted are simply dropped.
    for (const std::string& data_text : pages_base64) {
        auto bytes = decode_page_data(data_text);
        if (!bytes) return core::fail(bytes.error());
        auto jpeg = normalize_page_image(*bytes);
        if (!jpeg) return core::fail(jpeg.error());
        content.pages.emplace_back(jpeg->begin(), jpeg->end());
    }
    return as_json(db::save_answer_key(*conn, data.path, key, assessment_id, content));
}

core::Result<core::Json> ase_save_answer_key_text(const std::string& assessment_id, const std::string& text,
                                                  bool replace, platform::AppHandle app, db::PooledConnection conn,
                                                  platform::DataFolder data) {
    // Nothing is checked here: the db call gets the account key, the raw text and the replace
    // flag, and its errors are passed on.
    return as_json(
        db::save_answer_key_text(*conn, data.path, current_account_key_or_empty(app), assessment_id, text, replace));
}

}  // namespace handlers::answer_sheets
