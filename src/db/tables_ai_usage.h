// Writes to AI usage accounting, OpenRouter keys, generated-image records, chat copies and the
// selected AI model, and the sequences their commands run, each with its statement order and
// error texts. Every time these rows carry is the local wall-clock time; sequences that read the
// clock take it as `now` so tests can pin it. Records and reads are in rows_ai_usage.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/rows_ai_usage.h"
#include "db/secret_codec.h"
#include "db/sqlite.h"

namespace db {

// ---- AI usage ------------------------------------------------------------------------------------

// The fields of `log_ai_usage`.
struct AiUsageLogInput {
    std::string user_email{};
    std::string license_key{};
    std::optional<std::string> project_id{};
    std::optional<std::string> project_name{};
    std::string usage_type{};
    std::string model{};
    std::string provider{};
    std::optional<std::string> prompt{};
    std::optional<std::int32_t> response_length{};
    std::optional<std::int32_t> tokens_used{};
    std::optional<float> cost_estimate{};
    bool success = true;
    std::optional<std::string> error_message{};
    std::optional<std::string> metadata{};
};

// `log_ai_usage`, in one immediate transaction: inserts the log (a new id, created_at `now`); with
// a project id, adds it to the first summary of its user e-mail and project (the usage type's
// counter, tokens saturating at 2^31-1, cost in single precision, its model once in models_used,
// last_usage and updated_at `now`) or makes that summary. Answers the log's id. Fails with
// "Failed to log AI usage: ", "Failed to query summary: ", "Failed to update summary: " or
// "Failed to create summary: " followed by the cause, and then leaves no log row behind.
core::Result<std::string> log_ai_usage(Connection& conn, const AiUsageLogInput& input, Timestamp now = local_now());

// `clear_project_ai_usage`: deletes the logs of the project and e-mail, then its summary. Answers
// the number of logs deleted. Fails with "Failed to delete logs: <cause>" (nothing deleted) or
// "Failed to delete summary: <cause>" (the logs stay deleted).
core::Result<std::int64_t> clear_project_ai_usage(Connection& conn, std::string_view project_id,
                                                  std::string_view user_email);

// The models_used text with `model` appended unless present; a NULL or unreadable text (not a JSON
// array of texts) starts from an empty array.
std::string models_used_with(const std::optional<std::string>& models_used, std::string_view model);

// ---- OpenRouter keys -----------------------------------------------------------------------------

// The fields of `save_openrouter_key`.
struct SaveOpenRouterKeyInput {
    std::string license_key{};
    std::string api_key{};  // clear; sealed with the codec before it is stored
    std::string user_email{};
    std::optional<std::string> user_type{};
    std::optional<std::string> limits{};
};

// `save_openrouter_key`, in one immediate transaction: with a row for the account key (active or
// not) updates it (key, e-mail, user type and limits, NULL when absent, last_used and updated_at
// `now`, active) and answers "updated"; otherwise inserts one (a new id, every time `now`, active)
// and answers its id. Fails with "Failed to query existing key: ", "Failed to update OpenRouter key: "
// or "Failed to save OpenRouter key: " followed by the cause.
core::Result<std::string> save_openrouter_key(Connection& conn, const SaveOpenRouterKeyInput& input,
                                              const SecretCodec& codec, Timestamp now = local_now());

// `delete_openrouter_key`: deactivates the account's row (updated_at stays). Fails with
// "Failed to delete OpenRouter key: <cause>".
core::Result<std::int64_t> delete_openrouter_key(Connection& conn, std::string_view license_key);

// `cleanup_openrouter_keys`: deletes the inactive rows whose updated_at is more than 30 days
// before `now` (compared as stored texts). Answers the rows deleted. Fails with
// "Failed to cleanup OpenRouter keys: <cause>".
core::Result<std::int64_t> cleanup_openrouter_keys(Connection& conn, Timestamp now = local_now());

// ---- Generated images ----------------------------------------------------------------------------

// The folder, relative to the data directory, that saved image files go to.
inline constexpr std::string_view kGeneratedImagesFolder = "user/images/";

// Inserts a record with a new id. Answers the record.
core::Result<GeneratedImage> insert_generated_image(Connection& conn, std::optional<std::string> url,
                                                    std::optional<std::string> prompt, std::string license_key);

// `save_ai_generated_image`: the url and prompt as given, under the installation row's account key
// with double quotes turned into blanks and trimmed ("" when it holds none).
core::Result<GeneratedImage> save_ai_generated_image(Connection& conn, std::string_view url, std::string_view prompt);

// The record of an image file the command wrote to "user/images/": url "user/images/<file_name>".
// The name must be one plain file name (not empty, ".", "..", nor holding "/", "\\" or NUL).
// Fails with "Failed to insert into generated_images table: <cause>" ("invalid file name").
core::Result<GeneratedImage> record_saved_image_file(Connection& conn, std::string_view file_name,
                                                     std::string_view prompt, std::string_view license_key);

// Deletes the records with this id (`cleanup_invalid_filenames`), or with any of these ids
// (`purge_legacy_chat_histories`; an empty list deletes nothing; a list longer than one statement
// can bind is deleted in batches inside one transaction). Answers the rows deleted.
core::Result<std::int64_t> delete_generated_image(Connection& conn, std::string_view id);
core::Result<std::int64_t> delete_generated_images(Connection& conn, const std::vector<std::string>& ids);

// ---- Chat copies ---------------------------------------------------------------------------------

// One message of a saved conversation.
struct ChatCopyMessage {
    std::optional<std::string> id{};
    std::string role{};  // "user" fills question, "assistant" answer; any other role neither
    std::string content{};
    std::optional<std::string> model{};
};

// After a conversation was saved: one `llm_chat` row per message, in order, in one transaction
// (a failure keeps none of them). Earlier copies stay.
core::Result<void> save_chat_copies(Connection& conn, const std::vector<ChatCopyMessage>& messages);

// ---- Selected model ------------------------------------------------------------------------------

// `save_selected_ai_model`: stores the selection under the account key. A model that already has
// a row (model_id is unique over the whole table) has that row refreshed in every column, so the
// last account to pick a model owns its row.
core::Result<void> save_selected_ai_model(Connection& conn, const SelectedAiModel& selection,
                                          std::string_view license_key);

}  // namespace db
