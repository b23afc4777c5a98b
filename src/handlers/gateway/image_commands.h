// The commands with which the web interface manages an account's own image providers. Every one
// runs under the current account key (the empty text when there is no account) and never answers
// a key: the page sees only a key's last four characters, its last failure and whether it is the
// borrowed chat key.
//
//   image_provider_state ()                     -> ImageProviderState
//   image_save_credential (providerId, apiKey)
//       -> ImageProviderState | "Unknown provider: <id>", "Paste a key first.",
//          "Could not encrypt the key: <cause>", "Could not save the key: <cause>"
//   image_delete_credential (providerId)        -> ImageProviderState |
//          "Could not remove the key: <cause>", "Could not switch provider: <cause>"
//   image_select_provider (providerId, model?)
//       -> ImageProviderState | the errors of resolve_image_key (not for "duzive"),
//          "Could not switch provider: <cause>"
//   image_test_credential (providerId, apiKey?)
//       -> {"ok", "message", "models"} | "Unknown provider: <id>", and without a pasted key the
//          errors of resolve_image_key; a failure of the provider is answered inside the result
//          and kept as the saved image key's last failure
//   image_list_models (providerId)              -> [ImageModel] | the errors of resolve_image_key
//          and of list_image_provider_models
//
// ImageProviderState: build_image_provider_state (image_credentials.h). Without a store
// connection every command answers the connection error of the store core.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "db/pool.h"
#include "platform/shell.h"

namespace handlers::gateway {

core::Result<core::Json> image_provider_state(platform::AppHandle app, db::PooledConnection conn);
core::Result<core::Json> image_save_credential(const std::string& provider_id, const std::string& api_key,
                                               platform::AppHandle app, db::PooledConnection conn);
core::Result<core::Json> image_delete_credential(const std::string& provider_id, platform::AppHandle app,
                                                 db::PooledConnection conn);
core::Result<core::Json> image_select_provider(const std::string& provider_id, const std::optional<std::string>& model,
                                               platform::AppHandle app, db::PooledConnection conn);
// These two reach the provider, so they hold a store connection only for their reads and writes.
core::Result<core::Json> image_test_credential(const std::string& provider_id,
                                               const std::optional<std::string>& api_key, platform::AppHandle app);
core::Result<core::Json> image_list_models(const std::string& provider_id, platform::AppHandle app);

}  // namespace handlers::gateway
