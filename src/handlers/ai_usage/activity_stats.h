// The dashboard's statistics, computed afresh on each call from what the app already keeps: the
// store's chat copies (`llm_chat`), the AI usage logs, the conversation files and the generated
// image records. Nothing is stored for them.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "db/pool.h"

namespace handlers::ai_usage {

// get_ai_model_usage_stats: {"model_usage": [[model, count], ...] (highest count first, equal
// counts in the order first seen), "total_interactions": copies that name a model}, over every
// account (the chat copies carry none). Fails with the store's text.
core::Result<core::Json> get_ai_model_usage_stats(db::PooledConnection conn);

}  // namespace handlers::ai_usage
