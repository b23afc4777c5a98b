// The plain text of a document brought as an answer key, told by its first bytes: office
// documents (a ZIP container: Word, PowerPoint, Excel, OpenDocument) through a small tag scanner
// over their XML parts, PDFs through poppler, RTF through our own reader, and UTF-8 text as it is;
// old compound-file Office documents are refused. Every result is cleaned as a key text is
// (db::normalize_answer_key_text). Each office part is inflated at most to a byte cap.
//
//   ase_extract_document_text (sourcePath) -> the text. Errors: "Failed to read file: <cause>",
//       "Old Office files (.doc, .xls, .ppt) cannot be read. Save it as .docx or PDF and add it
//       again.", "This file could not be opened as a document.", "Failed to read the document:
//       <cause>" ("part too large" past the cap), "This file has no readable text. Use a text,
//       Word, PDF or image file.", "No text was found in this file."
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace handlers::answer_sheets {

// The text of the XML part: paragraphs, rows and breaks as line feeds, tabs and cells as tabs,
// the five entities and &#10; &#9; replaced.
std::string xml_part_text(std::string_view xml);

// The text of an RTF document.
std::string rtf_text(std::string_view rtf);

// The byte as a Windows-1252 character, in UTF-8.
std::string cp1252_char(unsigned char byte);

// The text of the file's bytes; `extension` (lower case, without the dot) picks the parts of an
// office document.
core::Result<std::string> document_text(const std::filesystem::path& file, std::string_view bytes,
                                        std::uint64_t part_max_bytes);

core::Result<std::string> ase_extract_document_text(const std::string& source_path);

}  // namespace handlers::answer_sheets
