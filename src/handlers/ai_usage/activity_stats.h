// The dashboard's statistics, computed afresh on each call from what the app already keeps: the
// store's chat copies (`llm_chat`), the AI usage logs, the conversation files and the generated
// image records. Nothing is stored for them.
#pragma once

#include <cstdint>

#include "core/json.h"
#include "core/result.h"
#include "db/pool.h"

namespace platform {
class AppHandle;
}

namespace handlers::ai_usage {

// get_ai_model_usage_stats: {"model_usage": [[model, count], ...] (highest count first, equal
// counts in the order first seen), "total_interactions": copies that name a model}, over every
// account (the chat copies carry none). Fails with the store's text.
core::Result<core::Json> get_ai_model_usage_stats(db::PooledConnection conn);

// get_user_activity_stats: the dashboard of the signed-in account (a fixed empty form without
// one). Interactions, images and model counts come from the account's usage logs; each figure the
// logs leave empty falls back on the account's conversation files. Placeholder conversations (of
// "current_user") are adopted on the way: their owner and every message's become the account key,
// rewritten under the file's lock from its current text, so a save of the same file is never lost;
// a failed rewrite is ignored. Fails with the store's text or "Failed to get app data directory".
core::Result<core::Json> get_user_activity_stats(platform::AppHandle app, db::PooledConnection conn);

// get_recent_generated_images (limit): the account's generated-image records, newest id first, at
// most `limit`; without any, the images of the account's image chats (the ten newest files at
// most). Fails with the store's text or "Failed to get app data directory".
core::Result<core::Json> get_recent_generated_images(std::int64_t limit, platform::AppHandle app,
                                                     db::PooledConnection conn);

}  // namespace handlers::ai_usage
