// Asking an image provider which image models a key can use, which is also how a key is tested:
// one listing per wire kind (fal's public catalogue twice, one request per category; Black Forest
// Labs a capability check that answers its fixed list), within the connect and total limits of
// image_settings.h, never following a redirect. And the one table that turns an image provider's
// failed reply into a short message for the user. Nothing here logs; every failure text has the key
// cut out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "handlers/gateway/image_catalogue.h"
#include "handlers/gateway/image_settings.h"
#include "net/http_types.h"

namespace handlers::gateway {

// Connect and total limits of a key test or model list.
net::Timeouts image_list_timeouts(const ImageSettings& settings);

// The message for an image provider's reply whose status is outside 200 to 299. The provider's
// words are the first present of the body's "error"."message", "detail", "message" when it is a
// text, else the body's first 200 characters. Lower-cased, words holding "image" with "required"
// or "at least one" give the edits-a-picture sentence, with "not allowed" or "unexpected" the
// only-generates sentence, whatever the status; else 401 / 403 "The provider rejected this key.",
// 402 "That account has no credit left.", 404 "That model was not found at the provider.", 429
// "The provider is rate limiting this key.", any other "Provider error <status>: <words>".
std::string map_image_provider_error(int status, std::string_view body);

// The image models of the provider of `kind` that `key` may use, in the provider's order; never
// empty. Requests (roots from `settings`):
//   openai_images   GET <openai>/models, "Authorization: Bearer <key>"
//   gemini          GET <google>/models?key=<key>
//   openrouter_chat GET <openrouter>/models?output_modalities=image, "Authorization: Bearer <key>"
//   fal             GET <fal catalogue>/api/models?categories=<category>&page_size=60, no key,
//                   text-to-image then image-to-image (the second not sent after a failure)
//   bfl             GET <bfl>/get_result?id=capability-check, "x-key: <key>": 401 / 403 reject the
//                   key, a status of 500 or more is mapped as a failed reply, any other status
//                   accepts it and answers bfl_image_models()
// Errors: "Could not reach <OpenAI|Google|OpenRouter|fal.ai|Black Forest Labs>: <cause>",
// map_image_provider_error, the JSON reader's text for a body that is not JSON, and when no usable
// model is listed "This key has no GPT Image models enabled.", "This key has no image models
// enabled.", "No image models are available on this key.", "fal.ai returned no image models."
core::Result<std::vector<ImageModel>> list_image_provider_models(ImageProviderKind kind, std::string_view key,
                                                                 const ImageSettings& settings);

}  // namespace handlers::gateway
