// The gateway's credential and model-list commands.
#include "handlers/gateway/gateway_commands.h"

#include <nlohmann/json.hpp>

#include <chrono>

#include "db/rows_routing.h"
#include "db/store.h"
#include "db/tables_routing.h"
#include "handlers/gateway/credentials.h"
#include "handlers/gateway/model_list.h"
#include "handlers/gateway/provider_http.h"
#include "secure_store/provider_key_cipher.h"

namespace handlers::gateway {

// Answers the web interface's commands for provider keys, the provider choice and model lists.
// Commands that change something write first and then return the whole state rebuilt by this
// function, so the caller needs no second request. That state shows only a key's suffix, never the
// key. A failed read of the stored rows shows as no connected providers, and rows whose provider
// is not in the catalogue are left out. Testing and listing instead open a key and contact the
// provider.
core::Json build_gateway_state(db::Connection& conn, const std::string& account) {
    const GatewaySettings settings = GatewaySettings::from_environment();
    const ProviderSelection selection = load_provider_selection(conn, account);
    core::Json available = core::Json::array();
    for (const Provider& provider : provider_catalogue(settings)) available.push_back(provider_summary(provider));

    core::Json connected = core::Json::array();
    core::Result<std::vector<db::ByokCredential>> rows = db::load_credentials(conn, account);
    for (const db::ByokCredential& row : rows ? *rows : std::vector<db::ByokCredential>{}) {
        std::optional<Provider> provider = find_provider(row.provider_id, settings);
        if (!provider) continue;
        core::Json entry = core::Json::object();
        entry["id"] = row.provider_id;
        entry["label"] = provider->label;
        entry["kind"] = kind_name(provider->kind);
        entry["base_url"] = effective_base_url(*provider, row.base_url);
        entry["key_suffix"] = row.key_suffix;
        entry["last_error"] = row.last_error ? core::Json(*row.last_error) : core::Json(nullptr);
        connected.push_back(std::move(entry));
    }

    core::Json state = core::Json::object();
    state["available"] = std::move(available);
    state["connected"] = std::move(connected);
    state["selected"] = selection.provider_id;
    state["model"] = selection.model ? core::Json(*selection.model) : core::Json(nullptr);
    return state;
}

core::Result<core::Json> gateway_state(platform::AppHandle app, db::PooledConnection conn) {
    return build_gateway_state(*conn, current_byok_account_key(app));
}

// Checks the input, seals the key, stores the row and returns the new state. Nothing is written
// until every check and the sealing have succeeded, so a failure before the store leaves an
// earlier key as it was.
core::Result<core::Json> gateway_save_credential(const std::string& provider_id, const std::string& api_key,
                                                 const std::optional<std::string>& base_url, platform::AppHandle app,
                                                 db::PooledConnection conn) {
    const std::string account = current_byok_account_key(app);
    std::optional<Provider> provider = find_provider(provider_id);
    if (!provider) return core::fail("Unknown provider: " + provider_id);
    // Pasted keys often bring spaces or a line break along; trimming first means the sealed key
    // and its suffix come from the same clean text, and a key of white space alone counts as
    // empty.
    const std::string key = trim_white(api_key);
    if (key.empty()) return core::fail("Paste a key first.");
    const std::string base = base_url ? trim_white(*base_url) : std::string();
    if (provider->needs_base_url && base.empty()) return core::fail(provider->label + " needs a base URL.");
    core::Result<secure_store::EncryptedProviderKey> sealed = secure_store::encrypt_provider_key(key);
    if (!sealed) return core::fail(std::move(sealed.error()));
    db::StoredProviderKey row;
    row.license_key = account;
    row.provider_id = provider_id;
    // A blank address is left unset in the row rather than stored as an empty text.
    if (!base.empty()) row.base_url = base;
    row.ciphertext = std::move(sealed->ciphertext);
    row.nonce = std::move(sealed->nonce);
    // Taken from the plain key now, because the row otherwise holds it only in sealed form and the
    // state needs something to show.
    row.key_suffix = secure_store::provider_key_suffix(key);
    if (auto stored = db::store_provider_key(*conn, row); !stored) return core::fail(std::move(stored.error()));
    return build_gateway_state(*conn, account);
}

core::Result<core::Json> gateway_delete_credential(const std::string& provider_id, platform::AppHandle app,
                                                   db::PooledConnection conn) {
    const std::string account = current_byok_account_key(app);
    if (auto removed = db::remove_chat_key(*conn, account, provider_id); !removed) {
        return core::fail(std::move(removed.error()));
    }
    return build_gateway_state(*conn, account);
}

core::Result<core::Json> gateway_select_provider(const std::string& provider_id,
                                                 const std::optional<std::string>& model, platform::AppHandle app,
                                                 db::PooledConnection conn) {
    const std::string account = current_byok_account_key(app);
    // The catalogue check is passed in as a function, and a refused or failed selection returns
    // its error without building a state.
    if (auto selected = db::select_chat_provider(*conn, account, provider_id, model, is_catalogue_id); !selected) {
        return core::fail(std::move(selected.error()));
    }
    return build_gateway_state(*conn, account);
}

// Tries a key by listing the provider's models, using either the key just typed or the stored one.
// Once a key is in hand, a provider's refusal is a normal result with "ok" false; only an unknown
// provider or an unusable stored key makes the command itself fail.
core::Result<core::Json> gateway_test_credential(const std::string& provider_id,
                                                 const std::optional<std::string>& api_key,
                                                 const std::optional<std::string>& base_url, platform::AppHandle app) {
    // Started before the key is looked up, so "latency_ms" covers the whole command and not just
    // the network request.
    const auto started = std::chrono::steady_clock::now();
    const std::string account = current_byok_account_key(app);
    const GatewaySettings settings = GatewaySettings::from_environment();
    std::optional<Provider> provider = find_provider(provider_id, settings);
    if (!provider) return core::fail("Unknown provider: " + provider_id);

    ProviderKind kind = provider->kind;
    std::string base;
    std::string key = api_key ? trim_white(*api_key) : std::string();
    // A missing or blank key means the stored one. `base_url` counts only together with a typed
    // key; a stored key is used with the address saved beside it.
    if (!key.empty()) {
        base = effective_base_url(*provider, base_url);
    } else {
        // The database connection is borrowed just for this read, so the network request below
        // does not hold one.
        core::Result<ProviderCredential> stored =
            db::with_connection([&](db::Connection& conn) { return provider_credential(conn, account, provider_id); });
        if (!stored) return core::fail(std::move(stored.error()));
        key = std::move(stored->key);
        base = std::move(stored->base_url);
    }

    core::Result<std::vector<ProviderModel>> models = list_provider_models(kind, base, key, settings);
    // The outcome is recorded for this account and provider, so a success clears what an earlier
    // failure left behind.
    if (models) {
        clear_provider_failure(account, provider_id);
    } else {
        record_provider_failure(account, provider_id, models.error());
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    core::Json result = core::Json::object();
    result["ok"] = models.has_value();
    // A list of 3 models gives "Connected. 3 models available."; a failure gives the provider
    // call's own error text.
    result["message"] =
        models ? "Connected. " + std::to_string(models->size()) + " models available." : models.error();
    result["latency_ms"] = elapsed.count();
    // The zero is typed as std::size_t to match size(), so both outcomes give the same kind of
    // JSON number.
    result["models"] = models ? models->size() : std::size_t{0};
    return result;
}

// Lists the models for the stored key only. Unlike the test command, it returns a failed listing
// as an error and does not record it.
core::Result<core::Json> gateway_list_models(const std::string& provider_id, platform::AppHandle app) {
    const std::string account = current_byok_account_key(app);
    core::Result<ProviderCredential> credential =
        db::with_connection([&](db::Connection& conn) { return provider_credential(conn, account, provider_id); });
    if (!credential) return core::fail(std::move(credential.error()));
    const GatewaySettings settings = GatewaySettings::from_environment();
    core::Result<std::vector<ProviderModel>> models =
        list_provider_models(credential->provider.kind, credential->base_url, credential->key, settings);
    if (!models) return core::fail(std::move(models.error()));
    core::Json out = core::Json::array();
    for (const ProviderModel& model : *models) out.push_back(model_json(model));
    return out;
}

}  // namespace handlers::gateway
