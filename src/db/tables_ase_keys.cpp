// Saving answer keys with their page files, the key text and the rubric.
#include "db/tables_ase_keys.h"

#include <span>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/logging.h"
#include "core/uuid.h"
#include "db/ase_files.h"
#include "db/field_text.h"
#include "db/query.h"
#include "db/store.h"

namespace db {
namespace {

namespace fs = std::filesystem;

// The filters below name their columns through this helper, so the table name is written once for
// them.
Column keys_column(const char* name) { return Column{"ase_answer_keys", name}; }

// Looks at the first four bytes only, and the size test comes first so that a shorter or empty
// blob is never indexed past its end. The answer picks the file extension in save_key_rows;
// anything that is not PNG is named .jpg without a further check.
bool is_png(const Blob& bytes) {
    return bytes.size() >= 4 && bytes[0] == 0x89 && bytes[1] == 0x50 && bytes[2] == 0x4E && bytes[3] == 0x47;
}

// The files a key save leaves behind it: the new pages under their temporary names, to be renamed
// after the commit or removed when the save fails, and the old key's pages, removed after the
// commit.
class KeyFiles {
public:
    // data_dir is kept as a reference, so the caller's path must outlive this object, while the
    // assessment id is moved in and owned.
    KeyFiles(const fs::path& data_dir, std::string assessment_id) : data_dir_(data_dir), assessment_id_(std::move(assessment_id)) {}
    // Not copyable, since the destructor of a copy would remove temporary files the other object
    // still has to rename.
    KeyFiles(const KeyFiles&) = delete;
    KeyFiles& operator=(const KeyFiles&) = delete;
    ~KeyFiles() {
        if (finished_) return;
        for (const auto& [temporary, final_name] : pages_) {
            // With an error code, remove does not throw for a file system error, and a page that
            // was registered but never created is no error.
            std::error_code ec;
            fs::remove(temporary, ec);
        }
    }

    core::Result<void> write_page(const fs::path& temporary, const fs::path& final_name, const Blob& bytes) {
        // A folder standing where a page must go would only show at the rename, after the commit.
        std::error_code ec;
        // symlink_status does not follow links, so only a real folder is refused here. A name not
        // yet in use is no folder either and passes.
        if (fs::is_directory(fs::symlink_status(final_name, ec))) return core::fail(final_name.string() + ": Is a directory");
        // Registered before the write, so that the destructor also clears up after a write that
        // fails.
        pages_.emplace_back(temporary, final_name);
        return core::write_file_atomic(temporary, std::span<const std::uint8_t>(bytes));
    }
    void remove_after_commit(std::vector<std::string> old_paths) { old_paths_ = std::move(old_paths); }

    // After the commit: the old pages go, then the new ones take their names.
    core::Result<void> finish() {
        // Set before anything else: the committed row now lists these pages, so from here on the
        // destructor must not remove the temporary files.
        finished_ = true;
        // The old pages must go before the renames, because names repeat from key to key. If the
        // old and the new key both have a page_1.png, removing the old path after the rename would
        // delete the new page.
        for (const auto& old : old_paths_) remove_ase_file(data_dir_, assessment_id_, "key", old);
        for (const auto& [temporary, final_name] : pages_) {
            std::error_code ec;
            // Both names are in the same folder, so this is a plain rename and never a move
            // between file systems.
            fs::rename(temporary, final_name, ec);
            if (ec) return core::fail("Failed to write key page: " + ec.message());
        }
        return {};
    }

private:
    const fs::path& data_dir_;
    std::string assessment_id_;
    std::vector<std::pair<fs::path, fs::path>> pages_;
    std::vector<std::string> old_paths_;
    bool finished_ = false;
};

// The page paths a key row lists; a list that does not parse lists nothing.
std::vector<std::string> listed_pages(const std::string& page_paths_json) {
    std::vector<std::string> paths;
    auto parsed = core::parse_json(page_paths_json);
    if (!parsed || !parsed->is_array()) return paths;
    for (const auto& item : *parsed) {
        // Other elements are skipped, so ["a.png", 3] yields the single path a.png.
        if (item.is_string()) paths.push_back(item.get<std::string>());
    }
    return paths;
}

// The key-saving step inside the caller's transaction, after its ownership check.
core::Result<AseAnswerKey> save_key_rows(Connection& conn, const fs::path& data_dir, std::string_view assessment_id,
                                         const AnswerKeyContent& content, KeyFiles& files) {
    // Any source type other than exactly "text" needs a page. The check stands before the folder
    // is created, so a refused key leaves nothing on disk.
    if (content.source_type != "text" && content.pages.empty()) return core::fail("The answer key has no pages");
    auto folder = ensure_ase_folder(data_dir, assessment_id, "key", "Failed to create key dir: ");
    if (!folder) return core::fail(folder.error());

    core::Json paths = core::Json::array();
    // One stamp serves all pages of this save and keeps its temporary names apart from those of
    // any other save into the same folder.
    const std::string stamp = core::uuid_v4();
    for (std::size_t i = 0; i < content.pages.size(); ++i) {
        const std::string name = "page_" + std::to_string(i + 1) + (is_png(content.pages[i]) ? ".png" : ".jpg");
        // For example, a second page that is not PNG gets the final name page_2.jpg and is first
        // written as .page_2.jpg.<stamp>.part beside it.
        const fs::path final_name = data_dir / *folder / name;
        const fs::path temporary = data_dir / *folder / ("." + name + "." + stamp + ".part");
        if (auto written = files.write_page(temporary, final_name, content.pages[i]); !written) {
            return core::fail("Failed to write key page: " + written.error());
        }
        // The row lists the final name, relative to the data folder, although the file still has
        // its temporary one; finish() makes the two agree after the commit.
        paths.push_back(*folder + "/" + name);
    }

    // Read before the delete below, since the old row is the only list of the old page files. They
    // are only noted here and stay on disk until finish().
    auto old = load_answer_key_of(conn, assessment_id);
    if (old && *old) files.remove_after_commit(listed_pages((*old)->page_paths_json));
    if (auto cleared = execute(conn, Delete("ase_answer_keys").filter(eq(keys_column("assessment_id"), to_value(assessment_id))));
        !cleared) {
        core::log::warn(kLogTarget, "Failed to delete the old answer key: " + cleared.error());
    }

    const std::string id = core::uuid_v4();
    Insert statement{"ase_answer_keys"};
    statement.value("id", to_value(id))
        .value("assessment_id", to_value(assessment_id))
        .value("source_type", to_value(content.source_type))
        .value("page_paths_json", to_value(paths.dump()))
        .value_if_present("text_content", content.text);
    if (auto inserted = execute(conn, statement); !inserted) return core::fail("Insert answer key failed: " + inserted.error());
    // Read back inside the transaction, so the answer also carries the columns the insert did not
    // set.
    auto stored = load_answer_key(conn, id);
    if (!stored) return core::fail("Fetch answer key failed: " + stored.error());
    return stored;
}

// Takes the result of the row work, which as an argument is complete before this function starts.
// A failed result returns without a commit, and the caller's KeyFiles then removes the temporary
// pages. Files are touched only once the commit has succeeded.
core::Result<AseAnswerKey> commit_and_finish(Transaction& transaction, KeyFiles& files, core::Result<AseAnswerKey> saved,
                                             std::string_view commit_failure) {
    if (!saved) return saved;
    if (auto committed = transaction.commit(); !committed) return core::fail(std::string(commit_failure) + committed.error());
    if (auto finished = files.finish(); !finished) return core::fail(finished.error());
    return saved;
}

}  // namespace

// Goes line by line and holds back blank lines until another text line follows. For "a", two blank
// lines and "b", out becomes "a\n", the blanks only set blank_pending, and "b" adds "\n" and
// "b\n"; the final trim leaves "a\n\nb".
std::string normalize_answer_key_text(std::string_view text) {
    std::string out;
    bool blank_pending = false;
    while (true) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trim_end_white_space(text.substr(0, end));
        if (line.empty()) {
            // Blank lines before the first text line are dropped, because out is still empty then.
            blank_pending = !out.empty();
        } else {
            if (blank_pending) out += '\n';
            blank_pending = false;
            out.append(line);
            out += '\n';
        }
        // The last line has no line feed after it and is handled above before the loop ends; an
        // empty text passes through once and gives an empty result.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    // The trim comes before the cut, so outer white space does not count towards the limit. The
    // string is built while out, which the views may point into, still exists.
    return std::string(utf8_prefix(trim_white_space(out), kAnswerKeyTextLimit));
}

core::Result<AseAnswerKey> save_answer_key(Connection& conn, const fs::path& data_dir, std::string_view account_key,
                                           std::string_view assessment_id, const AnswerKeyContent& content) {
    // An immediate transaction takes SQLite's write lock at once, so no other connection can
    // change the assessment or its key between the ownership check and the commit.
    auto transaction = Transaction::begin_immediate(conn);
    if (!transaction) return core::fail("Insert answer key failed: " + transaction.error());
    if (auto owned = load_owned_assessment(conn, assessment_id, account_key); !owned) return core::fail(owned.error());
    KeyFiles files(data_dir, std::string(assessment_id));
    return commit_and_finish(*transaction, files, save_key_rows(conn, data_dir, assessment_id, content, files),
                             "Insert answer key failed: ");
}

core::Result<AseAnswerKey> save_answer_key_text(Connection& conn, const fs::path& data_dir, std::string_view account_key,
                                                std::string_view assessment_id, std::string_view text, bool replace) {
    auto transaction = Transaction::begin_immediate(conn);
    if (!transaction) return core::fail("Save answer key text failed: " + transaction.error());
    if (auto owned = load_owned_assessment(conn, assessment_id, account_key); !owned) return core::fail(owned.error());
    const std::string normalized = normalize_answer_key_text(text);
    auto existing = load_answer_key_of(conn, assessment_id);
    if (!existing) return core::fail("Get answer key failed: " + existing.error());

    // Stays empty when only the text is edited, so finish() then has nothing to remove or rename
    // and the key's page files remain.
    KeyFiles files(data_dir, std::string(assessment_id));
    if (!*existing || replace) {
        if (normalized.empty()) return core::fail("The answer key is empty.");
        // Without pages save_key_rows writes no file, yet it still notes the pages of a replaced
        // key for removal.
        const AnswerKeyContent content{"text", {}, normalized};
        return commit_and_finish(*transaction, files, save_key_rows(conn, data_dir, assessment_id, content, files),
                                 "Insert answer key failed: ");
    }
    const std::string& key_id = (*existing)->id;
    // Only the text column is set: a "pdf" key keeps its source type, pages and rubric when its
    // text is edited.
    Update statement{"ase_answer_keys"};
    statement.set("text_content", normalized.empty() ? Value(nullptr) : to_value(normalized))
        .filter(eq(keys_column("id"), to_value(key_id)));
    if (auto set = execute(conn, statement); !set) return core::fail("Save answer key text failed: " + set.error());
    auto stored = load_answer_key(conn, key_id);
    if (!stored) return core::fail("Fetch answer key failed: " + stored.error());
    return commit_and_finish(*transaction, files, std::move(stored), "Save answer key text failed: ");
}

core::Result<AseAnswerKey> update_answer_key_rubric(Connection& conn, std::string_view account_key,
                                                    std::string_view key_id, std::string_view rubric_json) {
    auto transaction = Transaction::begin_immediate(conn);
    if (!transaction) return core::fail("Update rubric failed: " + transaction.error());
    // The key comes before the ownership check because only its row tells which assessment it
    // belongs to. Any failure of this read gives the same text, whatever the cause.
    auto key = load_answer_key(conn, key_id);
    if (!key) return core::fail("Answer key not found");
    if (auto owned = load_owned_assessment(conn, key->assessment_id, account_key); !owned) return core::fail(owned.error());
    Update statement{"ase_answer_keys"};
    statement.set("question_rubric_json", to_value(rubric_json)).filter(eq(keys_column("id"), to_value(key_id)));
    if (auto set = execute(conn, statement); !set) return core::fail("Update rubric failed: " + set.error());
    auto stored = load_answer_key(conn, key_id);
    if (!stored) return core::fail("Fetch answer key failed: " + stored.error());
    // No files are involved here, so the commit is the last step and needs no KeyFiles.
    if (auto committed = transaction->commit(); !committed) return core::fail("Update rubric failed: " + committed.error());
    return stored;
}

}  // namespace db
