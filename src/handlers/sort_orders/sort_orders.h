// The fixed orders in which features present their lists: chat-history entries newest first,
// image records by message id, scored key-point sentences, podcast search results, recognised
// text lines of a page, installer files, and local model lists. Every order is a stable sort
// (equal keys keep their order) and text keys compare byte by byte, with no locale.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace handlers::sort_orders {

// ---- Chat-history folders ------------------------------------------------------------------------

// Entries of a folder with their last-modification time; nullopt when it could not be read.
struct DatedEntry {
    std::filesystem::path path;
    std::optional<std::filesystem::file_time_type> modified;
};

// Reads each entry's modification time (an unreadable one stays nullopt).
std::vector<DatedEntry> with_modification_times(const std::vector<std::filesystem::path>& entries);

// Newest first; an entry without a time counts as the Unix epoch, so it comes last.
void sort_newest_first(std::vector<DatedEntry>& entries);

// ---- Image records by the id of their chat message ------------------------------------------------

// Greatest id first (as text); records without an id after all records with one. `id_of` answers
// std::optional<std::string> for a record.
template <class T, class IdOf>
void sort_by_message_id_desc(std::vector<T>& records, IdOf id_of);

// ---- Scored sentences -------------------------------------------------------------------------------

struct ScoredSentence {
    std::string text;
    float score = 0;
};
// Highest score first.
void sort_by_score_desc(std::vector<ScoredSentence>& sentences);

// ---- Podcast search -------------------------------------------------------------------------------

struct SearchEntry {
    std::string name;
    bool is_folder = false;
};
// Folders before files; then by name, ascending.
void sort_folders_first_by_name(std::vector<SearchEntry>& entries);

// ---- Recognised text lines ------------------------------------------------------------------------

// A line with its box's left and top edges, normalised, origin at the bottom left.
struct TextLine {
    std::string text;
    double left = 0;
    double top = 0;
};
// Top of the page first (largest top edge), then left to right. A NaN on a key counts as equal on it.
void sort_reading_order(std::vector<TextLine>& lines);

// ---- Installer files -------------------------------------------------------------------------------

// By kind of extension: dmg, pkg, gz, zip, anything else; then by file name, greatest first.
void sort_installers(std::vector<std::filesystem::path>& files);

// ---- Local model lists -------------------------------------------------------------------------------

// By the text of each object's "modified_at", greatest first; a missing or non-text member
// compares as the empty text.
void sort_models_newest_first(std::vector<core::Json>& models);

// ---- Template bodies --------------------------------------------------------------------------------

void stable_sort_optional_text_desc(std::vector<std::size_t>& order, const std::vector<std::optional<std::string>>& keys);

template <class T, class IdOf>
void sort_by_message_id_desc(std::vector<T>& records, IdOf id_of) {
    std::vector<std::optional<std::string>> keys;
    keys.reserve(records.size());
    for (const T& record : records) keys.push_back(id_of(record));
    std::vector<std::size_t> order(records.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    stable_sort_optional_text_desc(order, keys);
    std::vector<T> sorted;
    sorted.reserve(records.size());
    for (const std::size_t i : order) sorted.push_back(std::move(records[i]));
    records = std::move(sorted);
}

}  // namespace handlers::sort_orders
