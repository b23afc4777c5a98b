// The canvas's commands on image generation and chat copies: start a text-to-image request, record
// a generated image under the account key, and list generated images and chat copies.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "db/pool.h"
#include "db/rows_ai_usage.h"
#include "platform/shell.h"

namespace handlers::components {

// generate_image (id, question, jsonData): starts the request (text_to_image.h) and answers
// "sucess" at once; the reply comes as the event named `id`.
std::string generate_image(platform::AppHandle app, const std::string& id, const std::string& question,
                           const std::string& json_data);
// save_ai_generated_image (url, prompt): the new record. Fails with
// "Error saving new custom_gen_image: <cause>".
core::Result<db::GeneratedImage> save_ai_generated_image(const std::string& url, const std::string& prompt,
                                                         db::PooledConnection conn);
// list_generated_images: every record, of every account key. Fails with
// "Error listing generated_images: <cause>".
core::Result<std::vector<db::GeneratedImage>> list_generated_images(db::PooledConnection conn);
// list_llm_chats: every chat copy. Fails with the store's message.
core::Result<std::vector<db::LlmChat>> list_llm_chats(db::PooledConnection conn);

}  // namespace handlers::components
