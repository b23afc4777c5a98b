// The memory owner's commands, in list order: subjects, sources and chapters of the memory
// library, page images, thumbnails, chapter and book PDFs and page text recognition, the
// cloud-synced registry, the open image search and the board part models.
#include "handlers/memory/chapters.h"
#include "handlers/memory/picture_search.h"
#include "handlers/memory/sources.h"
#include "handlers/memory/subjects.h"
#include "handlers/memory/sync_registry.h"
#include "handlers/memory_pages/chapter_images.h"
#include "handlers/memory_pages/chapter_ocr.h"
#include "handlers/memory_pages/chapter_pdfs.h"
#include "handlers/pageindex/page_index.h"
#include "handlers/vecbase/chat_memory.h"
#include "handlers/vecbase/pdf_embedding.h"
#include "main/command_binder.h"
#include "main/commands/owner_tables.h"

namespace app {

// Builds the memory owner's part of the command table: a fresh vector on each call, with one entry
// for each handler bound in the list. Taking a handler's address runs nothing, so calling this
// function creates no subject, opens no PDF and touches no store; it only describes what can be
// called. The handlers come from four feature namespaces, and the aliases keep the bindings short
// without changing what is bound. No state is kept here between calls, so whatever the commands
// share with each other lives in the handlers and not in this table.
std::vector<CommandEntry> memory_commands() {
    namespace memory = handlers::memory;
    namespace pageindex = handlers::pageindex;
    namespace pages = handlers::memory_pages;
    namespace vecbase = handlers::vecbase;
    // The vector keeps the order in which the entries are written, which is why they are not
    // sorted by namespace: get_pdf_embedding_status and delete_pdf_embeddings follow the pageindex
    // entries although embed_pdf, from the same namespace, stands before them. The first string is
    // the command's name and the rest name its arguments. Names do not always follow the function:
    // create_subject is bound as memory_create_subject, while image_search has no prefix. The two
    // chapter-adding commands share their first seven argument names and differ in the last,
    // pageImages against imagePaths, so a change to the common seven concerns both.
    return {
        command<&memory::create_subject>("memory_create_subject", "name", "kind", "description"),
        command<&memory::list_subjects>("memory_list_subjects", "kind"),
        command<&memory::update_subject>("memory_update_subject", "id", "name", "description"),
        command<&memory::delete_subject>("memory_delete_subject", "id"),
        command<&memory::add_source>("memory_add_source", "subjectId", "pdfBytes", "filename", "totalPages"),
        command<&memory::add_image_source>("memory_add_image_source", "subjectId", "filename", "totalPages"),
        command<&memory::list_sources>("memory_list_sources", "subjectId"),
        command<&memory::delete_source>("memory_delete_source", "id"),
        command<&memory::add_chapter>("memory_add_chapter", "subjectId", "sourceId", "chapterIndex", "title",
                                      "description", "pageFrom", "pageTo", "pageImages"),
        command<&memory::add_chapter_paths>("memory_add_chapter_paths", "subjectId", "sourceId", "chapterIndex",
                                            "title", "description", "pageFrom", "pageTo", "imagePaths"),
        command<&memory::list_chapters>("memory_list_chapters", "subjectId"),
        command<&memory::get_chapter_pages>("memory_get_chapter_pages", "chapterId"),
        command<&pages::get_chapter_images>("memory_get_chapter_images", "chapterId"),
        command<&memory::delete_chapter>("memory_delete_chapter", "id"),
        command<&memory::get_note_context>("memory_get_note_context", "subjectId"),
        command<&memory::get_chapter_source>("memory_get_chapter_source", "chapterId"),
        command<&memory::cloud_synced_list>("memory_cloud_synced_list"),
        command<&memory::cloud_synced_set>("memory_cloud_synced_set", "record"),
        command<&memory::cloud_synced_clear>("memory_cloud_synced_clear", "bookId"),
        command<&pages::build_chapter_pdf>("memory_build_chapter_pdf", "chapterId", "force"),
        command<&pages::build_book_pdf>("memory_build_book_pdf", "sourceId", "force"),
        command<&pages::ensure_chapter_thumbs>("memory_ensure_chapter_thumbs", "chapterId"),
        command<&pages::ocr_is_available>("ocr_is_available"),
        command<&pages::ocr_chapter>("memory_ocr_chapter", "chapterId"),
        command<&memory::image_search>("image_search", "query", "maxResults"),
        command<&memory::board_model>("board_model", "url"),
        command<&vecbase::embed_pdf>("embed_pdf", "pdfPath", "apiKey", "embeddingModel"),
        command<&vecbase::search_pdf_embeddings>("search_pdf_embeddings", "query", "apiKey", "embeddingModel", "limit",
                                                 "pdfPath"),
        command<&vecbase::chat_memory_index>("chat_memory_index", "turns"),
        command<&vecbase::chat_memory_search>("chat_memory_search", "query", "limit", "app", "excludeChatId"),
        command<&vecbase::chat_memory_forget>("chat_memory_forget", "chatId"),
        command<&pageindex::pageindex_build>("pageindex_build", "pdfPath", "access", "summarize"),
        command<&pageindex::pageindex_status>("pageindex_status", "pdfPath"),
        command<&pageindex::pageindex_tree>("pageindex_tree", "pdfPath"),
        command<&pageindex::pageindex_retrieve>("pageindex_retrieve", "pdfPath", "query", "access", "maxChars",
                                                "maxNodes"),
        command<&vecbase::get_pdf_embedding_status>("get_pdf_embedding_status", "pdfPath"),
        command<&vecbase::delete_pdf_embeddings>("delete_pdf_embeddings", "pdfPath"),
    };
}

}  // namespace app
