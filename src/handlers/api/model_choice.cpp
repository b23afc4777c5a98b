// The model-choice command (see model_choice.h).
#include "handlers/api/model_choice.h"

#include <cstdint>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/logging.h"
#include "db/rows_ai_usage.h"
#include "db/store.h"
#include "db/tables_ai_usage.h"
#include "secure_store/account_key.h"

namespace handlers::api {
namespace {

// The member `name` of `config` when it is a text.
std::optional<std::string> text_member(const core::Json& config, const char* name) {
    if (!config.is_object()) return std::nullopt;
    const auto found = config.find(name);
    if (found == config.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The member `name` of `config` when it is an integer that fits 64 bits signed.
std::optional<std::int64_t> integer_member(const core::Json& config, const char* name) {
    if (!config.is_object()) return std::nullopt;
    const auto found = config.find(name);
    if (found == config.end()) return std::nullopt;
    return core::json_as_i64(*found);
}

// True only when the member `name` of `config` is the JSON value true.
bool is_true(const core::Json& config, const char* name) {
    if (!config.is_object()) return false;
    const auto found = config.find(name);
    return found != config.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

core::Result<std::string> save_selected_ai_model(const std::string& model_config, platform::AppHandle app) {
    core::Result<core::Json> config = core::parse_json(model_config);
    if (!config) return core::fail("Invalid model config: " + config.error());

    db::SelectedAiModel selection;
    std::optional<std::string> model_id = text_member(*config, "model_id");
    if (!model_id) return core::fail("Missing model_id");
    std::optional<std::string> model_name = text_member(*config, "model_name");
    if (!model_name) return core::fail("Missing model_name");
    selection.model_id = std::move(*model_id);
    selection.model_name = std::move(*model_name);
    selection.provider = text_member(*config, "provider").value_or("openrouter");
    const bool vision = is_true(*config, "supports_vision");
    selection.supports_vision = vision ? 1 : 0;
    selection.context_length = integer_member(*config, "context_length");
    const std::optional<std::int64_t> selected_at = integer_member(*config, "selected_at");
    if (!selected_at) return core::fail("Missing selected_at");
    selection.selected_at = *selected_at;

    core::Result<std::string> account = secure_store::get_current_account_key(app);
    const std::string license_key = account ? std::move(*account) : std::string();

    core::Result<db::PooledConnection> conn = db::get_connection();
    if (!conn) return core::fail(std::move(conn.error()));
    if (auto saved = db::save_selected_ai_model(**conn, selection, license_key); !saved) {
        return core::fail("Failed to save model selection: " + saved.error());
    }
    core::print_line("✅ Saved AI model selection: " + selection.model_name + " (" +
                     (vision ? "Vision + Text" : "Text Only") + ") for license " +
                     (license_key.empty() ? "<none>" : "<active>"));
    return "Model selection saved: " + selection.model_name;
}

}  // namespace handlers::api
