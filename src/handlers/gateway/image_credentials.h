// The account's own image keys as the gateway uses them. An image key is stored sealed in
// `byok_credentials` under "image:" + the provider id, apart from the chat key of the same
// service; without one, the chat key of "openrouter", "openai" or "google" is borrowed when it was
// saved without a base address of its own. Also the account's image provider choice, the last
// failure kept on an image key, and the state object the image commands answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "db/rows_routing.h"
#include "db/sqlite.h"
#include "handlers/gateway/image_catalogue.h"

namespace handlers::gateway {

struct ImageKey {
    std::string key;  // the opened key
    ImageProvider provider;
};

// The chat row of an id of kChatSharedImageProviders when its base address is absent or blank;
// none otherwise (another id, no row, a failed read).
std::optional<db::ByokCredential> borrow_chat_credential(db::Connection& conn, std::string_view account,
                                                         std::string_view image_provider_id);

// The key for an image provider: its image key, else the borrowed chat key. Errors:
// "Unknown provider: <id>", "No image key saved for <label>.", and the cipher's texts for a key
// that does not open (no fall-back to the chat key then). A failed read counts as no key.
core::Result<ImageKey> resolve_image_key(db::Connection& conn, std::string_view account,
                                         std::string_view image_provider_id);

struct ImageSelection {
    std::string provider_id;
    std::optional<std::string> model;
};

// The stored choice when its provider is "duzive" or a catalogue id; otherwise "duzive" with no
// model. Never fails.
ImageSelection load_image_selection(db::Connection& conn, std::string_view account);

// The key's last failure, white space collapsed and cut to 140 characters, on the account's image
// key row of the provider; cleared again. Without such a row (a borrowed chat key) nothing changes;
// a store failure is ignored.
void record_image_key_error(std::string_view account, std::string_view image_provider_id, std::string_view message);
void clear_image_key_error(std::string_view account, std::string_view image_provider_id);

// {"available": [summary ×5], "connected": [{"id", "label", "key_suffix", "last_error", "from_chat"}],
//  "selected": id, "model": text or null}. Image keys first in the store's order, then the borrowed
// chat keys in the order openrouter, openai, google. Failed reads count as no rows.
core::Json build_image_provider_state(db::Connection& conn, std::string_view account);

}  // namespace handlers::gateway
