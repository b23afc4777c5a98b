// The projects owner's commands on files: the image tree, PDF documents, models, the media
// library and podcasts, the core collection, the phone upload server, TV casting, the file index,
// template and custom exports, and the office windows with their grid assistant, in list order.
#include "handlers/casting/tv_cast.h"
#include "handlers/file_index/file_index.h"
#include "handlers/folder/bundle_export.h"
#include "handlers/folder/core_collection.h"
#include "handlers/folder/folder_scan.h"
#include "handlers/folder/image_import.h"
#include "handlers/folder/image_tree.h"
#include "handlers/folder/media_library.h"
#include "handlers/folder/model_files.h"
#include "handlers/folder/pdf_attachments.h"
#include "handlers/folder/pdf_documents.h"
#include "handlers/folder/upload_server.h"
#include "handlers/gridpilot/gridpilot_sidecar.h"
#include "handlers/office/office_windows.h"
#include "main/command_binder.h"
#include "main/commands/owner_tables.h"

namespace app {

std::vector<CommandEntry> projects_files_commands() {
    namespace folder = handlers::folder;
    return {
        command<&folder::export_template>("export", "jsonData", "images", "path", "dataType"),
        command<&folder::get_model_path>("get_model_path", "name"),
        command<&folder::export_custom>("export_custom", "data", "images", "name"),
        command<&folder::get_json_from_folder_main>("get_json_from_folder_main", "filePath"),
        command<&folder::save_images_from_json_main>("save_images_from_json_main", "data"),
        command<&folder::list_images>("list_images"),
        command<&folder::images_copy_to_asset_folder>("images_copy_to_asset_folder", "images"),
        command<&folder::insert_image>("insert_image", "filePath"),
        command<&folder::delete_image>("delete_image", "imageId"),
        command<&folder::save_pdf_page_image>("save_pdf_page_image", "imageData", "pdfName", "pageNumber", "folderId"),
        command<&folder::create_pdf_folder>("create_pdf_folder", "pdfName"),
        command<&folder::cleanup_pdf_entries>("cleanup_pdf_entries"),
        command<&folder::save_original_pdf>("save_original_pdf", "pdfData", "pdfName"),
        command<&folder::sync_pdf_folders_from_filesystem>("sync_pdf_folders_from_filesystem"),
        command<&folder::prepare_pdf_attachment>("prepare_pdf_attachment", "pdfPath", "thresholdMb"),
        command<&folder::extract_pdf_text_attachment>("extract_pdf_text_attachment", "pdfPath"),
        command<&folder::start_upload_server>("start_upload_server"),
        command<&folder::save_model_file>("save_model_file", "fileName", "fileData"),
        command<&handlers::casting::scan_tv_devices>("scan_tv_devices"),
        command<&folder::read_model_file>("read_model_file", "path"),
        command<&folder::initialize_podcast_directories>("initialize_podcast_directories"),
        command<&folder::search_podcast_files>("search_podcast_files", "query"),
        command<&folder::search_media_files>("search_media_files", "path", "query"),
        command<&folder::check_core_collection_exists>("check_core_collection_exists"),
        command<&folder::save_web_image>("save_web_image", "url"),
        command<&folder::download_core_collection>("download_core_collection"),
        command<&folder::cleanup_junk_files>("cleanup_junk_files"),
        command<&folder::read_image_as_data_url>("read_image_as_data_url", "filePath"),
        command<&handlers::casting::stream_to_tv>("stream_to_tv", "deviceId", "filePath", "title"),
        command<&folder::get_draco_decoder_path>("get_draco_decoder_path"),
        command<&handlers::file_index::initialize_file_index>("initialize_file_index"),
        command<&handlers::file_index::search_files>("search_files", "query", "currentPath"),
        command<&folder::convert_avif_to_png>("convert_avif_to_png", "imagePath"),
        command<&folder::import_file>("import_file", "filePath", "fileName"),
        command<&folder::scan_media_directory>("scan_media_directory", "path", "fileType"),
        command<&folder::get_media_file_path>("get_media_file_path", "mediaType", "filePath"),
        command<&folder::download_3d_model_from_url>("download_3d_model_from_url", "url", "filename"),
        command<&folder::cleanup_invalid_filenames>("cleanup_invalid_filenames"),
        command<&handlers::office::office_open_window>("office_open_window", "kind", "path", "label", "title"),
        command<&handlers::office::office_available_kinds>("office_available_kinds"),
        command<&handlers::gridpilot::office_gridpilot>("office_gridpilot", "state", "request"),
        command<&handlers::gridpilot::office_gridpilot_stop>("office_gridpilot_stop", "state"),
        command<&handlers::gridpilot::office_gridpilot_available>("office_gridpilot_available", "state"),
    };
}

}  // namespace app
