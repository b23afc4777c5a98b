// One local vision task on one picture, chosen by the prompt's words: text extraction ("extract
// text"), background removal ("remove background"), or a description by a vision model of the
// user's Ollama server. Progress goes out as Payload events under the caller's `id`.
//
// Commands:
//   generate_vision_text_local (prompt, localPath, isGpu, id, stopParam, maxTokens, imageUrl);
//     the task's text. Events (`event` "generate_vision_text_local" unless said): STARTING
//     "Starting vision text generation"; then the kind's own (text extraction: STARTING "Starting
//     text extraction..." and CREATE_RICH_TEXT or ERROR with `event` "generate_text_local";
//     description: PROCESSING "Analyzing image with Vision AI..." and COMPLETED); then ERROR, or
//     GENERATING_TEXT and FINISHED_TEXT with the text. The description's model is the last path
//     component of `localPath` ("llava:7b"). Errors: text_detection.h's, background_removal.h's,
//     "Failed to resolve app data directory", "Failed to get app data directory", "Image file not
//     found at path: <path>", "Failed to read image: <why>", "Failed to send request to Ollama:
//     <why>", "Ollama API error: <body>", "Failed to parse Ollama response: <why>".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "platform/shell.h"

namespace handlers::vision {

enum class VisionTaskKind { TextExtraction, BackgroundRemoval, Description };

VisionTaskKind vision_task_kind(std::string_view prompt);

// The body posted to <ollama>/api/generate.
core::Json description_request(const std::string& model, const std::string& prompt, std::string_view image_bytes,
                               int32_t max_tokens);

core::Result<std::string> generate_vision_text_local(std::string prompt, std::string localPath, bool isGpu,
                                                     std::string id, std::string stopParam, int32_t maxTokens,
                                                     std::string imageUrl, platform::AppHandle app);

}  // namespace handlers::vision
