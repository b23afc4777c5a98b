// The image provider commands.
#include "handlers/gateway/image_commands.h"

#include <nlohmann/json.hpp>

#include "db/store.h"
#include "db/tables_routing.h"
#include "handlers/gateway/credentials.h"
#include "handlers/gateway/image_credentials.h"
#include "handlers/gateway/image_models.h"
#include "handlers/gateway/provider_catalogue.h"
#include "secure_store/provider_key_cipher.h"

namespace handlers::gateway {

// Carries out the image provider commands: each one first takes the current account key and uses
// it for its store work. The commands that save, remove or select write first and then rebuild the
// state on the same connection, so their answer already shows the change. Testing and listing take
// no connection as a parameter; they borrow one for resolving the saved key and then ask the
// provider for its models. Errors from the steps below are passed on unchanged, except that a test
// reports the provider's failure inside a successful result.
core::Result<core::Json> image_provider_state(platform::AppHandle app, db::PooledConnection conn) {
    return build_image_provider_state(*conn, current_byok_account_key(app));
}

core::Result<core::Json> image_save_credential(const std::string& provider_id, const std::string& api_key,
                                               platform::AppHandle app, db::PooledConnection conn) {
    const std::string account = current_byok_account_key(app);
    if (!find_image_provider(provider_id)) return core::fail("Unknown provider: " + provider_id);
    // The trimmed text is what gets sealed and what the suffix is cut from, so both describe the
    // same key; a text of white space only becomes empty and is refused below.
    const std::string key = trim_white(api_key);
    if (key.empty()) return core::fail("Paste a key first.");
    core::Result<secure_store::EncryptedProviderKey> sealed = secure_store::encrypt_provider_key(key);
    if (!sealed) return core::fail(std::move(sealed.error()));
    db::StoredProviderKey row;
    row.license_key = account;
    // Image keys are filed under an id of their own, apart from the bare provider id that the chat
    // key uses.
    row.provider_id = db::image_credential_id(provider_id);
    row.ciphertext = std::move(sealed->ciphertext);
    row.nonce = std::move(sealed->nonce);
    // Taken from the plain key, as it cannot be read off the ciphertext.
    row.key_suffix = secure_store::provider_key_suffix(key);
    if (auto stored = db::store_provider_key(*conn, row); !stored) return core::fail(std::move(stored.error()));
    return build_image_provider_state(*conn, account);
}

core::Result<core::Json> image_delete_credential(const std::string& provider_id, platform::AppHandle app,
                                                 db::PooledConnection conn) {
    const std::string account = current_byok_account_key(app);
    if (auto removed = db::remove_image_key(*conn, account, provider_id); !removed) {
        return core::fail(std::move(removed.error()));
    }
    return build_image_provider_state(*conn, account);
}

core::Result<core::Json> image_select_provider(const std::string& provider_id, const std::optional<std::string>& model,
                                               platform::AppHandle app, db::PooledConnection conn) {
    const std::string account = current_byok_account_key(app);
    // The managed provider is no catalogue row and needs no key of the user's. For any other id
    // only the success of resolving counts, and it is checked before the write, so a failure
    // leaves the earlier selection in place.
    if (provider_id != kManagedProviderId) {
        if (core::Result<ImageKey> key = resolve_image_key(*conn, account, provider_id); !key) {
            return core::fail(std::move(key.error()));
        }
    }
    if (auto stored = db::store_selection(*conn, db::SelectionKind::Image, account, provider_id, model); !stored) {
        return core::fail(std::move(stored.error()));
    }
    (void)db::set_image_key_failure(*conn, account, provider_id, std::nullopt);
    return build_image_provider_state(*conn, account);
}

core::Result<core::Json> image_test_credential(const std::string& provider_id,
                                               const std::optional<std::string>& api_key, platform::AppHandle app) {
    const std::string account = current_byok_account_key(app);
    // Read once and used for both the lookup and the model request, so the two work with the same
    // addresses.
    const ImageSettings settings = ImageSettings::from_environment();
    std::optional<ImageProvider> provider = find_image_provider(provider_id, settings);
    if (!provider) return core::fail("Unknown provider: " + provider_id);

    // A pasted key is only used, never stored.
    std::string key = api_key ? trim_white(*api_key) : std::string();
    // Covers an absent key as well as a blank one; both fall back to the saved key.
    if (key.empty()) {
        core::Result<ImageKey> stored =
            db::with_connection([&](db::Connection& conn) { return resolve_image_key(conn, account, provider_id); });
        if (!stored) return core::fail(std::move(stored.error()));
        key = std::move(stored->key);
    }

    // Asking for the model list is the test itself: a key passes when the list can be fetched.
    core::Result<std::vector<ImageModel>> models = list_image_provider_models(provider->kind, key, settings);
    // Either way the outcome lands on the saved image key, also when a pasted key was tested.
    if (models) {
        clear_image_key_error(account, provider_id);
    } else {
        // The error is not moved from, because the message below still needs it.
        record_image_key_error(account, provider_id, models.error());
    }
    core::Json result = core::Json::object();
    // A refused key thus answers ok false, the provider's error as message and 0 models; a list of
    // 3 answers "Connected. 3 editing models available."
    result["ok"] = models.has_value();
    result["message"] =
        models ? "Connected. " + std::to_string(models->size()) + " editing models available." : models.error();
    result["models"] = models ? models->size() : std::size_t{0};
    return result;
}

core::Result<core::Json> image_list_models(const std::string& provider_id, platform::AppHandle app) {
    const std::string account = current_byok_account_key(app);
    // The connection is held only inside the lambda, not during the request that follows.
    core::Result<ImageKey> key =
        db::with_connection([&](db::Connection& conn) { return resolve_image_key(conn, account, provider_id); });
    if (!key) return core::fail(std::move(key.error()));
    core::Result<std::vector<ImageModel>> models =
        list_image_provider_models(key->provider.kind, key->key, ImageSettings::from_environment());
    if (!models) return core::fail(std::move(models.error()));
    // Starting from an array makes an empty list answer [] instead of null.
    core::Json out = core::Json::array();
    for (const ImageModel& model : *models) out.push_back(image_model_json(model));
    return out;
}

}  // namespace handlers::gateway
