// The product's command table: one line per command whose body exists, in registration order
// (the order of command_list.inc), binding its name, owner, kind and keys to its function. A
// command of the list that is not here answers "command {name} not found" until its owner adds
// its line at its position.
#include "main/command_binder.h"
#include "handlers/assets/asset_library.h"
#include "handlers/components/bucket_lists.h"
#include "handlers/components/elements.h"
#include "handlers/components/field_updates.h"
#include "handlers/components/generated_images.h"
#include "handlers/components/open_projects.h"
#include "handlers/components/profiles.h"
#include "handlers/components/project_loading.h"
#include "handlers/components/projects.h"
#include "handlers/components/templates.h"
#include "main/account_commands.h"
#include "main/app_menu.h"
#include "main/dispatcher.h"
#include "main/splash.h"
#include "main/temp_files.h"
#include "secure_store/account_key.h"
#include "secure_store/local_state.h"

namespace app {

namespace assets = handlers::assets;
namespace components = handlers::components;

std::vector<CommandEntry> product_commands() {
    return {
        command<&components::create_bucket_list>("create_bucket_list", Owner::Projects, kSync, "name"),
        command<&components::list_bucket_lists>("list_bucket_lists", Owner::Projects, kSync),
        command<&components::delete_bucket_list_by_id>("delete_bucket_list_by_id", Owner::Projects, kSync, "bucketListId"),
        command<&components::update_bucket_list>("update_bucket_list", Owner::Projects, kSync, "id", "fields"),
        command<&components::create_template>("create_template", Owner::Projects, kSync, "name", "thumbnail", "sheet"),
        command<&components::update_page_fields>("update_page_fields", Owner::Projects, kSync, "pageId", "updates", "pageNo"),
        command<&components::create_element>("create_element", Owner::Projects, kSync, "name", "thumbnail"),
        command<&components::get_components_by_ids>("get_components_by_ids", Owner::Projects, kSync, "ids"),
        command<&components::get_templates>("get_templates", Owner::Projects, kSync),
        command<&components::delete_template_models>("delete_template_models", Owner::Projects, kSync, "templateId"),
        command<&components::project_from_template>("project_from_template", Owner::Projects, kSync, "templateId", "sheet", "thumbnail"),
        command<&components::update_template>("update_template", Owner::Projects, kSync, "id", "fields"),
        command<&components::get_template_by_id>("get_template_by_id", Owner::Projects, kSync, "ids"),
        command<&assets::list_assests_with_pagination>("list_assests_with_pagination", Owner::Projects, kSync, "assetType", "subTypes", "extension", "isSystem", "downloaded", "name", "isFolder", "parentId", "previewPath", "page", "usePagination", "limit"),
        command<&components::save_component>("componennts", Owner::Projects, kSync, "pageId", "component"),
        command<&assets::list_assets>("list_assets", Owner::Projects, kSync, "assetType", "extension", "isSystem", "downloaded", "name"),
        command<&components::delete_component>("delete_component", Owner::Projects, kSync, "componentId"),
        command<&components::add_glm_to_bucketlist>("add_glm_to_bucketlist", Owner::Projects, kSync, "glmid", "thumbnail"),
        command<&components::create_project>("projects", Owner::Projects, kSync, "sheet", "orientation", "name", "projectId", "officeKind", "officePath"),
        command<&components::get_projects>("get_projects", Owner::Projects, kSync, "name", "sortOrder", "page", "limit"),
        command<&components::delete_projects>("delete_projects", Owner::Projects, kSync, "projectId"),
        command<&components::delete_all_projects>("delete_all_projects", Owner::Projects, kSync),
        command<&components::get_project_by_id>("get_project_by_id", Owner::Projects, kAsync, "ids"),
        command<&components::update_project>("update_project", Owner::Projects, kSync, "id", "fields"),
        command<&components::create_page>("create_page", Owner::Projects, kSync, "parentId"),
        command<&components::list_elements>("list_elements", Owner::Projects, kSync),
        command<&components::create_open_project>("create_open_project", Owner::Projects, kSync, "projectId", "name"),
        command<&components::list_open_projects>("list_open_projects", Owner::Projects, kSync),
        command<&components::delete_open_project_by_id>("delete_open_project_by_id", Owner::Projects, kSync, "openProjectId"),
        command<&components::delete_open_project_by_project_id>("delete_open_project_by_project_id", Owner::Projects, kSync, "projectId"),
        command<&components::update_open_project>("update_open_project", Owner::Projects, kSync, "id", "fields"),
        command<&components::update_component_field>("update_component_field", Owner::Projects, kSync, "componentId", "updates"),
        command<&components::list_llm_chats>("list_llm_chats", Owner::Projects, kSync),
        command<&components::create_user>("create_user", Owner::Projects, kSync, "name", "pin", "gender", "profile", "isAdmin"),
        command<&components::list_users>("list_users", Owner::Projects, kSync),
        command<&components::login_user>("login_user", Owner::Projects, kSync, "pin", "id"),
        command<&components::generate_image>("generate_image", Owner::Chat, kSync, "id", "question", "jsonData"),
        command<&components::save_ai_generated_image>("save_ai_generated_image", Owner::Projects, kSync, "url", "prompt"),
        command<&components::list_generated_images>("list_generated_images", Owner::Projects, kSync),
        command<&components::list_grid>("list_grid", Owner::Projects, kSync),
        command<&components::update_grid>("update_grid", Owner::Projects, kSync, "gridId", "updates"),
        command<&components::update_image_field>("update_image_field", Owner::Projects, kSync, "id", "fields"),
        command<&get_system_config>("get_system_config", Owner::Account, kSync),
        command<&components::get_logged_in_user>("get_logged_in_user", Owner::Projects, kSync),
        command<&assets::remove_asset>("remove_asset", Owner::Projects, kSync, "id"),
        command<&secure_store::get_setup_complete_state>("get_setup_complete_state", Owner::Account, kSync),
        command<&assets::ensure_essential_assets>("ensure_essential_assets", Owner::Projects, kAsync),
        command<&assets::get_asset_path>("get_asset_path", Owner::Projects, kSync, "path"),
        command<&quit_app>("quit_app", Owner::AppShell, kAsync),
        command<&secure_store::get_selected_ai_model>("get_selected_ai_model", Owner::Account, kAsync),
        command<&get_app_data_dir>("get_app_data_dir", Owner::AppShell, kSync),
        command<&upload_bundle>("upload_bundle", Owner::Account, kAsync, "bundlePath"),
        command<&show_main_window_when_ready>("show_main_window_when_ready", Owner::AppShell, kAsync),
        command<&secure_store::save_duzive_profile>("save_duzive_profile", Owner::Account, kSync, "profileJson"),
        command<&secure_store::get_duzive_profile>("get_duzive_profile", Owner::Account, kSync),
        command<&get_secure_session_info>("get_secure_session_info", Owner::Account, kAsync),
        command<&logout_secure_session>("logout_secure_session", Owner::Account, kAsync),
        command<&check_session_validity>("check_session_validity", Owner::Account, kAsync),
        command<&get_machine_id>("get_machine_id", Owner::Account, kAsync),
        command<&migrate_to_secure_session>("migrate_to_secure_session", Owner::Account, kAsync),
        command<&encrypt_json_file_command>("encrypt_json_file_command", Owner::Account, kAsync, "filename", "data"),
        command<&decrypt_json_file_command>("decrypt_json_file_command", Owner::Account, kAsync, "filename"),
        command<&delete_encrypted_file_command>("delete_encrypted_file_command", Owner::Account, kAsync, "filename"),
    };
}

}  // namespace app
