// The shared sort orders (see sort_orders.h).
#include "handlers/sort_orders/sort_orders.h"

#include <algorithm>
#include <array>
#include <system_error>

#include <nlohmann/json.hpp>

namespace handlers::sort_orders {

namespace fs = std::filesystem;

// Keeps the input's order and length: an entry whose time cannot be read still gets its place in
// the result.
std::vector<DatedEntry> with_modification_times(const std::vector<fs::path>& entries) {
    std::vector<DatedEntry> dated;
    dated.reserve(entries.size());
    for (const fs::path& path : entries) {
        std::error_code error;
        // The error_code overload does not throw on a file system error, so one vanished file
        // cannot end the whole listing. The time returned with an error is meaningless and is
        // dropped below.
        const fs::file_time_type modified = fs::last_write_time(path, error);
        dated.push_back({path, error ? std::nullopt : std::optional(modified)});
    }
    return dated;
}

void sort_newest_first(std::vector<DatedEntry>& entries) {
    // The file clock may count from another epoch than the system clock, so 1970 is converted to
    // file time before the two are compared.
    const auto unix_epoch = fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{});
    auto time_of = [&](const DatedEntry& entry) { return entry.modified.value_or(unix_epoch); };
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const DatedEntry& a, const DatedEntry& b) { return time_of(a) > time_of(b); });
}

// Sorts indexes into keys, not the keys themselves, so every value in order must be below
// keys.size(). With keys "a", none, "b", the order 0, 1, 2 becomes 2, 0, 1.
void stable_sort_optional_text_desc(std::vector<std::size_t>& order, const std::vector<std::optional<std::string>>& keys) {
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const std::optional<std::string>& ka = keys[a];
        const std::optional<std::string>& kb = keys[b];
        if (ka && kb) return *ka > *kb;
        // Reached when at least one key is absent. Two absent keys give false both ways, which
        // makes them equal and keeps their order.
        return ka.has_value() && !kb.has_value();
    });
}

void sort_by_score_desc(std::vector<ScoredSentence>& sentences) {
    std::stable_sort(sentences.begin(), sentences.end(),
                     [](const ScoredSentence& a, const ScoredSentence& b) { return a.score > b.score; });
}

void sort_folders_first_by_name(std::vector<SearchEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const SearchEntry& a, const SearchEntry& b) {
        // The name decides only between entries of the same kind. It compares by bytes, so "Zoo"
        // comes before "apple".
        if (a.is_folder != b.is_folder) return a.is_folder;
        return a.name < b.name;
    });
}

void sort_reading_order(std::vector<TextLine>& lines) {
    std::stable_sort(lines.begin(), lines.end(), [](const TextLine& a, const TextLine& b) {
        // Tops are compared without tolerance, so left matters only for equal ones: (top 0.9, left
        // 0.5), (0.9, 0.1), (0.95, 0.8) come out as the third, the second, the first.
        if (a.top > b.top) return true;
        if (a.top < b.top) return false;
        return a.left < b.left;  // equal tops, or an unordered (NaN) pair
    });
}

namespace {

// The rank is the position in kKinds, so reordering that array changes the sort. Only the last
// extension counts, in exact case: "a.tar.gz" ranks 2, and "a.DMG" ranks 4 with the unknown kinds.
int installer_rank(const fs::path& file) {
    static constexpr std::array<std::string_view, 4> kKinds = {".dmg", ".pkg", ".gz", ".zip"};
    const std::string extension = file.extension().string();
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        if (extension == kKinds[i]) return static_cast<int>(i);
    }
    return static_cast<int>(kKinds.size());
}

std::string modified_at_of(const core::Json& model) {
    if (!model.is_object()) return {};
    const auto found = model.find("modified_at");
    if (found == model.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

}  // namespace

// For example, "a.dmg", "z.pkg", "b.dmg" become "b.dmg", "a.dmg", "z.pkg".
void sort_installers(std::vector<fs::path>& files) {
    std::stable_sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        const int ra = installer_rank(a);
        const int rb = installer_rank(b);
        if (ra != rb) return ra < rb;
        return a.filename().string() > b.filename().string();
    });
}

void sort_models_newest_first(std::vector<core::Json>& models) {
    // Keys are extracted once per model, so the comparisons do no JSON lookups and only indexes
    // move during the sort.
    std::vector<std::string> keys;
    keys.reserve(models.size());
    for (const core::Json& model : models) keys.push_back(modified_at_of(model));
    std::vector<std::size_t> order(models.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] > keys[b]; });
    std::vector<core::Json> sorted;
    sorted.reserve(models.size());
    // The order holds each index exactly once, so no model is moved from twice.
    for (const std::size_t i : order) sorted.push_back(std::move(models[i]));
    models = std::move(sorted);
}

}  // namespace handlers::sort_orders
