// The product's command table: one line per command whose body exists, in registration order
// (the order of command_list.inc), binding its name and keys to its function; the owner and kind
// come from command_list.inc. A command of the list that is not here answers
// "command {name} not found" until its owner adds its line at its position.
#include "main/command_binder.h"
#include "handlers/ads/ads_commands.h"
#include "handlers/api/account_services.h"
#include "handlers/api/ip_location.h"
#include "handlers/api/secure_api.h"
#include "handlers/api/sso_signin.h"
#include "handlers/api/system_config.h"
#include "handlers/assets/asset_library.h"
#include "handlers/assets/bucketlist_add.h"
#include "handlers/casting/tv_cast.h"
#include "handlers/components/bucket_lists.h"
#include "handlers/components/elements.h"
#include "handlers/components/field_updates.h"
#include "handlers/components/generated_images.h"
#include "handlers/components/open_projects.h"
#include "handlers/components/profiles.h"
#include "handlers/components/project_loading.h"
#include "handlers/components/projects.h"
#include "handlers/components/templates.h"
#include "handlers/core_collection/core_collection.h"
#include "handlers/documents/pdf_attachments.h"
#include "handlers/documents/pdf_documents.h"
#include "handlers/export/bundle_export.h"
#include "handlers/export/open_file.h"
#include "handlers/export/project_export.h"
#include "handlers/export/saved_exports.h"
#include "handlers/export/template_export.h"
#include "handlers/feedback/feedback_commands.h"
#include "handlers/file_index/file_index.h"
#include "handlers/gridpilot/gridpilot_sidecar.h"
#include "handlers/image_tree/folder_scan.h"
#include "handlers/image_tree/image_import.h"
#include "handlers/image_tree/image_tree.h"
#include "handlers/image_tree/model_files.h"
#include "handlers/import/bundle_imports.h"
#include "handlers/import/element_import.h"
#include "handlers/import/plain_unzip.h"
#include "handlers/import/project_asset_paths.h"
#include "handlers/import/project_import.h"
#include "handlers/kill_server/kill_server.h"
#include "handlers/language/user_language.h"
#include "handlers/media/media.h"
#include "handlers/media_library/media_library.h"
#include "handlers/notifications/notification_poll.h"
#include "handlers/notifications/notifications.h"
#include "handlers/notifications/reminder_tasks.h"
#include "handlers/notifications/task_notifications.h"
#include "handlers/office/office_windows.h"
#include "handlers/organizer/organizer_tasks.h"
#include "handlers/screens/maximize.h"
#include "handlers/screens/screens.h"
#include "handlers/screens/window_commands.h"
#include "handlers/temp_files/temp_files.h"
#include "handlers/upload_server/upload_server.h"
#include "main/account_commands.h"
#include "main/app_menu.h"
#include "main/dispatcher.h"
#include "main/open_commands.h"
#include "main/shell_data_commands.h"
#include "main/splash.h"
#include "main/temp_files.h"
#include "main/window_instances.h"
#include "secure_store/account_key.h"
#include "secure_store/local_state.h"

namespace app {

namespace api = handlers::api;
namespace assets = handlers::assets;
namespace components = handlers::components;
namespace core_collection = handlers::core_collection;
namespace documents = handlers::documents;
namespace exporter = handlers::exporter;
namespace image_tree = handlers::image_tree;
namespace media_library = handlers::media_library;
namespace screens = handlers::screens;
namespace upload_server = handlers::upload_server;

std::vector<CommandEntry> product_commands() {
    namespace media = handlers::media;
    namespace notifications = handlers::notifications;
    return {
        command<&exporter::export_template>("export", "jsonData", "images", "path", "dataType"),
        command<&components::create_bucket_list>("create_bucket_list", "name"),
        command<&components::list_bucket_lists>("list_bucket_lists"),
        command<&components::delete_bucket_list_by_id>("delete_bucket_list_by_id", "bucketListId"),
        command<&components::update_bucket_list>("update_bucket_list", "id", "fields"),
        command<&components::create_template>("create_template", "name", "thumbnail", "sheet"),
        command<&components::update_page_fields>("update_page_fields", "pageId", "updates", "pageNo"),
        command<&components::create_element>("create_element", "name", "thumbnail"),
        command<&components::get_components_by_ids>("get_components_by_ids", "ids"),
        command<&handlers::import::import_element>("import_element", "filePath"),
        command<&components::get_templates>("get_templates"),
        command<&components::delete_template_models>("delete_template_models", "templateId"),
        command<&components::project_from_template>("project_from_template", "templateId", "sheet", "thumbnail"),
        command<&components::update_template>("update_template", "id", "fields"),
        command<&components::get_template_by_id>("get_template_by_id", "ids"),
        command<&assets::list_assests_with_pagination>("list_assests_with_pagination", "assetType", "subTypes", "extension", "isSystem", "downloaded", "name", "isFolder", "parentId", "previewPath", "page", "usePagination", "limit"),
        command<&components::save_component>("componennts", "pageId", "component"),
        command<&assets::list_assets>("list_assets", "assetType", "extension", "isSystem", "downloaded", "name"),
        command<&components::delete_component>("delete_component", "componentId"),
        command<&components::add_glm_to_bucketlist>("add_glm_to_bucketlist", "glmid", "thumbnail"),
        command<&components::create_project>("projects", "sheet", "orientation", "name", "projectId", "officeKind", "officePath"),
        command<&components::get_projects>("get_projects", "name", "sortOrder", "page", "limit"),
        command<&components::delete_projects>("delete_projects", "projectId"),
        command<&components::delete_all_projects>("delete_all_projects"),
        command<&components::get_project_by_id>("get_project_by_id", "ids"),
        command<&components::update_project>("update_project", "id", "fields"),
        command<&handlers::import::file_unzip_to_app_data>("file_unzip_to_app_data", "zipFilePath"),
        command<&components::create_page>("create_page", "parentId"),
        command<&components::list_elements>("list_elements"),
        command<&components::create_open_project>("create_open_project", "projectId", "name"),
        command<&components::list_open_projects>("list_open_projects"),
        command<&components::delete_open_project_by_id>("delete_open_project_by_id", "openProjectId"),
        command<&components::delete_open_project_by_project_id>("delete_open_project_by_project_id", "projectId"),
        command<&components::update_open_project>("update_open_project", "id", "fields"),
        command<&image_tree::get_model_path>("get_model_path", "name"),
        command<&components::update_component_field>("update_component_field", "componentId", "updates"),
        command<&components::list_llm_chats>("list_llm_chats"),
        command<&components::create_user>("create_user", "name", "pin", "gender", "profile", "isAdmin"),
        command<&components::list_users>("list_users"),
        command<&components::login_user>("login_user", "pin", "id"),
        command<&components::generate_image>("generate_image", "id", "question", "jsonData"),
        command<&components::save_ai_generated_image>("save_ai_generated_image", "url", "prompt"),
        command<&components::list_generated_images>("list_generated_images"),
        command<&components::list_grid>("list_grid"),
        command<&components::update_grid>("update_grid", "gridId", "updates"),
        command<&exporter::export_custom>("export_custom", "data", "images", "name"),
        command<&handlers::exporter::export_csv_with_dialog>("export_csv_with_dialog", "csvContent", "defaultFilename"),
        command<&handlers::exporter::export_csv_to_downloads>("export_csv_to_downloads", "csvContent", "filename"),
        command<&handlers::exporter::save_binary_file_with_dialog>("save_binary_file_with_dialog", "bytes",
                                                                  "defaultFilename", "filterName", "filterExt"),
        command<&handlers::import::import_custom_vrq>("import_custom_vrq", "filePath"),
        command<&image_tree::get_json_from_folder_main>("get_json_from_folder_main", "filePath"),
        command<&image_tree::save_images_from_json_main>("save_images_from_json_main", "data"),
        command<&image_tree::list_images>("list_images"),
        command<&components::update_image_field>("update_image_field", "id", "fields"),
        command<&image_tree::images_copy_to_asset_folder>("images_copy_to_asset_folder", "images"),
        command<&create_new_instance>("create_new_instance"),
        command<&assets::add_to_bucketlist>("add_to_bucketlist", "path"),
        command<&api::get_app_location>("get_app_location"),
        command<&get_system_config>("get_system_config"),
        command<&api::get_system_config_api>("get_system_config_api"),
        command<&components::get_logged_in_user>("get_logged_in_user"),
        command<&api::get_user_grids>("get_user_grids"),
        command<&assets::remove_asset>("remove_asset", "id"),
        command<&image_tree::insert_image>("insert_image", "filePath"),
        command<&image_tree::delete_image>("delete_image", "imageId"),
        command<&documents::save_pdf_page_image>("save_pdf_page_image", "imageData", "pdfName", "pageNumber", "folderId"),
        command<&documents::create_pdf_folder>("create_pdf_folder", "pdfName"),
        command<&documents::cleanup_pdf_entries>("cleanup_pdf_entries"),
        command<&documents::save_original_pdf>("save_original_pdf", "pdfData", "pdfName"),
        command<&documents::sync_pdf_folders_from_filesystem>("sync_pdf_folders_from_filesystem"),
        command<&documents::prepare_pdf_attachment>("prepare_pdf_attachment", "pdfPath", "thresholdMb"),
        command<&documents::extract_pdf_text_attachment>("extract_pdf_text_attachment", "pdfPath"),
        command<&secure_store::get_setup_complete_state>("get_setup_complete_state"),
        command<&handlers::exporter::open_file>("open_file", "path"),
        command<&open_duzivecode_app>("open_duzivecode_app"),
        command<&open_duzivefilm_app>("open_duzivefilm_app"),
        command<&handlers::import::handle_vrq_file_open>("handle_vrq_file_open", "filePath"),
        command<&assets::ensure_essential_assets>("ensure_essential_assets"),
        command<&handlers::import::fix_project_asset_paths>("fix_project_asset_paths", "projectId"),
        command<&handlers::import::copy_import_assets_to_project>("copy_import_assets_to_project", "importProjectId", "dbProjectId"),
        command<&handlers::import::copy_project_assets_to_user_images>("copy_project_assets_to_user_images", "projectId"),
        command<&handlers::notifications::check_notifications>("check_notifications", "licenseKey", "userType", "lastCheck"),
        command<&notifications::send_notification>("send_notification", "title", "body", "sound"),
        command<&upload_server::start_upload_server>("start_upload_server"),
        command<&image_tree::save_model_file>("save_model_file", "fileName", "fileData"),
        command<&handlers::casting::scan_tv_devices>("scan_tv_devices"),
        command<&assets::get_asset_path>("get_asset_path", "path"),
        command<&image_tree::read_model_file>("read_model_file", "path"),
        command<&media_library::initialize_podcast_directories>("initialize_podcast_directories"),
        command<&media_library::search_podcast_files>("search_podcast_files", "query"),
        command<&media_library::search_media_files>("search_media_files", "path", "query"),
        command<&core_collection::check_core_collection_exists>("check_core_collection_exists"),
        command<&image_tree::save_web_image>("save_web_image", "url"),
        command<&core_collection::download_core_collection>("download_core_collection"),
        command<&core_collection::cleanup_junk_files>("cleanup_junk_files"),
        command<&image_tree::read_image_as_data_url>("read_image_as_data_url", "filePath"),
        command<&handlers::casting::stream_to_tv>("stream_to_tv", "deviceId", "filePath", "title"),
        command<&image_tree::get_draco_decoder_path>("get_draco_decoder_path"),
        command<&screens::close_window>("close_window"),
        command<&quit_app>("quit_app"),
        command<&api::save_user_data>("save_user_data", "email", "fullname", "dob", "country",
                                      "phone"),
        command<&handlers::ads::fetch_ads>("fetch_ads"),
        command<&handlers::ads::test_ads_api_direct_command>("test_ads_api_direct"),
        command<&handlers::ads::track_ad_impression_command>("track_ad_impression", "adId", "visitRegisterUrl"),
        command<&api::check_internet_connection>("check_internet_connection"),
        command<&handlers::ads::get_cached_ads>("get_cached_ads"),
        command<&handlers::ads::download_and_cache_ads>("download_and_cache_ads"),
        command<&handlers::ads::get_local_ad_url>("get_local_ad_url", "localPath"),
        command<&handlers::ads::track_ad_impression_if_online_command>("track_ad_impression_if_online", "adId", "visitRegisterUrl"),
        command<&handlers::ads::cleanup_old_cache>("cleanup_old_cache", "daysOld"),
        command<&handlers::ads::background_sync_ads>("background_sync_ads"),
        command<&handlers::ads::force_refresh_ads>("force_refresh_ads"),
        command<&handlers::ads::get_ads_cache_info>("get_ads_cache_info"),
        command<&open_url>("open_url", "url"),
        command<&secure_store::get_selected_ai_model>("get_selected_ai_model"),
        command<&get_screen_time>("get_screen_time", "state", "windowState"),
        command<&handlers::screen_time::update_screen_time>("update_screen_time", "state"),
        command<&handlers::notifications::add_task>("add_task", "id", "description", "dueDate", "reminder", "state"),
        command<&handlers::notifications::remove_task>("remove_task", "id", "state"),
        command<&handlers::kill_server::kill_server>("kill_server"),
        command<&get_app_data_dir>("get_app_data_dir"),
        command<&upload_bundle>("upload_bundle", "bundlePath"),
        command<&handlers::file_index::initialize_file_index>("initialize_file_index"),
        command<&handlers::file_index::search_files>("search_files", "query", "currentPath"),
        command<&media::list_audio_files>("list_audio_files", "directory"),
        command<&image_tree::convert_avif_to_png>("convert_avif_to_png", "imagePath"),
        command<&handlers::exporter::export_as_vrq>("export_as_vrq", "data", "outputPath"),
        command<&handlers::import::import_vrq_file>("import_vrq_file", "filePath"),
        command<&handlers::import::import_vrq_as_template>("import_vrq_as_template", "filePath"),
        command<&notifications::show_notification>("show_notification", "title", "body"),
        command<&media::check_media_permissions>("check_media_permissions"),
        command<&media::request_media_permissions>("request_media_permissions"),
        command<&api::get_user_data>("get_user_data"),
        command<&handlers::temp_files::get_temp_file_path>("get_temp_file_path", "prefix", "extension"),
        command<&handlers::temp_files::write_temp_file>("write_temp_file", "path", "content"),
        command<&handlers::temp_files::cleanup_temp_files>("cleanup_temp_files"),
        command<&handlers::temp_files::read_temp_file>("read_temp_file", "path"),
        command<&handlers::temp_files::delete_temp_file>("delete_temp_file", "path"),
        command<&handlers::temp_files::combine_files>("combine_files", "sourcePaths", "targetPath"),
        command<&handlers::exporter::export_vrq_project>("export_vrq_project", "data", "outputPath"),
        command<&handlers::import::import_vrq_project>("import_vrq_project", "filePath"),
        command<&image_tree::import_file>("import_file", "filePath", "fileName"),
        command<&media_library::scan_media_directory>("scan_media_directory", "path", "fileType"),
        command<&media_library::get_media_file_path>("get_media_file_path", "mediaType", "filePath"),
        command<&image_tree::download_3d_model_from_url>("download_3d_model_from_url", "url", "filename"),
        command<&screens::maximize_window>("maximize_window"),
        command<&screens::minimize_window>("minimize_window"),
        command<&screens::test_window_controls>("test_window_controls"),
        command<&screens::set_window_to_optimal_screen_size>("set_window_to_optimal_screen_size"),
        command<&handlers::organizer::get_organizer_tasks>("get_organizer_tasks"),
        command<&handlers::organizer::save_organizer_tasks>("save_organizer_tasks", "tasks"),
        command<&handlers::notifications::schedule_task_notification>("schedule_task_notification", "taskId", "title", "description", "scheduledTime", "soundFile"),
        command<&handlers::notifications::cancel_task_notification>("cancel_task_notification", "notificationId"),
        command<&notifications::play_notification_sound>("play_notification_sound", "soundFile"),
        command<&api::open_velnor_signin_window>("open_velnor_signin_window", "language",
                                                 "theme"),
        command<&api::handle_sso_auth>("handle_sso_auth", "authData"),
        command<&api::check_sso_window_status>("check_sso_window_status"),
        command<&api::close_sso_window>("close_sso_window"),
        command<&screens::get_screen_size>("get_screen_size"),
        command<&screens::optimize_window_for_screen>("optimize_window_for_screen"),
        command<&screens::toggle_window_mode>("toggle_window_mode"),
        command<&screens::adjust_ui_scale>("adjust_ui_scale", "scaleFactor"),
        command<&screens::detect_screen_type>("detect_screen_type"),
        command<&screens::force_fullscreen_toggle>("force_fullscreen_toggle"),
        command<&screens::get_window_state>("get_window_state"),
        command<&screens::reset_window_to_default>("reset_window_to_default"),
        command<&handlers::feedback::start_feedback_recording>("start_feedback_recording", "sessionId"),
        command<&handlers::feedback::capture_feedback_screenshot>("capture_feedback_screenshot", "sessionId"),
        command<&handlers::feedback::capture_single_screenshot>("capture_single_screenshot"),
        command<&handlers::feedback::submit_feedback>("submit_feedback", "feedbackData"),
        command<&handlers::feedback::stop_feedback_recording>("stop_feedback_recording", "sessionId"),
        command<&handlers::feedback::get_feedback_session_info>("get_feedback_session_info", "sessionId"),
        command<&screens::force_show_main_window>("force_show_main_window"),
        command<&show_main_window_when_ready>("show_main_window_when_ready"),
        command<&screens::check_main_window_visible>("check_main_window_visible"),
        command<&show_main_window_from_taskbar>("show_main_window_from_taskbar"),
        command<&handlers::language::get_user_language>("get_user_language"),
        command<&handlers::language::set_user_language>("set_user_language", "language"),
        command<&image_tree::cleanup_invalid_filenames>("cleanup_invalid_filenames"),
        command<&api::secure_api_call>("secure_api_call", "request"),
        command<&api::get_user_profile_secure>("get_user_profile_secure", "licenseKey"),
        command<&secure_store::save_duzive_profile>("save_duzive_profile", "profileJson"),
        command<&secure_store::get_duzive_profile>("get_duzive_profile"),
        command<&api::get_openrouter_key_secure>("get_openrouter_key_secure", "licenseKey",
                                                 "userEmail", "deviceFingerprint", "appId"),
        command<&api::get_openrouter_usage_secure>("get_openrouter_usage_secure", "licenseKey",
                                                   "userEmail"),
        command<&api::validate_coupon_secure>("validate_coupon_secure", "licenseKey",
                                              "couponCode"),
        command<&api::redeem_coupon_secure>("redeem_coupon_secure", "licenseKey", "userEmail",
                                            "couponCode"),
        command<&api::check_credit_balance_secure>("check_credit_balance_secure", "licenseKey",
                                                   "userEmail"),
        command<&api::log_image_usage_secure>("log_image_usage_secure", "licenseKey",
                                              "userEmail", "usageData"),
        command<&api::get_guardians_secure>("get_guardians_secure", "licenseKey"),
        command<&api::get_guardians_by_student_secure>("get_guardians_by_student_secure",
                                                       "licenseKey", "studentId"),
        command<&api::add_guardian_secure>("add_guardian_secure", "licenseKey",
                                           "guardianData"),
        command<&api::update_guardian_secure>("update_guardian_secure", "licenseKey",
                                              "guardianId", "guardianData"),
        command<&api::delete_guardian_secure>("delete_guardian_secure", "licenseKey",
                                              "guardianId"),
        command<&get_secure_session_info>("get_secure_session_info"),
        command<&logout_secure_session>("logout_secure_session"),
        command<&check_session_validity>("check_session_validity"),
        command<&get_machine_id>("get_machine_id"),
        command<&migrate_to_secure_session>("migrate_to_secure_session"),
        command<&encrypt_json_file_command>("encrypt_json_file_command", "filename", "data"),
        command<&decrypt_json_file_command>("decrypt_json_file_command", "filename"),
        command<&delete_encrypted_file_command>("delete_encrypted_file_command", "filename"),
        command<&handlers::office::office_open_window>("office_open_window", "kind", "path", "label", "title"),
        command<&handlers::office::office_available_kinds>("office_available_kinds"),
        command<&handlers::gridpilot::office_gridpilot>("office_gridpilot", "state", "request"),
        command<&handlers::gridpilot::office_gridpilot_stop>("office_gridpilot_stop", "state"),
        command<&handlers::gridpilot::office_gridpilot_available>("office_gridpilot_available", "state"),
    };
}

}  // namespace app
