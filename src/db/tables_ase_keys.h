// The answer key of an assessment: saving a key (its page images written under the assessment's
// "key" folder and its row replacing the old one), editing its text in place and setting its
// rubric. The new pages are written under temporary names and take their own only after the new
// row is committed, and the old pages are removed only then, so a failure leaves the old key, row
// and files, exactly as it was. The records and reads are in rows_ase_assessments.h.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/rows_ase_assessments.h"
#include "db/sqlite.h"

namespace db {

// The longest key text stored, in characters (code points).
inline constexpr std::size_t kAnswerKeyTextLimit = 120000;

// The key text as it is stored: each line without trailing white space and ended with a line
// feed, runs of blank lines as one, the whole trimmed and cut to kAnswerKeyTextLimit characters.
std::string normalize_answer_key_text(std::string_view text);

// What a key is made of: "pdf" or "image" with at least one page image, or "text" with none.
struct AnswerKeyContent {
    std::string source_type{};
    std::vector<Blob> pages{};
    std::optional<std::string> text{};  // stored as given (normalise it first)
};

// The key-saving step of `ase_save_answer_key` and `ase_save_answer_key_pages`: after the ownership
// check, a "pdf" or "image" key without pages ends it with "The answer key has no pages"; the key
// folder "answer_sheet_eval/<id>/key" ("Failed to create key dir: "); the pages as page_<n>.png
// (bytes beginning with the PNG signature) or page_<n>.jpg, n from 1 ("Failed to write key page: ");
// the assessment's key rows deleted and the new row inserted under a new id with a NULL rubric
// ("Insert answer key failed: "), read back ("Fetch answer key failed: "). One immediate
// transaction; the old key's page files are removed after the commit.
core::Result<AseAnswerKey> save_answer_key(Connection& conn, const std::filesystem::path& data_dir,
                                           std::string_view account_key, std::string_view assessment_id,
                                           const AnswerKeyContent& content);

// `ase_save_answer_key_text`: after the ownership check, normalises the text and reads the key
// ("Get answer key failed: "). Without a key, or with `replace`, an empty text ends it with "The
// answer key is empty." and otherwise the key is saved as a "text" key without pages, replacing
// any old one with its pages and rubric. With a key and without `replace`, only its text_content
// changes (NULL for an empty text; "Save answer key text failed: "). Answers the key read back
// ("Fetch answer key failed: ").
core::Result<AseAnswerKey> save_answer_key_text(Connection& conn, const std::filesystem::path& data_dir,
                                                std::string_view account_key, std::string_view assessment_id,
                                                std::string_view text, bool replace);

// `ase_update_answer_key_rubric`: reads the key ("Answer key not found"), the ownership check on its
// assessment, stores the rubric exactly as given ("Update rubric failed: "), reads it back ("Fetch
// answer key failed: ").
core::Result<AseAnswerKey> update_answer_key_rubric(Connection& conn, std::string_view account_key,
                                                    std::string_view key_id, std::string_view rubric_json);

}  // namespace db
