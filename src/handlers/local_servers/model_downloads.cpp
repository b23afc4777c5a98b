#include "handlers/local_servers/model_downloads.h"

#include <charconv>
#include <mutex>

#include "core/private_files.h"
#include "core/text.h"
#include "core/whole_file.h"
#include "handlers/local_servers/model_folders.h"
#include "handlers/local_servers/server_configs.h"
#include "handlers/local_servers/server_process.h"
#include "handlers/model_hub/hub_addresses.h"
#include "net/http_client.h"

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace handlers::local_servers {

core::Json llm_record(const std::string& filename, std::uint64_t downloaded, std::uint64_t total, bool done,
                      std::optional<std::string> error, std::optional<std::string> path) {
    core::Json record = core::Json::object();
    record["filename"] = filename;
    record["downloaded"] = downloaded;
    record["total"] = total;
    record["percentage"] = total == 0 ? 0.0F : static_cast<float>(static_cast<double>(downloaded) / total * 100.0);
    record["done"] = done;
    record["error"] = error ? core::Json(*error) : core::Json();
    record["path"] = path ? core::Json(*path) : core::Json();
    return record;
}

std::expected<Fetched, FetchError> fetch_file(const std::string& url, const fs::path& destination,
                                              const fs::path& part, const core::CancelToken& cancel,
                                              const std::function<bool(std::uint64_t, std::uint64_t)>& progress,
                                              const std::string& prefix, const std::string& status_prefix) {
    std::lock_guard lock(core::lock_for_path(destination));
    std::error_code error;
    if (fs::exists(destination, error)) return Fetched::present;
    const LocalServerSettings settings = LocalServerSettings::from_environment();
    net::Request request;
    request.url = url;
    request.follow_redirects = true;
    request.timeouts.connect = settings.download_connect_timeout;
    request.timeouts.low_speed_time = settings.download_stall_limit;
    request.cancel = cancel;
    net::DownloadOptions options;
    options.destination = destination;
    options.part_path = part;
    options.on_progress = progress;
    auto result = net::download(request, options);
    if (result) return Fetched::done;
    if (result.error().kind == net::FailureKind::cancelled) return std::unexpected(FetchError{"cancelled", true});
    if (result.error().kind == net::FailureKind::status) {
        return std::unexpected(FetchError{status_prefix + result.error().cause});
    }
    return std::unexpected(FetchError{prefix + result.error().cause});
}

std::function<bool(std::uint64_t, std::uint64_t)> every_step(std::function<void(std::uint64_t, std::uint64_t)> send) {
    auto last = std::make_shared<std::uint64_t>(0);
    return [last, send = std::move(send)](std::uint64_t downloaded, std::uint64_t total) {
        if (downloaded - *last >= kProgressStep) {
            *last = downloaded;
            send(downloaded, total);
        }
        return true;
    };
}

fs::path gguf_part(const fs::path& destination) {
    fs::path part = destination;
    part.replace_extension(".gguf.part");
    return part;
}

namespace {

bool has_separator(const std::string& name) {
    return name.find('/') != std::string::npos || name.find('\\') != std::string::npos;
}

core::Json sd_record(const std::string& filename, const std::string& current, unsigned index, unsigned count,
                     std::uint64_t downloaded, std::uint64_t total, bool done, std::optional<std::string> error,
                     std::optional<std::string> path) {
    core::Json record = core::Json::object();
    record["filename"] = filename;
    record["current_file"] = current;
    record["file_index"] = index;
    record["file_count"] = count;
    const core::Json rest = llm_record(filename, downloaded, total, done, std::move(error), std::move(path));
    for (const char* key : {"downloaded", "total", "percentage", "done", "error", "path"}) record[key] = rest[key];
    return record;
}

struct SdJob {
    std::string url;
    std::string file;
};

struct SdRow {
    const char* name;
    const char* size;
    const char* desc;
    const char* kind;
    const char* repo;
    const char* file;
    std::vector<std::tuple<const char*, const char*, const char*, const char*>> components;  // role, file, repo, remote
};

const std::vector<SdRow>& sd_rows() {
    static const char* kVaeRepo = "dozezaviv/flux2-small-decoder";
    static const char* kVaeRemote = "full_encoder_small_decoder.safetensors";
    static const char* kVaeFile = "flux2-full_encoder_small_decoder.safetensors";
    static const std::vector<SdRow> rows{
        {"Bonsai Image 4B (1-bit)", "~2.6 GB",
         "Recommended. FLUX.2-Klein, 1-bit compressed. Great quality, smallest size. 6 steps. Runs on laptop.",
         "flux2", "dozezaviv/bonsai-image-4b-gguf", "bonsai_image_4b-mod_q8_0-q1_0.gguf",
         {{"vae", kVaeFile, kVaeRepo, kVaeRemote},
          {"llm", "Qwen3-4B-UD-IQ3_XXS.gguf", "unsloth/Qwen3-4B-GGUF", "Qwen3-4B-UD-IQ3_XXS.gguf"}}},
        {"Stable Diffusion 2.1", "2.3 GB", "Classic SD2.1, 768×768. ~25 steps. Lightweight, runs on a laptop.",
         "single", "gpustack/stable-diffusion-v2-1-GGUF", "stable-diffusion-v2-1-Q8_0.gguf", {}},
        {"FLUX.1-schnell (Q4)", "~10 GB", "State-of-the-art quality. 4 steps. GPU strongly recommended.", "flux",
         "second-state/FLUX.1-schnell-GGUF", "flux1-schnell-q4_0.gguf",
         {{"vae", "ae.safetensors", "second-state/FLUX.1-schnell-GGUF", "ae.safetensors"},
          {"clip_l", "clip_l.safetensors", "second-state/FLUX.1-schnell-GGUF", "clip_l.safetensors"},
          {"t5xxl", "t5-v1_1-xxl-encoder-Q4_K_M.gguf", "second-state/FLUX.1-schnell-GGUF",
           "t5-v1_1-xxl-encoder-Q4_K_M.gguf"}}},
        {"Ideogram 4 (Q4)", "~17 GB",
         "Best-in-class text & typography in images. 1024×1024. GPU + 24 GB RAM recommended; runs on CPU too "
         "(slow, ~30 s a step).",
         "ideogram4", "dozezaviv/ideogram4-GGUF", "ideogram4-Q4_0.gguf",
         {{"uncond", "ideogram4_uncond-Q4_0.gguf", "dozezaviv/ideogram4-GGUF", "ideogram4_uncond-Q4_0.gguf"},
          {"vae", kVaeFile, kVaeRepo, kVaeRemote},
          {"llm", "Qwen3-VL-8B-Instruct-Q4_K_M.gguf", "unsloth/Qwen3-VL-8B-Instruct-GGUF",
           "Qwen3-VL-8B-Instruct-Q4_K_M.gguf"}}},
        {"Ideogram 4 Light (Q4/Q2)", "~13 GB",
         "Same crisp in-image text, slimmer files. 1024×1024. Fits 16 GB RAM machines; works on CPU or GPU.",
         "ideogram4", "dozezaviv/ideogram4-light-GGUF", "ideogram4-iQ4_NL.gguf",
         {{"uncond", "ideogram4_unconditional-Q2_K.gguf", "dozezaviv/ideogram4-light-GGUF",
           "ideogram4_unconditional-Q2_K.gguf"},
          {"vae", kVaeFile, kVaeRepo, kVaeRemote},
          {"llm", "Qwen3-VL-8B-Instruct-UD-IQ3_XXS.gguf", "unsloth/Qwen3-VL-8B-Instruct-GGUF",
           "Qwen3-VL-8B-Instruct-UD-IQ3_XXS.gguf"}}},
    };
    return rows;
}

}  // namespace

core::Result<SdComponentSpec> SdComponentSpec::from_json(const core::Json& json) {
    if (!json.is_object()) return std::unexpected("invalid type: expected a component object");
    SdComponentSpec spec;
    for (auto [key, member] : {std::pair{"role", &spec.role}, std::pair{"file", &spec.file}, std::pair{"url", &spec.url}}) {
        const auto found = json.find(key);
        if (found == json.end()) return std::unexpected(std::string("missing field `") + key + "`");
        if (!found->is_string()) return std::unexpected(std::string("invalid type for `") + key + "`: expected a string");
        *member = found->get<std::string>();
    }
    return spec;
}

core::Result<std::string> download_llama_model(std::string url, std::string filename,
                                               std::optional<std::string> mmprojUrl,
                                               std::optional<std::string> /*mmprojFilename*/, platform::AppHandle app) {
    if (!filename.ends_with(".gguf") || has_separator(filename)) return std::unexpected("invalid model filename");
    auto data_dir = app.data_dir();
    if (!data_dir) return std::unexpected("Failed to get app data directory");
    auto folder = models_dir(*data_dir, ModelSide::Llm);
    if (!folder) return std::unexpected(folder.error());
    const fs::path destination = *folder / filename;
    const std::string projector_name = mmproj_file_name(filename);
    const fs::path projector = *folder / projector_name;
    std::error_code error;
    if (fs::exists(destination, error) && (!mmprojUrl || fs::exists(projector, error))) {
        app.shell().emit("llama_download_progress", llm_record(filename, 1, 1, true, std::nullopt, destination.string()));
        return destination.string();
    }
    if (!llama_server_state().add_download(filename)) return std::unexpected("model is already downloading");
    const bool holds_projector = mmprojUrl && llama_server_state().add_download(projector_name);
    app.runtime().spawn_detached([=]() {
        ServerSlot& slot = llama_server_state();
        const auto send = [&](const core::Json& record) { app.shell().emit("llama_download_progress", record); };
        const auto fail = [&](const std::string& text) { send(llm_record(filename, 0, 0, true, text, std::nullopt)); };
        const auto finish = [&]() {
            slot.remove_download(filename);
            if (holds_projector) slot.remove_download(projector_name);
        };
        auto model = fetch_file(url, destination, gguf_part(destination), core::CancelToken(),
                                every_step([&](std::uint64_t downloaded, std::uint64_t total) {
                                    send(llm_record(filename, downloaded, total, false, std::nullopt, std::nullopt));
                                }),
                                "", "HTTP ");
        if (!model) {
            fail(model.error().text);
            finish();
            return;
        }
        std::error_code missing;
        if (mmprojUrl && !fs::exists(projector, missing)) {
            send(llm_record(filename, 99, 100, false, std::nullopt, std::nullopt));
            auto fetched = fetch_file(*mmprojUrl, projector, gguf_part(projector), core::CancelToken(), {},
                                      "projector: ", "projector HTTP ");
            if (!fetched) {
                fail(fetched.error().text);
                finish();
                return;
            }
        }
        send(llm_record(filename, 1, 1, true, std::nullopt, destination.string()));
        finish();
    });
    return destination.string();
}

core::Result<std::string> download_llama_mmproj(std::string modelPath, std::string mmprojUrl, platform::AppHandle app) {
    const fs::path model(modelPath);
    if (!model.has_parent_path()) return std::unexpected("model has no parent directory");
    if (!model.has_filename()) return std::unexpected("invalid model path");
    const std::string projector_name = mmproj_file_name(model.filename().string());
    const fs::path projector = model.parent_path() / projector_name;
    std::error_code error;
    if (fs::exists(projector, error)) {
        app.shell().emit("llama_download_progress",
                         llm_record(projector_name, 1, 1, true, std::nullopt, projector.string()));
        return projector.string();
    }
    if (!llama_server_state().add_download(projector_name)) {
        return std::unexpected("projector is already downloading");
    }
    app.runtime().spawn_detached([=]() {
        ServerSlot& slot = llama_server_state();
        const auto send = [&](const core::Json& record) { app.shell().emit("llama_download_progress", record); };
        auto fetched = fetch_file(mmprojUrl, projector, gguf_part(projector), core::CancelToken(),
                                  every_step([&](std::uint64_t downloaded, std::uint64_t total) {
                                      send(llm_record(projector_name, downloaded, total, false, std::nullopt,
                                                      std::nullopt));
                                  }),
                                  "projector: ", "projector HTTP ");
        if (fetched) {
            send(llm_record(projector_name, 1, 1, true, std::nullopt, projector.string()));
        } else {
            send(llm_record(projector_name, 0, 0, true, fetched.error().text, std::nullopt));
        }
        slot.remove_download(projector_name);
    });
    return projector.string();
}

core::Result<std::string> download_sd_model(std::string url, std::string filename,
                                            std::vector<SdComponentSpec> components, platform::AppHandle app) {
    if (!is_sd_model_file(filename) || has_separator(filename)) return std::unexpected("invalid model filename");
    for (const SdComponentSpec& component : components) {
        if (!is_sd_model_file(component.file) || has_separator(component.file)) {
            return std::unexpected("invalid component filename: " + component.file);
        }
    }
    auto data_dir = app.data_dir();
    if (!data_dir) return std::unexpected("Failed to get app data directory");
    auto folder = models_dir(*data_dir, ModelSide::Image);
    if (!folder) return std::unexpected(folder.error());
    std::vector<SdJob> jobs{{url, filename}};
    for (const SdComponentSpec& component : components) jobs.push_back({component.url, component.file});
    const fs::path destination = *folder / filename;
    const auto count = static_cast<unsigned>(jobs.size());
    std::error_code error;
    if (std::ranges::all_of(jobs, [&](const SdJob& job) { return fs::exists(*folder / job.file, error); })) {
        app.shell().emit("sd_download_progress",
                         sd_record(filename, filename, 0, count, 1, 1, true, std::nullopt, destination.string()));
        return destination.string();
    }
    ServerSlot& flights = sd_server_state();
    if (!flights.add_download(filename)) return std::unexpected("model is already downloading");
    flights.clear_cancel(filename);
    core::CancelToken cancel;
    flights.set_cancel_token(filename, cancel);
    const fs::path models = *folder;
    app.runtime().spawn_detached([=]() {
        ServerSlot& slot = sd_server_state();
        const auto send = [&](const core::Json& record) { app.shell().emit("sd_download_progress", record); };
        const auto fail = [&](const std::string& text) {
            send(sd_record(filename, filename, 0, count, 0, 0, true, text, std::nullopt));
        };
        for (unsigned index = 0; index < count; ++index) {
            const SdJob& job = jobs[index];
            const fs::path target = models / job.file;
            fs::path part = target;
            part.replace_extension(".part");
            auto fetched = fetch_file(job.url, target, part, cancel,
                                      every_step([&](std::uint64_t downloaded, std::uint64_t total) {
                                          send(sd_record(filename, job.file, index, count, downloaded, total, false,
                                                         std::nullopt, std::nullopt));
                                      }),
                                      job.file + ": ", job.file + ": HTTP ");
            if (!fetched) {
                if (fetched.error().cancelled || slot.cancel_requested(filename)) {
                    std::error_code ignored;
                    fs::remove(part, ignored);
                    slot.clear_cancel(filename);
                    fail("cancelled");
                } else {
                    fail(fetched.error().text);
                }
                slot.remove_download(filename);
                return;
            }
        }
        send(sd_record(filename, filename, count - 1, count, 1, 1, true, std::nullopt, destination.string()));
        slot.remove_download(filename);
    });
    return destination.string();
}

void cancel_sd_download(std::string filename) { sd_server_state().request_cancel(filename); }

std::optional<unsigned> sd_build_number(const std::vector<fs::path>& folders) {
    for (const fs::path& folder : folders) {
        auto text = core::read_text_file(folder / ".sd-tag");
        if (!text) continue;
        std::string_view tag = core::trim_white_space(*text);
        if (!tag.starts_with("master-")) continue;
        tag.remove_prefix(7);
        unsigned number = 0;
        auto [end, error] = std::from_chars(tag.data(), tag.data() + tag.size(), number);
        if (error != std::errc() || end == tag.data()) continue;
        return number;
    }
    return std::nullopt;
}

core::Json get_sd_catalog(platform::AppHandle app) {
    const auto data_dir = app.data_dir();
    const auto number =
        sd_build_number(server_dir_candidates(data_dir ? std::optional<fs::path>(*data_dir) : std::nullopt, "server-sd"));
    const bool newer = !number || *number > 675;
    const std::string base = model_hub::HubSettings::from_environment().base_url;
    core::Json list = core::Json::array();
    for (std::size_t row_index = 0; row_index < sd_rows().size(); ++row_index) {
        if (row_index >= 3 && !newer) break;
        const SdRow& row = sd_rows()[row_index];
        core::Json entry = core::Json::object();
        entry["name"] = row.name;
        entry["size"] = row.size;
        entry["desc"] = row.desc;
        entry["kind"] = row.kind;
        entry["file"] = row.file;
        entry["url"] = model_hub::hub_file_url(base, row.repo, row.file, true);
        core::Json components = core::Json::array();
        for (const auto& [role, file, repo, remote] : row.components) {
            components.push_back(core::Json{{"role", role}, {"file", file},
                                            {"url", model_hub::hub_file_url(base, repo, remote, true)}});
        }
        entry["components"] = std::move(components);
        if (row_index == 0) entry["recommended"] = true;
        list.push_back(std::move(entry));
    }
    return list;
}

}  // namespace handlers::local_servers
