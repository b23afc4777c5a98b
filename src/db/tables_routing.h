// Writes to model routing (`rovik_settings`, `rovik_decisions`), the user's own provider keys
// (`byok_credentials`) and the provider selections, and the sequences the gateway commands run on
// them, each with its statement order and error texts. The settings save and the provider choice
// read before they write and run in one immediate transaction; the rejection count is one
// statement. Records and reads are in rows_routing.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "db/rows_routing.h"
#include "db/secret_codec.h"
#include "db/sqlite.h"

namespace db {

// ---- Routing settings ----------------------------------------------------------------------------

// The text stored with every rejection of the router key, and the rejection that switches routing off.
inline constexpr std::string_view kRouterRejectedKey = "The router rejected this key.";
inline constexpr std::int32_t kRejectionsBeforeRoutingOff = 3;

// The arguments of `rovik_save_settings`, each optional.
struct RoutingSettingsSave {
    std::optional<std::string> api_key{};
    std::optional<bool> enabled{};
    std::optional<bool> consent{};
    std::optional<std::string> modules{};  // compact JSON text of the `modules` argument
};

// `rovik_save_settings`: in one immediate transaction, reads the account's row and merges: key =
// the argument trimmed when not empty, else the stored key, else ""; switch and consent = the
// argument, else the stored value, else false; enabled = switch AND consent AND a key; modules =
// the argument, else the stored text, else "{}". A new key is sealed with `codec`, and a stored
// key an earlier version kept in clear is sealed now. Updates the row (auth_failures 0, last_error
// NULL, updated_at now) or inserts it. Answers the row as stored. Fails with
// "Save routing settings failed: <cause>" and then changes nothing.
core::Result<RovikSettings> save_rovik_settings(Connection& conn, std::string_view license_key,
                                                const RoutingSettingsSave& save, const SecretCodec& codec);

// `rovik_clear_key`: api_key "", enabled 0, auth_failures 0, last_error NULL, updated_at now;
// consent and modules stay. No row, no change. Fails with "Remove routing key failed: <cause>".
core::Result<std::int64_t> clear_rovik_key(Connection& conn, std::string_view license_key);

// After a key test the router accepted: auth_failures 0, last_error NULL (updated_at stays). The
// caller ignores a failure.
core::Result<std::int64_t> reset_rovik_failures(Connection& conn, std::string_view license_key);

// After the router rejected the key (401 / 403): one statement raises auth_failures by one, stores
// "The router rejected this key." and switches routing off at the third rejection and after;
// concurrent rejections each count. Answers the new count, or nothing when the account has no row.
// The caller ignores a failure.
core::Result<std::optional<std::int32_t>> record_rovik_rejection(Connection& conn, std::string_view license_key);

// ---- Routing decisions ---------------------------------------------------------------------------

// One routing attempt as `rovik_route` records it (the outcome columns start NULL / 1).
struct NewRovikDecision {
    std::string license_key{};
    std::string module{};
    std::string baseline_model{};
    std::optional<std::string> rovik_choice{};
    std::string chosen_model{};
    bool routed = false;
    std::string reason{};
    std::optional<float> confidence{};
    std::optional<float> task_complexity{};
    std::optional<float> reasoning_required{};
    std::optional<float> tool_complexity{};
    std::optional<std::int64_t> context_tokens{};  // as the request gave it
    std::int32_t rovik_ms = 0;
    std::int32_t routing_tokens = 0;
};

// The stored context_tokens: the given count when at least 1 (held to 32 bits), else 0.
std::int32_t routing_context_tokens(std::optional<std::int64_t> given);
// The stored context_size: context_tokens / 200,000, held to 0..1.
float routing_context_size(std::int32_t context_tokens);

// Inserts the decision under a new id and answers the id, which the routing answer carries even
// when the insert failed: that failure is logged as "[rovik] could not record decision: <cause>".
std::string record_rovik_decision(Connection& conn, const NewRovikDecision& decision);

// The outcome `rovik_report_outcome` reports; absent numbers are stored NULL, an absent
// tokens_estimated or success as true.
struct RovikOutcome {
    std::optional<std::int32_t> request_ms{};
    std::optional<std::int32_t> prompt_tokens{};
    std::optional<std::int32_t> completion_tokens{};
    std::optional<bool> tokens_estimated{};
    std::optional<float> baseline_cost{};
    std::optional<float> actual_cost{};
    std::optional<bool> success{};
};

// Writes the seven outcome columns of the decision with this id (the id alone filters; an unknown
// id changes nothing; a second report overwrites the first). Fails with
// "Record routing outcome failed: <cause>".
core::Result<std::int64_t> report_rovik_outcome(Connection& conn, std::string_view decision_id,
                                                const RovikOutcome& outcome);

// ---- Provider keys -------------------------------------------------------------------------------

// A key as the save commands store it: already encrypted (encrypt_provider_key) with its suffix.
struct StoredProviderKey {
    std::string license_key{};
    std::string provider_id{};  // a chat provider id, or image_credential_id(...)
    std::optional<std::string> base_url{};
    std::string ciphertext{};
    std::string nonce{};
    std::string key_suffix{};
};

// REPLACE of the account's row for the provider: last_error NULL, both times now. Fails with
// "Could not save the key: <cause>".
core::Result<void> store_provider_key(Connection& conn, const StoredProviderKey& key);

// The stored form of a chat key's failure: a text that says the model cannot take the request's
// content ("content must be a string", or "image" with "not supported", in any letter case) becomes the text-only
// notice; otherwise runs of white space become one blank and a text of 141 characters or more is
// cut to 140 followed by "…".
inline constexpr std::string_view kTextOnlyModelNotice =
    "This model reads text only \u2014 it cannot take a picture. Pick a model marked \"Reads pictures\".";
std::string chat_key_failure_text(std::string_view failure);
// The stored form of an image key's failure: white space collapsed, cut to 140 characters, no mark.
std::string image_key_failure_text(std::string_view failure);

// Record (and clear) a key's last failure; updates that match no row change nothing. Recording a
// chat key's failure renews updated_at; the others leave it.
core::Result<std::int64_t> record_chat_key_failure(Connection& conn, std::string_view license_key,
                                                   std::string_view provider_id, std::string_view failure);
core::Result<std::int64_t> clear_chat_key_failure(Connection& conn, std::string_view license_key,
                                                  std::string_view provider_id);
// `failure` nothing clears it.
core::Result<std::int64_t> set_image_key_failure(Connection& conn, std::string_view license_key,
                                                 std::string_view image_provider_id,
                                                 const std::optional<std::string>& failure);

// `gateway_delete_credential`, in one immediate transaction: deletes the chat key, then, when the
// chat selection names that provider, selects "duzive" with no model. Removing a key that does not
// exist is no error. Fails with "Could not remove the key: <cause>" or
// "Could not switch provider: <cause>" and then changes nothing.
core::Result<void> remove_chat_key(Connection& conn, std::string_view license_key, std::string_view provider_id);

// `image_delete_credential`: the same for the key under "image:" + id and the image selection.
core::Result<void> remove_image_key(Connection& conn, std::string_view license_key,
                                    std::string_view image_provider_id);

// ---- Provider selection --------------------------------------------------------------------------

// REPLACE of the account's selection row of that kind (updated_at now). Fails with
// "Could not switch provider: <cause>".
core::Result<void> store_selection(Connection& conn, SelectionKind kind, std::string_view license_key,
                                   std::string_view provider_id, const std::optional<std::string>& model);

// `gateway_select_provider`: any provider but "duzive" must be known ("Unknown provider: <id>")
// and have a chat key ("Save a key for that provider first."); then, in one immediate transaction,
// the selection is replaced and the chat key's last failure cleared. Fails with
// "Could not switch provider: <cause>" on a store failure.
core::Result<void> select_chat_provider(Connection& conn, std::string_view license_key, std::string_view provider_id,
                                        const std::optional<std::string>& model, const ProviderKnown& known);

}  // namespace db
