// Every content-row command is in the product's command table, with the kind its list gives.
#include <algorithm>
#include <string_view>

#include <gtest/gtest.h>

#include "main/dispatcher.h"

namespace {

// Checks in one direction: each listed command must be in the table with the given kind, while a
// command in the table but not in this list goes unnoticed. A new command therefore needs its own
// line here to be covered.
TEST(ContentCommands, EveryOneIsRegisteredWithItsKind) {
    const std::vector<app::CommandEntry> table = app::product_commands();
    // Two commands are expected to be kAsync, get_project_by_id and ensure_essential_assets; the
    // rest are kSync. Names are compared letter for letter, so the spelling here has to equal the
    // registered one.
    const std::pair<std::string_view, app::CommandKind> expected[] = {
        {"create_bucket_list", app::kSync}, {"list_bucket_lists", app::kSync}, {"delete_bucket_list_by_id", app::kSync},
        {"update_bucket_list", app::kSync}, {"create_template", app::kSync}, {"update_page_fields", app::kSync},
        {"create_element", app::kSync}, {"get_components_by_ids", app::kSync}, {"get_templates", app::kSync},
        {"delete_template_models", app::kSync}, {"project_from_template", app::kSync}, {"update_template", app::kSync},
        {"get_template_by_id", app::kSync}, {"list_assests_with_pagination", app::kSync}, {"componennts", app::kSync},
        {"list_assets", app::kSync}, {"delete_component", app::kSync}, {"add_glm_to_bucketlist", app::kSync},
        {"projects", app::kSync}, {"get_projects", app::kSync}, {"delete_projects", app::kSync},
        {"delete_all_projects", app::kSync}, {"get_project_by_id", app::kAsync}, {"update_project", app::kSync},
        {"create_page", app::kSync}, {"list_elements", app::kSync}, {"create_open_project", app::kSync},
        {"list_open_projects", app::kSync}, {"delete_open_project_by_id", app::kSync},
        {"delete_open_project_by_project_id", app::kSync}, {"update_open_project", app::kSync},
        {"update_component_field", app::kSync}, {"list_llm_chats", app::kSync}, {"create_user", app::kSync},
        {"list_users", app::kSync}, {"login_user", app::kSync}, {"generate_image", app::kSync},
        {"save_ai_generated_image", app::kSync}, {"list_generated_images", app::kSync}, {"list_grid", app::kSync},
        {"update_grid", app::kSync}, {"update_image_field", app::kSync}, {"get_logged_in_user", app::kSync},
        {"remove_asset", app::kSync}, {"ensure_essential_assets", app::kAsync}, {"get_asset_path", app::kSync},
    };
    for (const auto& [name, kind] : expected) {
        const auto entry = std::find_if(table.begin(), table.end(), [&](const app::CommandEntry& e) { return e.name == name; });
        // This must be an ASSERT, because the next line dereferences the iterator and the end of
        // the table cannot be dereferenced. The first absent name thus ends the test, whereas a
        // wrong kind is reported and the loop goes on.
        ASSERT_NE(entry, table.end()) << name;
        EXPECT_EQ(entry->kind, kind) << name;
    }
}

}  // namespace
