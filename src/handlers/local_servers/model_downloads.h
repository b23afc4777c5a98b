// Model downloads into the two model folders, and the image-model catalogue.
//
// Every file is fetched through a partial file beside it under a process-wide lock of its path: a
// second download that needs the same file (two image models sharing a VAE) waits, then finds it
// present and skips it. Downloads have connect and stall limits (server_configs.h).
//
// Commands (arguments; answer; errors at once; errors later come in the last progress record):
//   download_llama_model (url, filename, mmprojUrl?, mmprojFilename?); the destination. Errors:
//     "invalid model filename", "model is already downloading". Records "llama_download_progress".
//     Later: the client's text, "HTTP <status>", "projector: <why>", "projector HTTP <status>".
//   download_llama_mmproj (modelPath, mmprojUrl); the projector path. Errors: "model has no parent
//     directory", "invalid model path", "projector is already downloading".
//   download_sd_model (url, filename, components); the destination. Errors: "invalid model
//     filename", "invalid component filename: <file>", "model is already downloading". Records
//     "sd_download_progress"; later "<file>: <why>", "<file>: HTTP <status>", "cancelled".
//   cancel_sd_download (filename); null.
//   get_sd_catalog (); the image models; rows 4 and 5 only when the server's `.sd-tag` allows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/shell.h"

namespace handlers::local_servers {

struct SdComponentSpec {
    std::string role;
    std::string file;
    std::string url;
    // {role, file, url}, all texts.
    static core::Result<SdComponentSpec> from_json(const core::Json& json);
};

core::Result<std::string> download_llama_model(std::string url, std::string filename,
                                               std::optional<std::string> mmprojUrl,
                                               std::optional<std::string> mmprojFilename, platform::AppHandle app);
core::Result<std::string> download_llama_mmproj(std::string modelPath, std::string mmprojUrl, platform::AppHandle app);
core::Result<std::string> download_sd_model(std::string url, std::string filename,
                                            std::vector<SdComponentSpec> components, platform::AppHandle app);
void cancel_sd_download(std::string filename);

// The number after "master-" of the first `.sd-tag` readable in the server folders, if any.
std::optional<unsigned> sd_build_number(const std::vector<std::filesystem::path>& folders);
core::Json get_sd_catalog(platform::AppHandle app);

}  // namespace handlers::local_servers
