// The projects owner's commands on the store's content: bucket lists, templates, elements,
// components, projects, pages, profiles and assets, in list order. (Import and export are
// projects_exchange.cpp; the image tree, documents, media and models are projects_files.cpp.)
#include "handlers/assets/asset_library.h"
#include "handlers/assets/bucketlist_add.h"
#include "handlers/components/bucket_lists.h"
#include "handlers/components/elements.h"
#include "handlers/components/field_updates.h"
#include "handlers/components/generated_images.h"
#include "handlers/components/open_projects.h"
#include "handlers/components/profiles.h"
#include "handlers/components/project_loading.h"
#include "handlers/components/projects.h"
#include "handlers/components/templates.h"
#include "main/command_binder.h"
#include "main/commands/owner_tables.h"

namespace app {

// Builds the table for the store's content as a new vector on each call, drawing on two
// namespaces: assets for the asset library and components for the other entries. Each binding ties
// a handler, fixed at compile time as a template argument, to the strings that describe it to
// callers. Renaming a handler in its header therefore breaks the build here until the binding
// follows, while the command's name stays as it is, because it is a separate string. The function
// runs no handler and reads no data, so building the table does not depend on the store being
// open.
std::vector<CommandEntry> projects_content_commands() {
    namespace assets = handlers::assets;
    namespace components = handlers::components;
    // Some command names differ from their functions: save_component is reached as componennts and
    // create_project as projects, so searching for the function name alone does not find the
    // string. Argument names differ between similar commands too. update_project and
    // update_template take id and fields, but update_component_field takes componentId and
    // updates, and update_grid takes gridId and updates. get_template_by_id and get_project_by_id
    // take ids, though their names are singular. Of the two deletes for open projects, one takes
    // openProjectId and the other projectId, which are different keys and cannot stand in for each
    // other.
    return {
        command<&components::create_bucket_list>("create_bucket_list", "name"),
        command<&components::list_bucket_lists>("list_bucket_lists"),
        command<&components::delete_bucket_list_by_id>("delete_bucket_list_by_id", "bucketListId"),
        command<&components::update_bucket_list>("update_bucket_list", "id", "fields"),
        command<&components::create_template>("create_template", "name", "thumbnail", "sheet"),
        command<&components::update_page_fields>("update_page_fields", "pageId", "updates", "pageNo"),
        command<&components::create_element>("create_element", "name", "thumbnail"),
        command<&components::get_components_by_ids>("get_components_by_ids", "ids"),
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
        command<&components::create_page>("create_page", "parentId"),
        command<&components::list_elements>("list_elements"),
        command<&components::create_open_project>("create_open_project", "projectId", "name"),
        command<&components::list_open_projects>("list_open_projects"),
        command<&components::delete_open_project_by_id>("delete_open_project_by_id", "openProjectId"),
        command<&components::delete_open_project_by_project_id>("delete_open_project_by_project_id", "projectId"),
        command<&components::update_open_project>("update_open_project", "id", "fields"),
        command<&components::update_component_field>("update_component_field", "componentId", "updates"),
        command<&components::list_llm_chats>("list_llm_chats"),
        command<&components::create_user>("create_user", "name", "pin", "gender", "profile", "isAdmin"),
        command<&components::list_users>("list_users"),
        command<&components::login_user>("login_user", "pin", "id"),
        command<&components::save_ai_generated_image>("save_ai_generated_image", "url", "prompt"),
        command<&components::list_generated_images>("list_generated_images"),
        command<&components::list_grid>("list_grid"),
        command<&components::update_grid>("update_grid", "gridId", "updates"),
        command<&components::update_image_field>("update_image_field", "id", "fields"),
        command<&assets::add_to_bucketlist>("add_to_bucketlist", "path"),
        command<&components::get_logged_in_user>("get_logged_in_user"),
        command<&assets::remove_asset>("remove_asset", "id"),
        command<&assets::ensure_essential_assets>("ensure_essential_assets"),
        command<&assets::get_asset_path>("get_asset_path", "path"),
    };
}

}  // namespace app
