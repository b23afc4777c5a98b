// The local model runtimes' commands, in list order: the language-model server and the image
// server, their settings, model folders, catalogues and downloads.
#include "handlers/first_run/file_downloads.h"
#include "handlers/local_servers/llama_server.h"
#include "handlers/local_servers/model_downloads.h"
#include "handlers/local_servers/model_folders.h"
#include "handlers/local_servers/sd_server.h"
#include "handlers/local_servers/server_configs.h"
#include "handlers/model_catalogue/model_catalogue.h"
#include "handlers/model_hub/repo_download.h"
#include "handlers/ollama/ollama_chat.h"
#include "handlers/ollama/ollama_config.h"
#include "handlers/ollama/ollama_models.h"
#include "handlers/older_server/older_server.h"
#include "handlers/vision/vision_task.h"
#include "main/command_binder.h"
#include "main/commands/owner_tables.h"

namespace app {

// The short aliases matter here because neighbouring entries often come from different groups:
// `fetch_and_unzip_assets_from_url` and `downloading_files` belong to `first_run` but stand among
// the `mc` catalogue entries. `ls` covers both local servers, so the language-model and image
// commands share one namespace and differ only by `llama` or `sd` in their names. That makes a
// mix-up easy when an entry is copied: the function in the template argument and the command
// string both have to change, and the language itself doesn't tie one to the other.
std::vector<CommandEntry> local_models_commands() {
    namespace ls = handlers::local_servers;
    namespace mc = handlers::model_catalogue;
    namespace hub = handlers::model_hub;
    namespace ol = handlers::ollama;
    namespace older = handlers::older_server;
    namespace vision = handlers::vision;
    namespace first_run = handlers::first_run;
    // `start_sd_server` lists nineteen names and `start_llama_server` seven. Shared names sit at
    // different places: "host" is second for the language-model server but ninth for the image
    // server, after the eight model entries. `generate_text_local` and
    // `generate_vision_text_local` agree on their first six names and differ in the last,
    // "pdfPaths" against "imageUrl". A cancel command names what its download named: "filename"
    // for `cancel_sd_download`, "modelName" for `cancel_ollama_download`, and "modelName" with
    // "downloadId" for `cancel_hf_download`. `start_llama3_2_1B` has a capital letter in its
    // command name, so its case has to be kept.
    return {
        command<&older::llama_completion>("llama_completion", "systemPrompt", "imageUrl", "prompt", "id", "modelName",
                                          "options"),
        command<&older::generate_text_local>("generate_text_local", "prompt", "localPath", "isGpu", "id", "stopParam",
                                             "maxTokens", "pdfPaths"),
        command<&vision::generate_vision_text_local>("generate_vision_text_local", "prompt", "localPath", "isGpu", "id",
                                                     "stopParam", "maxTokens", "imageUrl"),
        command<&mc::get_llm_models>("get_llm_models"),
        command<&first_run::fetch_and_unzip_assets_from_url>("fetch_and_unzip_assets_from_url", "url"),
        command<&mc::list_models>("list_models", "url", "name", "path", "extension"),
        command<&mc::get_downloaded_models>("get_downloaded_models"),
        command<&mc::get_image_models>("get_image_models"),
        command<&first_run::downloading_files>("downloading_files", "name", "url", "id"),
        command<&ol::get_ollama_processed_state>("get_ollama_processed_state"),
        command<&older::start_llama3_2_1B>("start_llama3_2_1B", "modelPath"),
        command<&mc::is_model_downloaded>("is_model_downloaded", "modelName"),
        command<&hub::download_hf_model>("download_hf_model", "modelName", "repoId", "token", "downloadId"),
        command<&hub::cancel_hf_download>("cancel_hf_download", "modelName", "downloadId"),
        command<&ol::get_ollama_status>("get_ollama_status"),
        command<&ol::list_ollama_models>("list_ollama_models"),
        command<&ol::pull_ollama_model>("pull_ollama_model", "modelName"),
        command<&ol::delete_ollama_model>("delete_ollama_model", "modelName"),
        command<&ol::chat_with_ollama>("chat_with_ollama", "request"),
        command<&ol::stream_chat_with_ollama>("stream_chat_with_ollama", "request", "sessionId"),
        command<&ol::save_ollama_config>("save_ollama_config", "config"),
        command<&ol::get_ollama_config>("get_ollama_config"),
        command<&ol::start_ollama_server>("start_ollama_server"),
        command<&ol::stop_ollama_server>("stop_ollama_server"),
        command<&ol::get_available_ollama_models>("get_available_ollama_models"),
        command<&ol::cancel_ollama_download>("cancel_ollama_download", "modelName"),
        command<&ol::test_ollama_connection>("test_ollama_connection", "ip", "port"),
        command<&ls::start_llama_server>("start_llama_server", "modelPath", "host", "port", "ctxSize", "nGpuLayers",
                                         "backend", "extraArgs"),
        command<&ls::stop_llama_server>("stop_llama_server"),
        command<&ls::llama_server_status>("llama_server_status"),
        command<&ls::get_llama_backend_info>("get_llama_backend_info"),
        command<&ls::get_llama_config>("get_llama_config"),
        command<&ls::save_llama_config>("save_llama_config", "config"),
        command<&ls::get_llama_models_dir>("get_llama_models_dir"),
        command<&ls::get_llama_models_dir_info>("get_llama_models_dir_info"),
        command<&ls::set_llama_models_dir>("set_llama_models_dir", "path"),
        command<&ls::list_llama_models>("list_llama_models"),
        command<&ls::delete_llama_model>("delete_llama_model", "filename"),
        command<&ls::get_llama_catalog>("get_llama_catalog"),
        command<&ls::download_llama_model>("download_llama_model", "url", "filename", "mmprojUrl", "mmprojFilename"),
        command<&ls::download_llama_mmproj>("download_llama_mmproj", "modelPath", "mmprojUrl"),
        command<&ls::llama_cuda_status>("llama_cuda_status"),
        command<&ls::download_llama_cuda_backend>("download_llama_cuda_backend", "tag"),
        command<&ls::remove_llama_cuda_backend>("remove_llama_cuda_backend"),
        command<&ls::start_sd_server>("start_sd_server", "modelPath", "modelKind", "vaePath", "clipLPath", "clipGPath",
                                      "t5xxlPath", "llmPath", "uncondDiffusionPath", "host", "port", "steps",
                                      "cfgScale", "samplingMethod", "negativePrompt", "threads", "diffusionFa",
                                      "offloadToCpu", "backend", "extraArgs"),
        command<&ls::stop_sd_server>("stop_sd_server"),
        command<&ls::sd_server_status>("sd_server_status"),
        command<&ls::read_sd_server_log>("read_sd_server_log"),
        command<&ls::get_sd_backend_info>("get_sd_backend_info"),
        command<&ls::get_sd_config>("get_sd_config"),
        command<&ls::save_sd_config>("save_sd_config", "config"),
        command<&ls::get_sd_models_dir>("get_sd_models_dir"),
        command<&ls::get_sd_models_dir_info>("get_sd_models_dir_info"),
        command<&ls::set_sd_models_dir>("set_sd_models_dir", "path"),
        command<&ls::list_sd_models>("list_sd_models"),
        command<&ls::delete_sd_model>("delete_sd_model", "filename"),
        command<&ls::get_sd_catalog>("get_sd_catalog"),
        command<&ls::download_sd_model>("download_sd_model", "url", "filename", "components"),
        command<&ls::cancel_sd_download>("cancel_sd_download", "filename"),
        command<&ls::get_system_ram_gb>("get_system_ram_gb"),
        command<&ls::sd_cuda_status>("sd_cuda_status"),
        command<&ls::download_sd_cuda_backend>("download_sd_cuda_backend", "tag"),
        command<&ls::remove_sd_cuda_backend>("remove_sd_cuda_backend"),
    };
}

}  // namespace app
