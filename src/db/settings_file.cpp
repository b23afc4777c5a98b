// The settings file: one table per setting group (two groups share ai_user_configurations), each
// operation on a connection of its own. Failures carry the group's fixed message and SQLite's cause.
#include "db/settings_file.h"

#include "core/paths.h"
#include "db/sqlite.h"

namespace db {
namespace {

// Setting groups are mapped to a table, a column and a set of messages, and one read and one write
// routine serve them all from that description. Each call looks up the entry, opens the database,
// creates the table if needed, then runs one statement with the owner key bound as a parameter.
// Table and column names are joined into the SQL text, because SQL parameters cannot stand for
// identifiers, so they must stay fixed literals. The overloads without a directory look it up
// first and then call the others.
struct SettingTable {
    std::string_view table;
    std::string_view column;
    std::string_view create;  // CREATE TABLE IF NOT EXISTS
    // The four failure texts end in ": " because the cause is appended directly after them.
    std::string_view open_failure;
    std::string_view ensure_failure;
    std::string_view read_failure;
    std::string_view write_failure;
};

// One row per owner holds both configurations. The two config columns allow NULL because the first
// save of one group creates the row without a value for the other.
constexpr std::string_view kCreateAiUser =
    "CREATE TABLE IF NOT EXISTS ai_user_configurations (license_key TEXT PRIMARY KEY, openai_config TEXT, "
    "ollama_config TEXT, updated_at INTEGER NOT NULL)";

// The entries are function-local statics, so the returned reference stays valid after the call.
// Each table needs license_key as its primary key and an updated_at column, since the upsert in
// write_setting relies on both.
const SettingTable& table_of(SettingGroup group) {
    static const SettingTable kProvider{"ai_user_configurations", "openai_config", kCreateAiUser,
                                     "Failed to open database for OpenAI config: ",
                                     "Failed to ensure ai_user_configurations table: ",
                                     "Failed to read OpenAI config from database: ",
                                     "Failed to save OpenAI config to database: "};
    static const SettingTable kOllama{"ai_user_configurations", "ollama_config", kCreateAiUser,
                                   "Failed to open database for Ollama config: ",
                                   "Failed to ensure ai_user_configurations table: ",
                                   "Failed to read Ollama config from database: ",
                                   "Failed to save Ollama config to database: "};
    static const SettingTable kLlama{"llamacpp_configurations", "llama_config",
                                  "CREATE TABLE IF NOT EXISTS llamacpp_configurations (license_key TEXT PRIMARY KEY, "
                                  "llama_config TEXT, updated_at INTEGER NOT NULL)",
                                  "Failed to open database for llama config: ",
                                  "Failed to ensure llamacpp_configurations table: ", "Failed to read llama config: ",
                                  "Failed to save llama config: "};
    static const SettingTable kSd{"sdcpp_configurations", "sd_config",
                               "CREATE TABLE IF NOT EXISTS sdcpp_configurations (license_key TEXT PRIMARY KEY, "
                               "sd_config TEXT, updated_at INTEGER NOT NULL)",
                               "Failed to open database for sd config: ", "Failed to ensure sdcpp_configurations table: ",
                               "Failed to read sd config: ", "Failed to save sd config: "};
    static const SettingTable kStt{"parakeet_configurations", "stt_config",
                                "CREATE TABLE IF NOT EXISTS parakeet_configurations (license_key TEXT PRIMARY KEY, "
                                "stt_config TEXT, updated_at INTEGER NOT NULL)",
                                "Failed to open database for parakeet config: ",
                                "Failed to ensure parakeet_configurations table: ", "Failed to read stt config: ",
                                "Failed to save stt config: "};
    switch (group) {
        case SettingGroup::ProviderSettings: return kProvider;
        case SettingGroup::LocalModelServer: return kOllama;
        case SettingGroup::LocalLlmServer: return kLlama;
        case SettingGroup::LocalImageServer: return kSd;
        case SettingGroup::SpeechToText: return kStt;
    }
    // A value that matches no case ends up here and is treated as the provider settings.
    return kProvider;
}

std::string with_cause(std::string_view message, const std::string& cause) { return std::string(message) + cause; }

// Opens app.db and creates the group's table.
core::Result<Connection> open_for(const std::filesystem::path& data_dir, const SettingTable& entry) {
    auto conn = Connection::open(settings_file(data_dir));
    if (!conn) return core::fail(with_cause(entry.open_failure, conn.error()));
    // The timeout is set before the first SQL statement, so that creating the table also waits for
    // a lock held by another connection instead of failing at once.
    if (auto timed = conn->set_busy_timeout(5000); !timed) return core::fail(with_cause(entry.open_failure, timed.error()));
    // This runs on every open, reads included, so a query on a new database finds an empty table
    // and not an error. An existing table is left as it is: a column added to the CREATE text
    // would not reach it.
    if (auto ensured = conn->execute_batch(entry.create); !ensured) {
        return core::fail(with_cause(entry.ensure_failure, ensured.error()));
    }
    return conn;
}

}  // namespace

std::filesystem::path settings_file(const std::filesystem::path& data_dir) { return data_dir / "app.db"; }

core::Result<std::optional<std::string>> read_setting(const std::filesystem::path& data_dir, SettingGroup group,
                                                      std::string_view owner_key) {
    const SettingTable& entry = table_of(group);
    auto conn = open_for(data_dir, entry);
    // The error already carries the group's message from open_for, so it is passed on without a
    // second prefix.
    if (!conn) return core::fail(conn.error());

    const std::string column(entry.column);
    // A missing row, a NULL and an empty or space-only text all give no row, so callers see one
    // kind of "not set". SQLite's one-argument trim() removes only spaces, so a text of just a tab
    // or a newline still counts as a value.
    const std::string sql = "SELECT " + column + " FROM " + std::string(entry.table) + " WHERE license_key = ?1 AND " +
                            column + " IS NOT NULL AND trim(" + column + ") != '' LIMIT 1";
    auto stmt = conn->prepare(sql);
    if (!stmt) return core::fail(with_cause(entry.read_failure, stmt.error()));
    if (auto bound = stmt->bind_text(1, owner_key); !bound) return core::fail(with_cause(entry.read_failure, bound.error()));
    auto row = stmt->step();
    if (!row) return core::fail(with_cause(entry.read_failure, row.error()));
    // A step without a row is a normal answer, kept apart from the failed step above.
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>(stmt->column_text(0));
}

core::Result<void> write_setting(const std::filesystem::path& data_dir, SettingGroup group, std::string_view owner_key,
                                 std::string_view json_text) {
    const SettingTable& entry = table_of(group);
    auto conn = open_for(data_dir, entry);
    if (!conn) return core::fail(conn.error());

    const std::string column(entry.column);
    // The update touches only this group's column and the time, which keeps the other group's
    // value in a shared row. If openai_config holds A and B is saved to ollama_config, the row
    // then holds A and B; replacing the whole row would lose A. `excluded` names the values the
    // insert tried to store.
    const std::string sql = "INSERT INTO " + std::string(entry.table) + " (license_key, " + column +
                            ", updated_at) VALUES (?1, ?2, strftime('%s','now')) ON CONFLICT(license_key) DO UPDATE SET " +
                            column + " = excluded." + column + ", updated_at = excluded.updated_at";
    // The text is stored as given, without a check that it is JSON. Saving an empty text makes the
    // next read_setting answer "not set", although the row remains.
    auto written = conn->execute(sql, {Value(std::string(owner_key)), Value(std::string(json_text))});
    if (!written) return core::fail(with_cause(entry.write_failure, written.error()));
    return {};
}

// A failure to find the data directory is returned as it is, without the group's message, because
// no database has been opened yet.
core::Result<std::optional<std::string>> read_setting(SettingGroup group, std::string_view owner_key) {
    auto data_dir = core::paths::data_dir();
    if (!data_dir) return core::fail(data_dir.error());
    return read_setting(*data_dir, group, owner_key);
}

core::Result<void> write_setting(SettingGroup group, std::string_view owner_key, std::string_view json_text) {
    auto data_dir = core::paths::data_dir();
    if (!data_dir) return core::fail(data_dir.error());
    return write_setting(*data_dir, group, owner_key, json_text);
}

}  // namespace db
