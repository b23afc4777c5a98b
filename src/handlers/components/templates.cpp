// Command bodies of templates and template models.
#include "handlers/components/templates.h"

#include <cstdint>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/logging.h"
#include "db/sqlite.h"
#include "db/tables_projects.h"
#include "core/whole_file.h"

namespace handlers::components {
namespace {

// A metadata file holds three short texts; anything larger is not one.
constexpr std::uintmax_t kMaxMetadataBytes = 1024 * 1024;

// A metadata file's whole text, or nothing when it cannot be read.
std::optional<std::string> read_metadata_file(const std::string& path) {
    // With an error code, a missing file is reported through `ec` instead of an exception; for
    // most thumbnails a missing file is an ordinary case, not a failure.
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    // The size is checked before reading, so an oversized file is never loaded. Exactly 1048576
    // bytes still passes.
    if (ec || size > kMaxMetadataBytes) return std::nullopt;
    core::Result<std::string> text = core::read_whole_file(path);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// An absent member, a null and a number all answer false.
bool is_text_member(const core::Json& object, const char* name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_string();
}

// Absent or null, or a text.
bool is_optional_text_member(const core::Json& object, const char* name) {
    const auto found = object.find(name);
    return found == object.end() || found->is_null() || found->is_string();
}

}  // namespace

core::Result<db::Template> create_template(const std::string& name, const std::string& thumbnail,
                                           const std::string& sheet, db::PooledConnection conn) {
    return db::create_template(*conn, name, thumbnail, sheet);
}

// Checks both records completely before building anything, then writes a new object of six
// members: name, thumbnail and sheet from the template, the three author details from the
// metadata. Other members of either text are dropped. For example, a sheet that also holds
// "extra": 1 comes out without it.
std::optional<std::string> sheet_with_metadata(const std::string& sheet, const std::string& metadata_json) {
    const core::Result<core::Json> parsed_sheet = core::parse_json(sheet);
    if (!parsed_sheet || !parsed_sheet->is_object()) return std::nullopt;
    const core::Json& data = *parsed_sheet;
    for (const char* member : {"name", "thumbnail", "sheet"}) {
        if (!is_text_member(data, member)) return std::nullopt;
    }
    // These are replaced further down, so the template may lack them or hold null; a value of
    // another type, such as a number, means the text is not template data.
    for (const char* member : {"author_name", "author_email", "created_at"}) {
        if (!is_optional_text_member(data, member)) return std::nullopt;
    }
    const core::Result<core::Json> parsed_metadata = core::parse_json(metadata_json);
    if (!parsed_metadata || !parsed_metadata->is_object()) return std::nullopt;
    const core::Json& metadata = *parsed_metadata;
    // All three are required here: a metadata file with only an author name changes nothing, so an
    // answer never mixes old and new details.
    for (const char* member : {"author_name", "author_email", "created_at"}) {
        if (!is_text_member(metadata, member)) return std::nullopt;
    }
    core::Json out = core::Json::object();
    for (const char* member : {"name", "thumbnail", "sheet"}) out[member] = data[member];
    for (const char* member : {"author_name", "author_email", "created_at"}) out[member] = metadata[member];
    return out.dump();
}

// Only a failed query fails the call. A template without a sheet, without a readable metadata file
// or with unexpected contents stays in the list with its sheet as stored.
core::Result<std::vector<db::Template>> get_templates(db::PooledConnection conn) {
    core::Result<std::vector<db::Template>> templates = db::load_templates(*conn);
    if (!templates) return core::fail(templates.error());
    for (db::Template& row : *templates) {
        if (!row.sheet) continue;
        // The suffix follows the full thumbnail path, extension included: "t/a.png" looks for
        // "t/a.png.metadata.json".
        const std::optional<std::string> metadata = read_metadata_file(row.thumbnail + ".metadata.json");
        if (!metadata) continue;
        if (std::optional<std::string> enriched = sheet_with_metadata(*row.sheet, *metadata)) {
            row.sheet = std::move(*enriched);
        }
    }
    return templates;
}

core::Result<std::vector<db::TemplateModel>> get_template_by_id(const std::vector<std::string>& ids,
                                                                db::PooledConnection conn) {
    core::Result<std::vector<db::TemplateModel>> models = db::load_template_models(*conn, ids);
    // Logged only when the query succeeded; an error goes back to the caller unlogged here.
    if (models) core::print_line("projects listed");
    return models;
}

core::Result<std::string> delete_template_models(const std::string& template_id, db::PooledConnection conn) {
    return db::delete_template_model(*conn, template_id);
}

core::Result<std::optional<db::Project>> project_from_template(const std::string& template_id, const std::string& sheet,
                                                               const std::string& thumbnail,
                                                               db::PooledConnection conn) {
    core::Result<std::optional<db::Project>> project =
        db::create_project_from_template(*conn, template_id, sheet, thumbnail);
    // Two checks: the first for a store failure, the second for an id that matched no model, which
    // is a success holding no project.
    if (project && *project) core::print_line("project added");
    return project;
}

}  // namespace handlers::components
