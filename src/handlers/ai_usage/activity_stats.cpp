// The dashboard's statistics: model usage over the store's chat copies, a user's activity over
// the usage logs and conversation files, and the recent generated images.
#include "handlers/ai_usage/activity_stats.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/rows_ai_usage.h"

namespace handlers::ai_usage {
namespace {

// Counts per text, remembering the order in which each text was first seen.
class CountTable {
public:
    void add(const std::string& key) {
        const auto [it, inserted] = index_.try_emplace(key, entries_.size());
        if (inserted) entries_.emplace_back(key, 0);
        ++entries_[it->second].second;
    }
    bool empty() const { return entries_.empty(); }
    // Highest count first; equal counts keep the order first seen.
    std::vector<std::pair<std::string, std::int64_t>> ranked() const {
        auto out = entries_;
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        return out;
    }

private:
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<std::pair<std::string, std::int64_t>> entries_;
};

}  // namespace

core::Result<core::Json> get_ai_model_usage_stats(db::PooledConnection conn) {
    core::Result<std::vector<db::LlmChatModel>> rows = db::load_llm_chat_models(*conn);
    if (!rows) return std::unexpected(rows.error());
    CountTable models;
    for (const db::LlmChatModel& row : *rows) models.add(row.model.value_or(""));
    core::Json usage = core::Json::array();
    for (const auto& [model, count] : models.ranked()) usage.push_back(core::Json::array({model, count}));
    return core::Json{{"model_usage", std::move(usage)}, {"total_interactions", rows->size()}};
}

}  // namespace handlers::ai_usage
