// The AI-practicals state: opaque text values under text keys, one set per account (the current
// account key, or the empty text when there is none), kept in the store so that they survive a
// cache wipe and stay apart between students of one machine.
//
//   ai_practicals_load () -> [{"key", "value"}], each value as stored. Error: "Failed to load AI
//       Practicals state: <e>".
//   ai_practicals_set (key, value) -> null. Errors: "key is required" (a blank key), "Failed to
//       save AI Practicals state: <e>".
//   ai_practicals_set_many (entries: [{"key", "value"} or [key, value]]) -> the number written
//       (blank keys skipped); all or nothing. Error: "Failed to save AI Practicals state: <e>".
//   ai_practicals_remove (key) -> null. Error: "Failed to remove AI Practicals state: <e>".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "db/pool.h"
#include "db/rows_exams.h"
#include "platform/shell.h"

namespace handlers::exams {

// An entry of ai_practicals_set_many.
struct PracticalsEntry : db::PracticalsStateRow {
    static core::Result<PracticalsEntry> from_json(const core::Json& json);
};

// The account scope: the current account key, or "" when there is none.
std::string practicals_scope(platform::AppHandle app);

core::Result<std::vector<db::PracticalsStateRow>> ai_practicals_load(platform::AppHandle app,
                                                                     db::PooledConnection conn);
core::Result<void> ai_practicals_set(platform::AppHandle app, const std::string& key, const std::string& value);
core::Result<std::int64_t> ai_practicals_set_many(platform::AppHandle app, const std::vector<PracticalsEntry>& entries,
                                                  db::PooledConnection conn);
core::Result<void> ai_practicals_remove(platform::AppHandle app, const std::string& key, db::PooledConnection conn);

}  // namespace handlers::exams
