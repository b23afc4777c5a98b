// The commands with which the web interface manages an account's own text providers. Every one
// runs under the current account key (the empty text when there is no account), answers JSON or
// an error text, and never answers a key: the page sees only a key's last four characters and its
// last failure.
//
//   gateway_state ()                        -> GatewayState
//   gateway_save_credential (providerId, apiKey, baseUrl?)
//       -> GatewayState | "Unknown provider: <id>", "Paste a key first.", "<label> needs a base URL.",
//          "Could not encrypt the key: <cause>", "Could not save the key: <cause>"
//   gateway_delete_credential (providerId)  -> GatewayState | "Could not remove the key: <cause>",
//          "Could not switch provider: <cause>"
//   gateway_select_provider (providerId, model?)
//       -> GatewayState | "Unknown provider: <id>", "Save a key for that provider first.",
//          "Could not switch provider: <cause>"
//   gateway_test_credential (providerId, apiKey?, baseUrl?)
//       -> {"ok", "message", "latency_ms", "models"} | "Unknown provider: <id>", and without a
//          pasted key the errors of provider_credential
//   gateway_list_models (providerId)        -> [ProviderModel] | the errors of provider_credential
//          and of list_provider_models
//
// GatewayState: {"available": [ProviderSummary ×9], "connected": [{"id", "label", "kind",
// "base_url", "key_suffix", "last_error"}], "selected": id, "model": text or null}. The store
// failures answer the connection error of the store core.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "db/pool.h"
#include "platform/shell.h"

namespace handlers::gateway {

core::Json build_gateway_state(db::Connection& conn, const std::string& account);

core::Result<core::Json> gateway_state(platform::AppHandle app, db::PooledConnection conn);
core::Result<core::Json> gateway_save_credential(const std::string& provider_id, const std::string& api_key,
                                                 const std::optional<std::string>& base_url, platform::AppHandle app,
                                                 db::PooledConnection conn);
core::Result<core::Json> gateway_delete_credential(const std::string& provider_id, platform::AppHandle app,
                                                   db::PooledConnection conn);
core::Result<core::Json> gateway_select_provider(const std::string& provider_id,
                                                 const std::optional<std::string>& model, platform::AppHandle app,
                                                 db::PooledConnection conn);
// These two reach the provider, so they hold a store connection only for their reads and writes.
core::Result<core::Json> gateway_test_credential(const std::string& provider_id,
                                                 const std::optional<std::string>& api_key,
                                                 const std::optional<std::string>& base_url, platform::AppHandle app);
core::Result<core::Json> gateway_list_models(const std::string& provider_id, platform::AppHandle app);

}  // namespace handlers::gateway
