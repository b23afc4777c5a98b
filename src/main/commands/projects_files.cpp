// The projects owner's commands on files: the image tree, PDF documents, models, the media
// library and podcasts, the core collection, the phone upload server, TV casting, the file index,
// template and custom exports, and the office windows with their grid assistant, in list order.
#include "handlers/casting/tv_cast.h"
#include "handlers/core_collection/core_collection.h"
#include "handlers/documents/pdf_attachments.h"
#include "handlers/documents/pdf_documents.h"
#include "handlers/export/bundle_export.h"
#include "handlers/file_index/file_index.h"
#include "handlers/gridpilot/gridpilot_sidecar.h"
#include "handlers/image_tree/folder_scan.h"
#include "handlers/image_tree/image_import.h"
#include "handlers/image_tree/image_tree.h"
#include "handlers/image_tree/model_files.h"
#include "handlers/media_library/media_library.h"
#include "handlers/office/office_windows.h"
#include "handlers/upload_server/upload_server.h"
#include "main/command_binder.h"
#include "main/commands/owner_tables.h"

namespace app {

// Collects the bindings for file work into a new vector on each call. Six namespaces get a local
// alias, while casting, file_index, office and gridpilot are written out in full; both forms bind
// in the same way, and the aliases end with the function. Nothing starts here: the upload server,
// the TV scan and the file index each have a command of their own, and its handler runs when that
// command is called, not when the table is built. An entry added for a new feature also needs that
// feature's header included above.
std::vector<CommandEntry> projects_files_commands() {
    namespace core_collection = handlers::core_collection;
    namespace documents = handlers::documents;
    namespace exporter = handlers::exporter;
    namespace image_tree = handlers::image_tree;
    namespace media_library = handlers::media_library;
    namespace upload_server = handlers::upload_server;
    // The first entry is named export while its function is export_template, since a C++ function
    // cannot be called export. Argument order is set per command and does not carry over between
    // similar ones: search_files lists query before currentPath, but search_media_files lists path
    // before query. A C++ function type holds no parameter names, so these strings are the place
    // where the names are given, and they have to follow the handler's own parameter order. The
    // three gridpilot entries also list state, which office_open_window and office_available_kinds
    // do not have.
    return {
        command<&exporter::export_template>("export", "jsonData", "images", "path", "dataType"),
        command<&image_tree::get_model_path>("get_model_path", "name"),
        command<&exporter::export_custom>("export_custom", "data", "images", "name"),
        command<&image_tree::get_json_from_folder_main>("get_json_from_folder_main", "filePath"),
        command<&image_tree::save_images_from_json_main>("save_images_from_json_main", "data"),
        command<&image_tree::list_images>("list_images"),
        command<&image_tree::images_copy_to_asset_folder>("images_copy_to_asset_folder", "images"),
        command<&image_tree::insert_image>("insert_image", "filePath"),
        command<&image_tree::delete_image>("delete_image", "imageId"),
        command<&documents::save_pdf_page_image>("save_pdf_page_image", "imageData", "pdfName", "pageNumber", "folderId"),
        command<&documents::create_pdf_folder>("create_pdf_folder", "pdfName"),
        command<&documents::cleanup_pdf_entries>("cleanup_pdf_entries"),
        command<&documents::save_original_pdf>("save_original_pdf", "pdfData", "pdfName"),
        command<&documents::sync_pdf_folders_from_filesystem>("sync_pdf_folders_from_filesystem"),
        command<&documents::prepare_pdf_attachment>("prepare_pdf_attachment", "pdfPath", "thresholdMb"),
        command<&documents::extract_pdf_text_attachment>("extract_pdf_text_attachment", "pdfPath"),
        command<&upload_server::start_upload_server>("start_upload_server"),
        command<&image_tree::save_model_file>("save_model_file", "fileName", "fileData"),
        command<&handlers::casting::scan_tv_devices>("scan_tv_devices"),
        command<&image_tree::read_model_file>("read_model_file", "path"),
        command<&media_library::initialize_podcast_directories>("initialize_podcast_directories"),
        command<&media_library::search_podcast_files>("search_podcast_files", "query"),
        command<&media_library::search_media_files>("search_media_files", "path", "query"),
        command<&core_collection::check_core_collection_exists>("check_core_collection_exists"),
        command<&image_tree::save_web_image>("save_web_image", "url"),
        command<&core_collection::download_core_collection>("download_core_collection"),
        command<&core_collection::cleanup_junk_files>("cleanup_junk_files"),
        command<&image_tree::read_image_as_data_url>("read_image_as_data_url", "filePath"),
        command<&handlers::casting::stream_to_tv>("stream_to_tv", "deviceId", "filePath", "title"),
        command<&image_tree::get_draco_decoder_path>("get_draco_decoder_path"),
        command<&handlers::file_index::initialize_file_index>("initialize_file_index"),
        command<&handlers::file_index::search_files>("search_files", "query", "currentPath"),
        command<&image_tree::convert_avif_to_png>("convert_avif_to_png", "imagePath"),
        command<&image_tree::import_file>("import_file", "filePath", "fileName"),
        command<&media_library::scan_media_directory>("scan_media_directory", "path", "fileType"),
        command<&media_library::get_media_file_path>("get_media_file_path", "mediaType", "filePath"),
        command<&image_tree::download_3d_model_from_url>("download_3d_model_from_url", "url", "filename"),
        command<&image_tree::cleanup_invalid_filenames>("cleanup_invalid_filenames"),
        command<&handlers::office::office_open_window>("office_open_window", "kind", "path", "label", "title"),
        command<&handlers::office::office_available_kinds>("office_available_kinds"),
        command<&handlers::gridpilot::office_gridpilot>("office_gridpilot", "state", "request"),
        command<&handlers::gridpilot::office_gridpilot_stop>("office_gridpilot_stop", "state"),
        command<&handlers::gridpilot::office_gridpilot_available>("office_gridpilot_available", "state"),
    };
}

}  // namespace app
