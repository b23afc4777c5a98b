// Opening stored provider keys and reading the account's provider choice.
#include "handlers/gateway/credentials.h"

#include <nlohmann/json.hpp>

#include "db/rows_routing.h"
#include "secure_store/account_key.h"
#include "secure_store/provider_key_cipher.h"

namespace handlers::gateway {

// Opens an account's stored provider key into a usable credential and settles which provider and
// model a chat goes to. The account key selects the rows; when it cannot be read, the empty text
// stands in and lookups run under that. A chat's own choices override the saved selection, and
// only then is the key for the resulting provider opened.
std::string current_byok_account_key(platform::AppHandle app) {
    core::Result<std::string> key = secure_store::get_current_account_key(app);
    return key ? *key : std::string();
}

core::Result<ProviderCredential> provider_credential(db::Connection& conn, std::string_view account,
                                                     std::string_view provider_id) {
    std::optional<Provider> provider = find_provider(provider_id);
    if (!provider) return core::fail("Unknown provider: " + std::string(provider_id));
    core::Result<std::optional<db::ByokCredential>> row = db::load_chat_credential(conn, account, provider_id);
    if (!row || !*row) return core::fail("No key saved for " + provider->label + ".");
    core::Result<std::string> key = secure_store::decrypt_provider_key((*row)->ciphertext, (*row)->nonce);
    if (!key) return core::fail(std::move(key.error()));
    // Worked out before the return, which moves the provider into the credential.
    std::string base_url = effective_base_url(*provider, (*row)->base_url);
    return ProviderCredential{std::move(*key), std::move(base_url), std::move(*provider)};
}

ProviderSelection load_provider_selection(db::Connection& conn, std::string_view account) {
    db::EffectiveSelection selection =
        db::load_effective_selection(conn, db::SelectionKind::Chat, account, is_catalogue_id);
    return ProviderSelection{std::move(selection.provider_id), std::move(selection.model)};
}

core::Result<ChatTarget> resolve_chat_target(db::Connection& conn, std::string_view account,
                                             const std::optional<std::string>& provider_id,
                                             const std::optional<std::string>& model) {
    ProviderSelection selection = load_provider_selection(conn, account);
    const std::string id = provider_id ? *provider_id : selection.provider_id;
    // Tested before any key lookup. An account without a stored choice resolves to this id, so a
    // chat that names no provider ends here as well.
    if (id == kManagedProviderId) {
        return core::fail("Duzive AI Cloud does not run through the gateway; use the managed path.");
    }
    core::Result<ProviderCredential> credential = provider_credential(conn, account, id);
    if (!credential) return core::fail(std::move(credential.error()));
    // The key is opened first, so a missing key is reported ahead of a missing model.
    std::optional<std::string> chosen = model ? model : selection.model;
    if (!chosen) return core::fail("Pick a model for this provider first.");
    return ChatTarget{std::move(*credential), std::move(*chosen)};
}

}  // namespace handlers::gateway
