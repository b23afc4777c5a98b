// The account's own provider keys as the gateway uses them: the account key every command runs
// under, a stored key opened into a usable credential, the account's provider choice, and which
// provider and model a gateway chat goes to. Keys are kept sealed in `byok_credentials`
// (secure_store/provider_key_cipher.h); an opened key lives only while its request is prepared and
// sent, and never travels back to the web interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "db/sqlite.h"
#include "handlers/gateway/provider_catalogue.h"
#include "platform/shell.h"

namespace handlers::gateway {

// The current account key, or the empty text when there is no account. Never fails.
std::string current_byok_account_key(platform::AppHandle app);

struct ProviderCredential {
    std::string key;       // the opened key
    std::string base_url;  // effective_base_url of the row's stored address
    Provider provider;
};

// Errors: "Unknown provider: <id>", "No key saved for <label>.", and the cipher's texts
// ("Stored key is unreadable: …", "Could not decrypt the stored key on this machine. Save the key
// again."). A failed read counts as no key.
core::Result<ProviderCredential> provider_credential(db::Connection& conn, std::string_view account,
                                                     std::string_view provider_id);

struct ProviderSelection {
    std::string provider_id;
    std::optional<std::string> model;
};

// The account's choice: the stored provider and model when the provider is "duzive" or a catalogue
// id; otherwise (no row, an unknown id, a failed read) "duzive" with no model. Never fails.
ProviderSelection load_provider_selection(db::Connection& conn, std::string_view account);

struct ChatTarget {
    ProviderCredential credential;
    std::string model;
};

// The provider and model a gateway chat uses: the chat's provider, else the selection's; the
// chat's model, else the selection's. Errors: "Duzive AI Cloud does not run through the gateway;
// use the managed path.", those of provider_credential, "Pick a model for this provider first."
core::Result<ChatTarget> resolve_chat_target(db::Connection& conn, std::string_view account,
                                             const std::optional<std::string>& provider_id,
                                             const std::optional<std::string>& model);

}  // namespace handlers::gateway
