// Finding and opening image keys, the image provider choice and the image state object.
#include "handlers/gateway/image_credentials.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "db/store.h"
#include "db/tables_routing.h"
#include "secure_store/provider_key_cipher.h"

namespace handlers::gateway {
namespace {

// Turns an account's stored rows into what image requests and the settings page need: an opened
// key, a provider choice, and a JSON state object. The reading functions take the caller's
// connection, so several lookups can share one, while the two functions that write a key's last
// failure open their own and discard its outcome. The state builder lists image keys first and
// then adds chat keys for shared providers not listed yet, with borrow_chat_credential deciding
// which chat keys qualify. A failed key read leaves entries out of that state and raises no error.
bool is_blank(const std::optional<std::string>& text) {
    return !text || std::all_of(text->begin(), text->end(), [](char c) {
               return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
           });
}

bool shares_chat_key(std::string_view id) {
    return std::find(kChatSharedImageProviders.begin(), kChatSharedImageProviders.end(), id) !=
           kChatSharedImageProviders.end();
}

core::Json connected_entry(const std::string& id, const std::string& label, const std::string& key_suffix,
                           const std::optional<std::string>& last_error, bool from_chat) {
    core::Json entry = core::Json::object();
    entry["id"] = id;
    entry["label"] = label;
    entry["key_suffix"] = key_suffix;
    // A missing failure is written as JSON null, so the member is present in every entry.
    entry["last_error"] = last_error ? core::Json(*last_error) : core::Json(nullptr);
    entry["from_chat"] = from_chat;
    return entry;
}

}  // namespace

std::optional<db::ByokCredential> borrow_chat_credential(db::Connection& conn, std::string_view account,
                                                         std::string_view image_provider_id) {
    // Ids outside the shared list end here, before the store is read.
    if (!shares_chat_key(image_provider_id)) return std::nullopt;
    core::Result<std::optional<db::ByokCredential>> row = db::load_chat_credential(conn, account, image_provider_id);
    if (!row || !*row) return std::nullopt;
    // A chat key bound to another endpoint speaks to another service; it does not serve images.
    if (!is_blank((*row)->base_url)) return std::nullopt;
    // Two layers are opened, the result and then the optional; both were checked above, and the
    // row is moved because the local is about to go.
    return std::move(**row);
}

core::Result<ImageKey> resolve_image_key(db::Connection& conn, std::string_view account,
                                         std::string_view image_provider_id) {
    std::optional<ImageProvider> provider = find_image_provider(image_provider_id);
    if (!provider) return core::fail("Unknown provider: " + std::string(image_provider_id));
    // The image key, else the chat key it may borrow; a failed read counts as neither.
    core::Result<std::optional<db::ByokCredential>> row = db::load_image_credential(conn, account, image_provider_id);
    if (!row || !*row) return core::fail("No image key saved for " + provider->label + ".");
    // The nonce stored beside the ciphertext is needed to open it, so the two columns must be
    // written together.
    core::Result<std::string> key = secure_store::decrypt_provider_key((*row)->ciphertext, (*row)->nonce);
    if (!key) return core::fail(std::move(key.error()));
    return ImageKey{std::move(*key), std::move(*provider)};
}

ImageSelection load_image_selection(db::Connection& conn, std::string_view account) {
    // The catalogue check goes in as a predicate, which lets the store's general selection lookup
    // judge image ids without knowing the catalogue.
    db::EffectiveSelection selection =
        db::load_effective_selection(conn, db::SelectionKind::Image, account, is_image_catalogue_id);
    return ImageSelection{std::move(selection.provider_id), std::move(selection.model)};
}

void record_image_key_error(std::string_view account, std::string_view image_provider_id, std::string_view message) {
    (void)db::with_connection([&](db::Connection& conn) {
        (void)db::set_image_key_failure(conn, account, image_provider_id, std::string(message));
    });
}

void clear_image_key_error(std::string_view account, std::string_view image_provider_id) {
    (void)db::with_connection(
        [&](db::Connection& conn) { (void)db::set_image_key_failure(conn, account, image_provider_id, std::nullopt); });
}

core::Json build_image_provider_state(db::Connection& conn, std::string_view account) {
    // The settings are read once, so the available list and the labels of connected keys come from
    // the same catalogue values.
    const ImageSettings settings = ImageSettings::from_environment();
    const ImageSelection selection = load_image_selection(conn, account);
    core::Json available = core::Json::array();
    for (const ImageProvider& provider : image_provider_catalogue(settings)) {
        available.push_back(image_provider_summary(provider));
    }

    core::Json connected = core::Json::array();
    std::vector<std::string> listed;
    core::Result<std::vector<db::ByokCredential>> rows = db::load_image_credentials(conn, account);
    // Both arms give a temporary vector that lives as long as the loop; a failed read therefore
    // runs it zero times.
    for (const db::ByokCredential& row : rows ? *rows : std::vector<db::ByokCredential>{}) {
        // The read ignores letter case; only the exact prefix names an image key.
        if (!row.provider_id.starts_with(db::kImageKeyPrefix)) continue;
        // With the prefix "image:", six characters are dropped and "image:openai" becomes
        // "openai", the form the catalogue and the shared list use.
        const std::string id = row.provider_id.substr(db::kImageKeyPrefix.size());
        std::optional<ImageProvider> provider = find_image_provider(id, settings);
        // A row whose provider is not in the catalogue has no label to show and is left out.
        if (!provider) continue;
        connected.push_back(connected_entry(id, provider->label, row.key_suffix, row.last_error, false));
        listed.push_back(id);
    }
    for (std::string_view id : kChatSharedImageProviders) {
        // An image key hides the chat key of the same provider, so an id appears once from this
        // loop or the one above, not from both.
        if (std::find(listed.begin(), listed.end(), id) != listed.end()) continue;
        std::optional<db::ByokCredential> chat = borrow_chat_credential(conn, account, id);
        if (!chat) continue;
        std::optional<ImageProvider> provider = find_image_provider(id, settings);
        // No failure is passed for a borrowed key, since failures are kept on image key rows only.
        connected.push_back(connected_entry(std::string(id), provider->label, chat->key_suffix, std::nullopt, true));
    }

    core::Json state = core::Json::object();
    state["available"] = std::move(available);
    state["connected"] = std::move(connected);
    state["selected"] = selection.provider_id;
    state["model"] = selection.model ? core::Json(*selection.model) : core::Json(nullptr);
    return state;
}

}  // namespace handlers::gateway
