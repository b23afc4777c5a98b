// The built-in catalogue of the five image providers the gateway generates pictures with, on the
// user's own keys: each row's id, label, wire kind, interface root (a setting, image_settings.h),
// keys page, key hint and note, always in the same order. "duzive", the managed default, is no row.
// Also the three providers whose chat key may be borrowed for images, the record of one image
// model, and the rules that read each provider's model list into such records, with the fixed list
// of the one provider that has no model listing.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "handlers/gateway/image_settings.h"

namespace handlers::gateway {

// The wire family of an image provider.
enum class ImageProviderKind { openai_images, gemini, openrouter_chat, fal, bfl };

// "openai_images", "gemini", "openrouter_chat", "fal", "bfl".
std::string_view image_kind_name(ImageProviderKind kind);

// fal's name as users know it, which also stands in its two messages of the model list.
inline constexpr std::string_view kFalLabel = "fal.ai";

struct ImageProvider {
    std::string id;
    std::string label;
    std::string base_url;  // without a trailing "/"; never sent to the page
    std::string keys_url;
    std::string key_hint;
    std::string notes;
    ImageProviderKind kind = ImageProviderKind::openai_images;
};

// openai, google, openrouter, fal, bfl, with the interface roots of `settings`.
std::vector<ImageProvider> image_provider_catalogue(const ImageSettings& settings);
std::vector<ImageProvider> image_provider_catalogue();  // with ImageSettings::from_environment()

// The row whose id equals `id` exactly; none for any other text ("duzive", a kind's name, an
// "image:" credential id).
std::optional<ImageProvider> find_image_provider(std::string_view id, const ImageSettings& settings);
std::optional<ImageProvider> find_image_provider(std::string_view id);
bool is_image_catalogue_id(std::string_view id);

// The image providers whose key is the chat key saved under the same id, in this order.
inline constexpr std::array<std::string_view, 3> kChatSharedImageProviders = {"openrouter", "openai", "google"};

// {"id", "label", "kind", "keys_url", "key_hint", "notes"}: no base address.
core::Json image_provider_summary(const ImageProvider& provider);

struct ImageModel {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    bool text_to_image = false;
    bool image_to_image = false;
};

// {"id", "name", "description" (text or null), "text_to_image", "image_to_image"}.
core::Json image_model_json(const ImageModel& model);

// One entry of a provider's list, or none when the entry is skipped:
//   OpenAI ("data"): only ids beginning "gpt-image"; name = id, "Generates and edits images".
//   Gemini ("models"): "name" less "models/", only ids holding "image"; "displayName", "description".
//   OpenRouter ("data"): "id", "name", the first 160 characters of "description"; image_to_image
//   only when "architecture"."input_modalities" holds "image".
std::optional<ImageModel> openai_image_model(const core::Json& entry);
std::optional<ImageModel> gemini_image_model(const core::Json& entry);
std::optional<ImageModel> openrouter_image_model(const core::Json& entry);

// The fal categories, asked in this order.
inline constexpr std::string_view kFalTextToImage = "text-to-image";
inline constexpr std::string_view kFalImageToImage = "image-to-image";

// Adds the "items" entries of one fal category answer to `models`: a new id is appended ("title",
// the first 160 characters of "shortDescription", the category's flag); an id already held gains
// the category's flag and keeps its name and description. Entries without a text "id" are skipped.
void merge_fal_models(std::vector<ImageModel>& models, const core::Json& items, std::string_view category);

// Black Forest Labs' six models, in their fixed order.
std::vector<ImageModel> bfl_image_models();

}  // namespace handlers::gateway
