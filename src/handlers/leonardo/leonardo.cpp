// Leonardo sign-in, session keeping and GraphQL generation calls (see leonardo.h).
#include "handlers/leonardo/leonardo.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "core/private_files.h"
#include "core/settings.h"
#include "core/text.h"
#include "net/body_text.h"
#include "net/http_client.h"
#include "platform/data_folder.h"
#include "secure_store/encrypted_json_store.h"

namespace handlers::leonardo {
namespace {

constexpr std::string_view kCreationQuery =
    "mutation CreateSDGenerationJob($arg1: SDGenerationInput!) { sdGenerationJob(arg1: $arg1) { generationId "
    "__typename } }";
constexpr std::string_view kStatusQuery =
    "query GetAIGenerationFeed($where: generations_bool_exp = {}) { generations(limit: 1, where: $where) { id "
    "status generated_images(order_by: [{url: desc}]) { id url image_width image_height nsfw public } } }";

// Posts a GraphQL body and reads the answer as JSON, whatever its status.
core::Result<core::Json> post_graphql(const LeonardoSettings& settings, const std::string& access_token,
                                      const core::Json& body) {
    net::Request request;
    request.method = net::Method::post;
    request.url = settings.graphql_url;
    request.headers = {{"Authorization", "Bearer " + access_token}, {"Content-Type", "application/json"}};
    request.body = body.dump();
    request.max_body_bytes = settings.max_body_bytes;
    const net::HttpResult<net::Response> response = net::send(request);
    if (!response) return core::fail(core::cut_secret(response.error().cause, access_token));
    return core::parse_json(net::body_text(*response));
}

const core::Json* member(const core::Json* object, const char* name) {
    if (object == nullptr || !object->is_object()) return nullptr;
    const auto it = object->find(name);
    return it == object->end() ? nullptr : &*it;
}

}  // namespace

LeonardoSettings LeonardoSettings::from_environment() {
    LeonardoSettings out;
    out.app_url = core::settings::address("DOZEZAVIV_LEONARDO_URL", out.app_url);
    out.graphql_url = core::settings::text("DOZEZAVIV_LEONARDO_GRAPHQL_URL", out.graphql_url);
    return out;
}

std::string signin_script(std::string_view app_url) {
    const std::string app = core::Json(std::string(app_url)).dump();
    return fmt::format(R"JS((function () {{
  const app = {0};
  const home = app + "/";
  const sessionPage = app + "/api/auth/session";
  const banner = () => {{
    const bar = document.createElement("div");
    bar.style.cssText = "position:fixed;top:0;left:0;width:100%;box-sizing:border-box;" +
      "background-color:rgba(220,53,69,0.95);color:white;padding:15px;font-size:14px;text-align:center;" +
      "line-height:1.5;box-shadow:0 2px 10px rgba(0,0,0,0.2);z-index:99999;";
    bar.textContent = "⚠️ Disclaimer: The automation of LeonardoAI accounts is a violation of their Terms of " +
      "Service and will result in your account(s) being terminated.";
    (document.body || document.documentElement).appendChild(bar);
  }};
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", banner);
  else banner();
  const check = () => {{
    if (location.href === home) {{
      location.href = sessionPage;
      return;
    }}
    if (location.href !== sessionPage) return;
    const holder = document.querySelector('div[hidden="true"]');
    if (!holder) return;
    try {{
      const value = JSON.parse(holder.textContent);
      if (!value) return;
      window.leo_login_data = value;
      const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.dozezaviv;
      if (handler) {{
        handler.postMessage(JSON.stringify({{ kind: "invoke", cmd: "log_leo_data",
                                              args: {{ data: JSON.stringify(value) }} }}));
      }}
      console.log("Found and saved session data");
    }} catch (error) {{
      console.log("Error parsing JSON:", error);
    }}
  }};
  window.addEventListener("load", () => setInterval(check, 1000));
}})();
)JS",
                       app);
}

platform::OutsideRole leonardo_bridge_role() {
    return {
        .windows = {{std::string(kLeonardoWindowLabel)}},
        .origin = LeonardoSettings::from_environment().app_url,
        .commands = {"log_leo_data"},
    };
}

core::Json creation_body(const std::string& prompt, const std::string& negative_prompt) {
    core::Json input = core::Json::object();
    input["prompt"] = prompt;
    input["negative_prompt"] = negative_prompt;
    input["nsfw"] = true;
    input["num_images"] = 4;
    input["width"] = 896;
    input["height"] = 896;
    input["num_inference_steps"] = 10;
    input["guidance_scale"] = 7;
    input["sd_version"] = "PHOENIX";
    input["modelId"] = "6b645e3a-d64f-4341-a6d8-7a3690fbf042";
    input["presetStyle"] = "LEONARDO";
    input["scheduler"] = "LEONARDO";
    input["public"] = true;
    input["tiling"] = false;
    input["photoReal"] = false;
    input["elements"] = core::Json::array();
    input["userElements"] = core::Json::array();
    input["controlnets"] = core::Json::array();
    input["enhancePrompt"] = true;
    input["collectionIds"] = core::Json::array();
    core::Json body = core::Json::object();
    body["operationName"] = "CreateSDGenerationJob";
    body["variables"] = core::Json{{"arg1", std::move(input)}};
    body["query"] = kCreationQuery;
    return body;
}

core::Json status_body(const std::string& generation_id) {
    core::Json body = core::Json::object();
    body["operationName"] = "GetAIGenerationFeed";
    body["variables"] = core::Json{{"where", core::Json{{"id", core::Json{{"_eq", generation_id}}}}}};
    body["query"] = kStatusQuery;
    return body;
}

core::Result<std::string> create_generation(const LeonardoSettings& settings, const std::string& access_token,
                                            const std::string& prompt, const std::string& negative_prompt) {
    const core::Json body = creation_body(prompt, negative_prompt);
    core::print_line("body: " + body.dump());
    core::Result<core::Json> answer = post_graphql(settings, access_token, body);
    if (!answer) return core::fail(answer.error());
    core::print_line("json: " + answer->dump(-1, ' ', false, core::Json::error_handler_t::replace));
    const core::Json* id = member(member(member(&*answer, "data"), "sdGenerationJob"), "generationId");
    if (id == nullptr || !id->is_string()) return core::fail("Failed to get generation ID");
    return id->get<std::string>();
}

core::Result<core::Json> generation_status(const LeonardoSettings& settings, const std::string& access_token,
                                           const std::string& generation_id) {
    core::Result<core::Json> answer = post_graphql(settings, access_token, status_body(generation_id));
    if (!answer) return core::fail(answer.error());
    core::print_line("Response: " + answer->dump(-1, ' ', false, core::Json::error_handler_t::replace));
    const core::Json* generations = member(member(&*answer, "data"), "generations");
    if (generations != nullptr && generations->is_array() && !generations->empty()) {
        const core::Json& first = generations->front();
        const core::Json* status = member(&first, "status");
        const core::Json* images = member(&first, "generated_images");
        core::Json reply = core::Json::object();
        reply["status"] = status != nullptr ? *status : core::Json("PENDING");
        reply["generated_images"] = images != nullptr ? *images : core::Json::array();
        return reply;
    }
    return core::Json{{"status", "PENDING"}, {"generated_images", core::Json::array()}};
}

core::Result<void> open_leonardo_ai(platform::AppHandle app) {
    platform::Shell& shell = app.shell();
    const std::string label(kLeonardoWindowLabel);
    if (shell.has_window(label)) {
        shell.focus(label);
        return {};
    }
    const LeonardoSettings settings = LeonardoSettings::from_environment();
    platform::WindowOptions options;
    options.url = settings.app_url + "/auth/login";
    options.title = "Leonardo AI Login";
    options.width = 800;
    options.height = 600;
    options.init_script = signin_script(settings.app_url);
    return shell.create_window(label, options);
}

core::Result<void> log_leo_data(platform::AppHandle app, const std::string& data) {
    core::print_line("Received Leonardo session data");
    const core::Result<platform::DataFolder> folder = platform::data_folder(app);
    if (!folder) return core::fail(folder.error());
    const std::filesystem::path file = folder->path / std::string(kLeonardoDataFile);
    if (core::Result<void> made = core::create_private_directories(file.parent_path()); !made) {
        core::print_line("Error creating directories: " + made.error());
        return {};
    }
    if (core::Result<void> saved = secure_store::save_encrypted_json(folder->path, kLeonardoDataFile, core::Json(data));
        !saved) {
        core::print_line("Error writing file: " + saved.error());
        return {};
    }
    platform::Shell& shell = app.shell();
    const std::string label(kLeonardoWindowLabel);
    if (shell.has_window(label)) shell.close(label);
    return {};
}

core::Result<std::string> create_leonardo_generation(const std::string& access_token, const std::string& prompt,
                                                     const std::string& negative_prompt) {
    return create_generation(LeonardoSettings::from_environment(), access_token, prompt, negative_prompt);
}

core::Result<core::Json> check_generation_status(const std::string& access_token, const std::string& generation_id) {
    return generation_status(LeonardoSettings::from_environment(), access_token, generation_id);
}

}  // namespace handlers::leonardo
