// Row records and read queries of model routing (`rovik_settings`, `rovik_decisions`) and of the
// user's own provider keys (`byok_credentials`) with the chat and image provider each account uses
// (`cloud_provider_selection`, `image_provider_selection`). Every read is scoped to one account
// key, and a missing row is a normal answer, never a failure. The writes are in tables_routing.h.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/result.h"
#include "db/record.h"
#include "db/sqlite.h"
#include "db/timestamp.h"

namespace db {

// ---- Records -------------------------------------------------------------------------------------

// The routing settings of one account. `api_key` is the stored form (sealed; a clear key of an
// earlier version until its next save); only the gateway opens it.
struct RovikSettings {
    std::string license_key;
    std::string api_key;
    bool enabled = false;
    bool consent = false;
    std::string modules;  // JSON object: module name -> true / false
    std::int32_t auth_failures = 0;
    std::optional<std::string> last_error;
    Timestamp created_at;
    Timestamp updated_at;
};

template <>
struct RecordTraits<RovikSettings> {
    static constexpr std::string_view table = "rovik_settings";
    static constexpr auto fields = std::tuple{
        field("license_key", &RovikSettings::license_key),
        field("api_key", &RovikSettings::api_key, InJson::Null),
        field("enabled", &RovikSettings::enabled),
        field("consent", &RovikSettings::consent),
        field("modules", &RovikSettings::modules),
        field("auth_failures", &RovikSettings::auth_failures),
        field("last_error", &RovikSettings::last_error),
        field("created_at", &RovikSettings::created_at),
        field("updated_at", &RovikSettings::updated_at),
    };
};

// One routing attempt and, once reported, its outcome.
struct RovikDecision {
    std::string id;
    std::string license_key;
    std::string module;
    std::string baseline_model;
    std::optional<std::string> rovik_choice;
    std::string chosen_model;
    bool routed = false;
    std::string reason;
    std::optional<float> confidence;
    std::optional<float> task_complexity;
    std::optional<float> reasoning_required;
    std::optional<float> tool_complexity;
    std::optional<float> context_size;
    std::int32_t context_tokens = 0;
    std::int32_t rovik_ms = 0;
    std::int32_t routing_tokens = 0;
    std::optional<std::int32_t> request_ms;
    std::optional<std::int32_t> prompt_tokens;
    std::optional<std::int32_t> completion_tokens;
    bool tokens_estimated = true;
    std::optional<float> baseline_cost;
    std::optional<float> actual_cost;
    bool success = true;
    Timestamp created_at;
};

template <>
struct RecordTraits<RovikDecision> {
    static constexpr std::string_view table = "rovik_decisions";
    static constexpr auto fields = std::tuple{
        field("id", &RovikDecision::id),
        field("license_key", &RovikDecision::license_key),
        field("module", &RovikDecision::module),
        field("baseline_model", &RovikDecision::baseline_model),
        field("rovik_choice", &RovikDecision::rovik_choice),
        field("chosen_model", &RovikDecision::chosen_model),
        field("routed", &RovikDecision::routed),
        field("reason", &RovikDecision::reason),
        field("confidence", &RovikDecision::confidence),
        field("task_complexity", &RovikDecision::task_complexity),
        field("reasoning_required", &RovikDecision::reasoning_required),
        field("tool_complexity", &RovikDecision::tool_complexity),
        field("context_size", &RovikDecision::context_size),
        field("context_tokens", &RovikDecision::context_tokens),
        field("rovik_ms", &RovikDecision::rovik_ms),
        field("routing_tokens", &RovikDecision::routing_tokens),
        field("request_ms", &RovikDecision::request_ms),
        field("prompt_tokens", &RovikDecision::prompt_tokens),
        field("completion_tokens", &RovikDecision::completion_tokens),
        field("tokens_estimated", &RovikDecision::tokens_estimated),
        field("baseline_cost", &RovikDecision::baseline_cost),
        field("actual_cost", &RovikDecision::actual_cost),
        field("success", &RovikDecision::success),
        field("created_at", &RovikDecision::created_at),
    };
};

// One saved provider key of an account: a chat provider id, or "image:" + an image provider id.
// The key itself is only ever held as ciphertext and nonce (secure_store/provider_key_cipher.h).
struct ByokCredential {
    std::string license_key;
    std::string provider_id;
    std::optional<std::string> base_url;
    std::string ciphertext;
    std::string nonce;
    std::string key_suffix;
    std::optional<std::string> last_error;
    Timestamp created_at;
    Timestamp updated_at;
};

template <>
struct RecordTraits<ByokCredential> {
    static constexpr std::string_view table = "byok_credentials";
    static constexpr auto fields = std::tuple{
        field("license_key", &ByokCredential::license_key),
        field("provider_id", &ByokCredential::provider_id),
        field("base_url", &ByokCredential::base_url),
        field("ciphertext", &ByokCredential::ciphertext, InJson::Null),
        field("nonce", &ByokCredential::nonce, InJson::Null),
        field("key_suffix", &ByokCredential::key_suffix),
        field("last_error", &ByokCredential::last_error),
        field("created_at", &ByokCredential::created_at),
        field("updated_at", &ByokCredential::updated_at),
    };
};

// The provider (and model) an account uses, for chat (`cloud_provider_selection`) or image
// generation (`image_provider_selection`); both tables have these columns.
struct ProviderSelection {
    std::string license_key;
    std::string provider_id;
    std::optional<std::string> model;
    Timestamp updated_at;
};

template <>
struct RecordTraits<ProviderSelection> {
    static constexpr std::string_view table = "cloud_provider_selection";
    static constexpr auto fields = std::tuple{
        field("license_key", &ProviderSelection::license_key),
        field("provider_id", &ProviderSelection::provider_id),
        field("model", &ProviderSelection::model),
        field("updated_at", &ProviderSelection::updated_at),
    };
};

// ---- Names ---------------------------------------------------------------------------------------

// The managed default provider: no credential, no row needed.
inline constexpr std::string_view kManagedProvider = "duzive";
// Image keys are stored under this prefix and the image provider's id.
inline constexpr std::string_view kImageKeyPrefix = "image:";

// Which selection: the chat provider (`cloud_provider_selection`) or the image provider
// (`image_provider_selection`).
enum class SelectionKind { Chat, Image };
std::string_view selection_table(SelectionKind kind);

// "image:" + the image provider id.
std::string image_credential_id(std::string_view image_provider_id);

// Whether a provider id is in the gateway's catalogue (chat or image); the catalogues belong to the
// gateway, the reads only ask.
using ProviderKnown = std::function<bool(std::string_view provider_id)>;

// ---- Routing -------------------------------------------------------------------------------------

// The account's settings row, if it has one.
core::Result<std::optional<RovikSettings>> load_rovik_settings(Connection& conn, std::string_view license_key);

// The account's decisions whose created_at is at or after `since` (compared as stored texts),
// newest first.
core::Result<std::vector<RovikDecision>> load_rovik_decisions_since(Connection& conn, std::string_view license_key,
                                                                   Timestamp since);

// Whether routing is on for a module by the stored `modules` text: only an entry that is the
// boolean false switches it off; a missing entry, an entry of another type, and a text that is not
// a JSON object all leave it on.
bool routing_module_enabled(std::string_view modules, std::string_view module);

// The statistics window in days: 30 when absent, held to 1..365.
std::int64_t rovik_stats_days(std::optional<std::int64_t> days);
// The window's lower limit: `now_utc` minus the window's days.
Timestamp rovik_stats_window_start(std::optional<std::int64_t> days, Timestamp now_utc);

// The decisions `rovik_stats` computes its statistics from: the window ending at `now_utc`. Fails
// with "Read routing stats failed: <cause>".
core::Result<std::vector<RovikDecision>> load_rovik_stats_decisions(Connection& conn, std::string_view license_key,
                                                                   std::optional<std::int64_t> days,
                                                                   Timestamp now_utc = utc_now());

// ---- Provider keys -------------------------------------------------------------------------------

// The account's row for a chat provider id, if any.
core::Result<std::optional<ByokCredential>> load_chat_credential(Connection& conn, std::string_view license_key,
                                                                 std::string_view provider_id);

// The image providers whose chat key also serves image generation.
bool chat_key_serves_images(std::string_view image_provider_id);

// The key for an image provider: the row under "image:" + id; without one, for "openrouter",
// "openai" and "google" only, the chat row of the same id when its base_url is NULL or blank.
// Nothing when neither applies.
core::Result<std::optional<ByokCredential>> load_image_credential(Connection& conn, std::string_view license_key,
                                                                  std::string_view image_provider_id);

// Every key of the account, chat and image, in the store's order.
core::Result<std::vector<ByokCredential>> load_credentials(Connection& conn, std::string_view license_key);
// The account's image keys (provider_id LIKE "image:%", which ignores ASCII case), in the store's order.
core::Result<std::vector<ByokCredential>> load_image_credentials(Connection& conn, std::string_view license_key);

// ---- Provider selection --------------------------------------------------------------------------

// The account's selection row of that kind, if any.
core::Result<std::optional<ProviderSelection>> load_selection_row(Connection& conn, SelectionKind kind,
                                                                  std::string_view license_key);

// What a selection means: the row's provider and model when its provider is "duzive" or known;
// otherwise (no row, an unknown provider, a failed read) "duzive" with no model.
struct EffectiveSelection {
    std::string provider_id;
    std::optional<std::string> model;
};
EffectiveSelection load_effective_selection(Connection& conn, SelectionKind kind, std::string_view license_key,
                                            const ProviderKnown& known);

}  // namespace db
