// What start-up and quitting need of subsystems that are built later: the local model servers,
// speech, the MCP server, the updater, exam sync, first-run setup and screen sizing. An empty
// member means its owner is not built yet: the caller then logs that the step was skipped. Each
// owner fills in its member where the app is wired together (app_main.cpp); the value is handed to
// setup, which registers it as a managed state for the menu and quit_app (tests hand in fakes).
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/result.h"
#include "platform/shell.h"

namespace app {

struct OwnerHooks {
    // Quitting: each stops its server to completion and never fails.
    std::function<void()> stop_llama_server;
    std::function<void()> stop_sd_server;
    std::function<void()> stop_tts_server;
    // Quitting: stops the process groups of the video renderers that run now; never fails.
    std::function<void(platform::AppHandle)> stop_video_renders;
    // Quitting: kills the speech-to-text children that run now; never fails.
    std::function<void()> stop_transcriptions;
    // Quitting: stops every proctored recording's recorder (each asked to finish its segment, all
    // waited for together); never fails.
    std::function<void()> stop_recorders;

    // Setup: moves model files into the image and LLM model folders.
    std::function<void(platform::AppHandle)> tidy_model_folders;
    // Setup: whether the MCP server is enabled, and starting it (on a task of its own).
    std::function<bool()> mcp_enabled;
    std::function<void(platform::AppHandle)> start_mcp_server;

    // Start-up tasks; each answers its summary or error text.
    std::function<core::Result<std::string>(platform::AppHandle)> migrate_old_app_data;
    std::function<core::Result<std::string>(platform::AppHandle)> cleanup_old_updates;
    std::function<core::Result<std::string>(platform::AppHandle)> start_background_sync;

    // The first-run setup (assets archive, models, tutorials) into the assets folder.
    std::function<core::Result<void>(platform::AppHandle, const std::filesystem::path&)> run_initial_setup;
    // Projects: records an unpacked asset bundle's files in the image library (after upload_bundle);
    // its outcome is not examined. Empty: the bundle is unpacked but not indexed.
    std::function<void(const std::string& folder, platform::AppHandle)> index_bundle_folder;
    // Sizes the main window for the screen it is on.
    std::function<core::Result<void>(platform::AppHandle)> set_adaptive_window_size;
};

}  // namespace app
