// Command bodies of generated images and chat copies.
#include "handlers/components/generated_images.h"

#include "core/logging.h"
#include "db/sqlite.h"
#include "db/tables_ai_usage.h"
#include "handlers/components/text_to_image.h"

namespace handlers::components {

std::string generate_image(platform::AppHandle app, const std::string& id, const std::string& question,
                           const std::string& json_data) {
    start_text_to_image_request(app, id, question, json_data);
    return "sucess";
}

core::Result<db::GeneratedImage> save_ai_generated_image(const std::string& url, const std::string& prompt,
                                                         db::PooledConnection conn) {
    core::Result<db::GeneratedImage> saved = db::save_ai_generated_image(*conn, url, prompt);
    if (!saved) return core::fail("Error saving new custom_gen_image: " + saved.error());
    core::print_line("custom_gen_image added 1");
    return saved;
}

core::Result<std::vector<db::GeneratedImage>> list_generated_images(db::PooledConnection conn) {
    core::Result<std::vector<db::GeneratedImage>> rows = db::list_generated_images(*conn);
    if (!rows) return core::fail("Error listing generated_images: " + rows.error());
    return rows;
}

core::Result<std::vector<db::LlmChat>> list_llm_chats(db::PooledConnection conn) { return db::list_llm_chats(*conn); }

}  // namespace handlers::components
