// Chat memory (see chat_memory.h).
#include "handlers/vecbase/chat_memory.h"

#include <nlohmann/json.hpp>

#include "core/json_record.h"
#include "handlers/embedding/local_embedding.h"
#include "handlers/vecbase/siphash.h"
#include "handlers/vecbase/text_rules.h"
#include "handlers/vecbase/vector_store.h"
#include "platform/data_folder.h"

namespace handlers::vecbase {

// Stores and finds conversation turns as rows of vectors in the chat_memory table. Indexing reads
// and filters the JSON turns, embeds them in one call, and opens the store when all vectors are
// there, so a bad turn or a failed embedding leaves the table untouched. Each row's id is computed
// from the turn itself, which lets a repeated index call replace rows instead of adding copies.
// Searching embeds the query with the same local model, so its vector can be compared with the
// stored ones.
constexpr auto json_fields(core::RecordTag<ChatMemoryTurn>) {
    using T = ChatMemoryTurn;
    return core::json_table("ChatMemoryTurn", core::json_field("chat_id", &T::chat_id),
                            core::json_field("app", &T::app), core::json_field("role", &T::role),
                            core::json_field("text", &T::text), core::json_field("created_at", &T::created_at),
                            core::json_field("title", &T::title));
}

namespace {

// Counted in bytes after trimming, not in characters: "ok then" (7 bytes) is skipped, while four
// two-byte letters are enough.
constexpr std::size_t kMinTextBytes = 8;
// Part of the id recipe. With another value, longer turns would get new ids, and indexing them
// again would leave their old rows in place.
constexpr std::size_t kIdChars = 256;
constexpr std::size_t kEmbedChars = 1500;
constexpr std::size_t kStoredChars = 4000;


// A connect error passes through unchanged; a table error gets its own prefix.
core::Result<Store> open_chat_store(const platform::DataFolder& data) {
    auto store = connect_vector_store(data.path);
    if (!store) return core::fail(store.error());
    if (auto opened = store->open_table(Table::chat_memory); !opened)
        return core::fail("Failed to create chat_memory table: " + opened.error());
    return store;
}

}  // namespace

// App and title stay out of the id, so indexing a turn again after its title changed replaces the
// row. Two turns alike in chat, role, time and first 256 characters share an id even if their
// later text differs.
std::string chat_turn_id(const ChatMemoryTurn& turn) {
    std::string bytes;
    bytes += turn.chat_id;
    // The byte 0xFF never occurs in valid UTF-8, so "ab" + "c" and "a" + "bc" can't give the same
    // bytes.
    bytes += '\xff';
    bytes += turn.role;
    bytes += '\xff';
    // Unsigned, so that the shifts below bring in zeros for negative times too. The loop writes
    // the lowest byte first on any machine: 258 becomes 02 01 and six zero bytes.
    auto stamp = static_cast<std::uint64_t>(turn.created_at);
    for (int i = 0; i < 8; ++i) {
        bytes += static_cast<char>(stamp & 0xff);
        stamp >>= 8;
    }
    bytes += cut_to_chars(turn.text, kIdChars);
    bytes += '\xff';
    return turn.chat_id + ":" + hex16(siphash13(bytes));
}

core::Result<std::uint64_t> chat_memory_index(const core::Json& turns, const platform::DataFolder& data) {
    if (!turns.is_array()) return core::fail("invalid type: expected a sequence of turns");
    std::vector<ChatMemoryTurn> kept;
    for (const core::Json& item : turns) {
        auto turn = core::read_record<ChatMemoryTurn>(item);
        // One unreadable turn fails the whole call, before anything is embedded or written.
        if (!turn) return core::fail(turn.error());
        if (trim_white(turn->text).size() >= kMinTextBytes) kept.push_back(std::move(*turn));
    }
    // Returns before the model or the store is needed.
    if (kept.empty()) return std::uint64_t{0};

    std::vector<std::string> texts;
    texts.reserve(kept.size());
    for (const auto& turn : kept) texts.push_back(turn.role + ": " + cut_to_chars(trim_white(turn.text), kEmbedChars));
    auto vectors = embedding::embed_texts_locally(texts);
    if (!vectors) return core::fail(vectors.error());
    // Vectors are matched to turns by position below, so the counts must agree.
    if (vectors->size() != kept.size()) return core::fail("embedding count mismatch");

    auto store = open_chat_store(data);
    if (!store) return core::fail(store.error());
    std::vector<ChatMemoryRow> rows;
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        ChatMemoryTurn& turn = kept[i];
        ChatMemoryRow row;
        row.id = chat_turn_id(turn);
        row.chat_id = turn.chat_id;
        row.app = turn.app;
        row.role = turn.role;
        row.text = cut_to_chars(trim_white(turn.text), kStoredChars);
        row.title = turn.title;
        row.created_at = turn.created_at;
        row.vector = std::move((*vectors)[i]);
        // Copied before the row is moved away in the next line.
        ids.push_back(row.id);
        rows.push_back(std::move(row));
    }
    const WriteTexts write_texts{"chat_memory delete failed: ", "Failed to build chat_memory batch: ",
                                 "Failed inserting chat memory: "};
    if (auto written = store->replace_chat_rows(Filter::one_of("id", std::move(ids)), rows, write_texts); !written)
        return core::fail(written.error());
    return static_cast<std::uint64_t>(kept.size());
}

// An empty chat_id is not the same as none: "" removes rows whose chat_id is empty, while nullopt
// clears the whole table.
core::Result<void> chat_memory_forget(const std::optional<std::string>& chat_id, const platform::DataFolder& data) {
    auto store = open_chat_store(data);
    if (!store) return core::fail(store.error());
    const Filter filter = chat_id ? Filter::equal("chat_id", *chat_id) : Filter::always();
    if (auto removed = store->delete_rows(Table::chat_memory, filter); !removed)
        return core::fail("chat_memory delete failed: " + removed.error());
    return {};
}

core::Result<core::Json> chat_memory_search(const std::string& query, std::optional<std::uint64_t> limit,
                                            const std::optional<std::string>& app,
                                            const std::optional<std::string>& exclude_chat_id,
                                            const platform::DataFolder& data) {
    const std::string_view trimmed = trim_white(query);
    if (trimmed.empty()) return core::Json::array();
    // Unlike an indexed turn, the query gets no role prefix, but it is cut to the same length.
    auto vectors = embedding::embed_texts_locally({cut_to_chars(trimmed, kEmbedChars)});
    if (!vectors) return core::fail(vectors.error());
    if (vectors->empty()) return core::fail("empty query embedding");

    auto store = open_chat_store(data);
    if (!store) return core::fail(store.error());
    std::vector<Filter> conditions;
    if (app) conditions.push_back(Filter::equal("app", *app));
    if (exclude_chat_id) conditions.push_back(Filter::not_equal("chat_id", *exclude_chat_id));
    // Stays empty when neither condition was given, so the search runs unfiltered.
    std::optional<Filter> filter;
    if (!conditions.empty()) filter = Filter::all_of(std::move(conditions));
    const std::uint64_t wanted = std::max<std::uint64_t>(1, limit.value_or(6));
    auto hits = store->search_chat(vectors->front(), wanted, filter);
    if (!hits) {
        // Each case returns, since the code below reads *hits. A stage added to the enum needs a
        // case here.
        switch (hits.error().stage) {
        case SearchFailure::Stage::query:
            return core::fail("chat_memory vector query failed: " + hits.error().cause);
        case SearchFailure::Stage::search:
            return core::fail("chat_memory search failed: " + hits.error().cause);
        case SearchFailure::Stage::collect:
            return core::fail("chat_memory collect failed: " + hits.error().cause);
        }
    }
    core::Json out = core::Json::array();
    for (const auto& hit : *hits) {
        // A turn without a title still has the "title" key, with null as its value.
        core::Json title = nullptr;
        if (hit.title) title = *hit.title;
        out.push_back(core::Json{{"id", hit.id},
                                 {"chat_id", hit.chat_id},
                                 {"app", hit.app},
                                 {"role", hit.role},
                                 {"text", hit.text},
                                 {"created_at", hit.created_at},
                                 {"title", title},
                                 {"similarity", hit.similarity}});
    }
    return out;
}

}  // namespace handlers::vecbase
