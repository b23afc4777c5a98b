// The receive pipeline of a blob ticket (see receive.h).
#include "handlers/peerlink/receive.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <filesystem>

#include "core/logging.h"
#include "core/unicode_case.h"
#include "core/uuid.h"
#include "core/atomic_file.h"
#include "db/tables_assets.h"
#include "handlers/folder/image_codec.h"
#include "handlers/image_tree/image_tree.h"
#include "handlers/peerlink/node.h"
#include "handlers/peerlink/ticket.h"

namespace fs = std::filesystem;

namespace handlers::peerlink {

namespace {

bool kept(UChar32 c) {
    if (c == '-' || c == '.' || c == '_') return true;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const int8_t type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string error_text(const std::error_code& error) { return error.message(); }

}  // namespace

std::string offered_file_name(const std::optional<std::string>& name, std::string_view id8) {
    std::string out;
    if (name) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(name->data());
        const auto length = static_cast<int32_t>(name->size());
        int32_t at = 0;
        while (at < length) {
            const int32_t start = at;
            UChar32 c = 0;
            U8_NEXT(bytes, at, length, c);
            if (c >= 0 && kept(c)) out.append(name->data() + start, static_cast<std::size_t>(at - start));
        }
    }
    if (out.empty()) return "blob-" + std::string(id8) + ".bin";
    return out;
}

core::Result<DownloadResult> download_blob_ticket(platform::AppHandle app, const std::string& ticket_text,
                                                  const std::optional<std::string>& name) {
    auto node = build_peer_endpoint();
    if (!node) return core::fail(node.error());
    auto ticket = parse_ticket(ticket_text);
    if (!ticket) return core::fail("invalid ticket: " + ticket.error());
    if (auto fetched = node->fetch(*ticket); !fetched) return core::fail("download failed: " + fetched.error());
    const auto blob = node->store().get(ticket->hash);
    if (!blob) return core::fail("size check failed: blob missing after download");
    const std::string& bytes = *blob;

    auto data_dir = app.data_dir();
    if (!data_dir) return core::fail("App data directory not found");
    const std::string id = core::uuid_v4();
    const std::string id8 = id.substr(0, 8);
    const std::string file_name = offered_file_name(name, id8);

    fs::path path;
    std::string stored_name;
    std::error_code error;
    const bool pdf = folder::is_pdf_upload(bytes, file_name);
    if (pdf || folder::raster_format(bytes).empty()) {
        const fs::path inbox = *data_dir / "peerlink-incoming";
        fs::create_directories(inbox, error);
        if (error) return core::fail("mkdir inbox: " + error_text(error));
        stored_name = id8 + "-" + file_name;
        path = inbox / stored_name;
        if (auto written = core::write_file_atomic(path, bytes); !written) {
            return core::fail("write blob: " + written.error());
        }
    } else {
        const fs::path images = *data_dir / "user" / "images";
        fs::create_directories(images, error);
        if (error) return core::fail("mkdir user/images: " + error_text(error));
        if (auto checked = folder::check_raster(bytes, folder::ImageLimits::from_environment()); !checked) {
            return core::fail("jpeg encode: Failed to load image: " + checked.error());
        }
        auto jpeg = folder::image_bytes_to_jpeg(bytes);
        if (!jpeg) return core::fail("jpeg encode: " + jpeg.error());
        stored_name = "image_" + id + ".jpg";
        path = images / stored_name;
        if (auto written = core::write_file_atomic(path, *jpeg); !written) {
            return core::fail("write image: " + written.error());
        }
        const std::string status = image_tree::insert_image_entry(db::ImageEntry{
            .id = id, .parent_id = "0", .path = "user/images/" + stored_name, .name = stored_name, .entry_type = "file"});
        if (status != "SUCCESS") core::print_error_line("[peerlink] create_image failed: " + status);
    }
    DownloadResult result{id, path.string(), stored_name};
    app.shell().emit("file_complete", core::Json{{"id", result.id},
                                                 {"filePath", core::lossy_utf8(result.path)},
                                                 {"name", core::lossy_utf8(result.name)}});
    return result;
}

void receive_cloud_share_ticket(platform::AppHandle app, const std::string& ticket,
                                const std::optional<std::string>& name) {
    auto received = download_blob_ticket(app, ticket, name);
    if (received) {
        core::print_line("[cloud_share] received " + received->id + " name=" + received->name +
                         " path=" + received->path);
        return;
    }
    core::print_error_line("[cloud_share] download failed: " + received.error());
    app.shell().emit("file_error", core::Json{{"error", core::lossy_utf8(received.error())}});
}

void report_ticket_receive(platform::AppHandle app, const std::string& ticket, const std::string& name) {
    auto received = download_blob_ticket(app, ticket, name);
    if (received) {
        core::print_line("peerlink blob received: id=" + received->id + " name=" + received->name +
                         " path=" + received->path);
        return;
    }
    core::print_error_line("peerlink download failed: " + received.error());
    app.shell().emit("file_error", core::Json{{"error", core::lossy_utf8(received.error())}});
}

core::Result<std::string> start_peerlink_node(platform::AppHandle) {
    auto node = build_peer_endpoint();
    if (!node) return core::fail(node.error());
    return endpoint_id_hex(*node);
}

}  // namespace handlers::peerlink
