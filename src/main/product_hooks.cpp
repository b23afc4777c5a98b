// The owner hooks of this build.
#include "main/product_hooks.h"

#include "handlers/assets/asset_folder_index.h"
#include "handlers/exams/exam_sync.h"
#include "handlers/first_run/initial_setup.h"
#include "handlers/local_servers/llama_server.h"
#include "handlers/local_servers/model_folders.h"
#include "handlers/local_servers/sd_server.h"
#include "handlers/mcp/mcp_commands.h"
#include "handlers/proctoring/recording_engine.h"
#include "handlers/screens/screens.h"
#include "handlers/speech/stt_transcribe.h"
#include "handlers/speech/tts_state.h"
#include "handlers/update/housekeeping.h"
#include "handlers/video_export/alpha_video.h"

namespace app {

OwnerHooks product_owner_hooks() {
    OwnerHooks hooks;
    hooks.stop_llama_server = handlers::local_servers::stop_llama_server_body;
    hooks.stop_sd_server = handlers::local_servers::stop_sd_server_body;
    hooks.stop_tts_server = handlers::speech::stop_tts_server_body;
    hooks.tidy_model_folders = [](platform::AppHandle app) {
        if (auto data_dir = app.data_dir()) handlers::local_servers::reconcile_model_folders(*data_dir);
    };
    hooks.index_bundle_folder = handlers::assets::index_bundle_folder;
    hooks.mcp_enabled = handlers::mcp::mcp_enabled;
    hooks.start_mcp_server = handlers::mcp::start_mcp_server_at_startup;
    hooks.run_initial_setup = [](platform::AppHandle app, const std::filesystem::path& resources) -> core::Result<void> {
        auto ran = handlers::first_run::run_initial_setup(app, resources);
        if (!ran) return std::unexpected(ran.error());
        return {};
    };
    hooks.set_adaptive_window_size = handlers::screens::set_adaptive_window_size;
    hooks.stop_video_renders = handlers::video_export::stop_video_renders;
    hooks.stop_transcriptions = handlers::speech::stop_transcriptions;
    hooks.stop_recorders = handlers::proctoring::stop_recorders_on_exit;
    hooks.start_background_sync = handlers::exams::start_background_sync;
    hooks.migrate_old_app_data = handlers::update::migrate_old_app_data_body;
    hooks.cleanup_old_updates = handlers::update::cleanup_old_updates_body;
    return hooks;
}

std::chrono::milliseconds product_background_sync_delay() {
    return handlers::exams::ExamSyncSettings::from_environment().first_delay;
}

}  // namespace app
