// The image provider catalogue and the readers of the providers' model lists.
#include "handlers/gateway/image_catalogue.h"

#include <nlohmann/json.hpp>

#include "core/text.h"

namespace handlers::gateway {
namespace {

// Holds the fixed table of image providers and turns the entries of their differing model lists
// into one common record. Lookups build the table afresh from the given settings, or from the
// environment, and search it by id, so there is no shared state and a changed address takes effect
// at the next call. The list readers take one JSON entry each and answer none for an entry to
// skip, while the fal merge works on a whole answer and is called again for the next category with
// the same vector.
constexpr std::size_t kDescriptionCharacters = 160;

// Yields none alike for an entry that is no object, a missing member and a member of another type,
// so the readers below can take untrusted JSON without a type exception. An empty text still
// counts as present.
std::optional<std::string> text_member(const core::Json& entry, const char* name) {
    if (!entry.is_object()) return std::nullopt;
    const auto found = entry.find(name);
    if (found == entry.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// Returns a string of its own, since `text` ends with this call. An absent description stays none,
// which later becomes null in the JSON.
std::optional<std::string> short_description(const core::Json& entry, const char* name) {
    std::optional<std::string> text = text_member(entry, name);
    if (!text) return std::nullopt;
    return std::string(core::first_characters(*text, kDescriptionCharacters));
}

// Missing or wrongly typed data counts as no image input. With "input_modalities" of ["text",
// "image"] the loop passes over the first element and answers true at the second.
bool takes_image_input(const core::Json& entry) {
    if (!entry.contains("architecture") || !entry.at("architecture").is_object()) return false;
    const core::Json& architecture = entry.at("architecture");
    if (!architecture.contains("input_modalities") || !architecture.at("input_modalities").is_array()) return false;
    for (const core::Json& input : architecture.at("input_modalities")) {
        // The type test must come first, because get<std::string>() throws on an element that is
        // not text.
        if (input.is_string() && input.get<std::string>() == "image") return true;
    }
    return false;
}

}  // namespace

std::string_view image_kind_name(ImageProviderKind kind) {
    switch (kind) {
        case ImageProviderKind::openai_images: return "openai_images";
        case ImageProviderKind::gemini: return "gemini";
        case ImageProviderKind::openrouter_chat: return "openrouter_chat";
        case ImageProviderKind::fal: return "fal";
        case ImageProviderKind::bfl: return "bfl";
    }
    // Reached only by a value outside the enumerators, as every named kind returns above.
    return "openai_images";
}

std::vector<ImageProvider> image_provider_catalogue(const ImageSettings& s) {
    using enum ImageProviderKind;
    // The values are matched to the members by position: id, label, base address, keys page, key
    // hint, notes, kind. Swapping two texts would still compile and put them in the wrong members.
    return {
        {"openai", "OpenAI", s.openai_url, "https://platform.openai.com/api-keys", "sk-",
         "GPT Image. Good at following detailed instructions and editing a picture you supply.", openai_images},
        {"google", "Google Gemini", s.google_url, "https://aistudio.google.com/apikey", "AI",
         "Nano Banana. Fast, cheap, and strong at editing a picture you give it.", gemini},
        {"openrouter", "OpenRouter (your own key)", s.openrouter_url, "https://openrouter.ai/keys", "sk-or-",
         "Many image models on one key, billed to your own account.", openrouter_chat},
        {"fal", std::string(kFalLabel), s.fal_url, "https://fal.ai/dashboard/keys", "",
         "Hundreds of editing models, including FLUX and Nano Banana editors.", fal},
        {"bfl", "Black Forest Labs", s.bfl_url, "https://dashboard.bfl.ai/", "",
         "FLUX, from the team that made it. Strong at edits that keep the original look.", bfl},
    };
}

std::vector<ImageProvider> image_provider_catalogue() {
    return image_provider_catalogue(ImageSettings::from_environment());
}

// The match is exact and case-sensitive: "openai" finds a row, "OpenAI" does not.
std::optional<ImageProvider> find_image_provider(std::string_view id, const ImageSettings& settings) {
    for (ImageProvider& provider : image_provider_catalogue(settings)) {
        // The table is a temporary that lives until the loop ends, so the matching row is moved
        // out of it rather than returned by reference.
        if (provider.id == id) return std::move(provider);
    }
    return std::nullopt;
}

std::optional<ImageProvider> find_image_provider(std::string_view id) {
    return find_image_provider(id, ImageSettings::from_environment());
}

// Default settings are enough here, since settings change only addresses and not ids; this spares
// reading the environment.
bool is_image_catalogue_id(std::string_view id) { return find_image_provider(id, ImageSettings{}).has_value(); }

core::Json image_provider_summary(const ImageProvider& provider) {
    core::Json out = core::Json::object();
    out["id"] = provider.id;
    out["label"] = provider.label;
    out["kind"] = image_kind_name(provider.kind);
    out["keys_url"] = provider.keys_url;
    out["key_hint"] = provider.key_hint;
    out["notes"] = provider.notes;
    return out;
}

core::Json image_model_json(const ImageModel& model) {
    core::Json out = core::Json::object();
    out["id"] = model.id;
    out["name"] = model.name;
    // Both branches are spelled as Json because the conditional needs one common type; the key is
    // present even without a description.
    out["description"] = model.description ? core::Json(*model.description) : core::Json(nullptr);
    out["text_to_image"] = model.text_to_image;
    out["image_to_image"] = model.image_to_image;
    return out;
}

std::optional<ImageModel> openai_image_model(const core::Json& entry) {
    std::optional<std::string> id = text_member(entry, "id");
    if (!id || !id->starts_with("gpt-image")) return std::nullopt;
    return ImageModel{*id, *id, "Generates and edits images", true, true};
}

// Example: "models/abc-image" gives the id "abc-image", which is also the shown name when
// "displayName" is absent.
std::optional<ImageModel> gemini_image_model(const core::Json& entry) {
    std::optional<std::string> name = text_member(entry, "name");
    if (!name) return std::nullopt;
    constexpr std::string_view kPrefix = "models/";
    std::string id = name->starts_with(kPrefix) ? name->substr(kPrefix.size()) : *name;
    // The search runs on the shortened id and is case-sensitive, so "Image" alone would not match.
    if (id.find("image") == std::string::npos) return std::nullopt;
    // value_or copies `id`, so this has to stand before the move in the next statement.
    std::string display = text_member(entry, "displayName").value_or(id);
    return ImageModel{std::move(id), std::move(display), text_member(entry, "description"), true, true};
}

std::optional<ImageModel> openrouter_image_model(const core::Json& entry) {
    std::optional<std::string> id = text_member(entry, "id");
    if (!id) return std::nullopt;
    // Copies the id as the fallback name while `id` still holds its text; the next statement moves
    // it away.
    std::string name = text_member(entry, "name").value_or(*id);
    return ImageModel{std::move(*id), std::move(name), short_description(entry, "description"), true,
                      takes_image_input(entry)};
}

// Keeps ids unique across calls. If "a" comes first under text-to-image and again under
// image-to-image, the vector holds one "a" with both flags true, at its first position. An `items`
// that is not an array leaves the vector untouched.
void merge_fal_models(std::vector<ImageModel>& models, const core::Json& items, std::string_view category) {
    if (!items.is_array()) return;
    const bool text_to_image = category == kFalTextToImage;
    const bool image_to_image = category == kFalImageToImage;
    for (const core::Json& entry : items) {
        std::optional<std::string> id = text_member(entry, "id");
        if (!id) continue;
        bool merged = false;
        for (ImageModel& held : models) {
            if (held.id != *id) continue;
            // Flags are only ever switched on, so a later category cannot take away what an
            // earlier one set.
            held.text_to_image = held.text_to_image || text_to_image;
            held.image_to_image = held.image_to_image || image_to_image;
            merged = true;
            break;
        }
        if (merged) continue;
        std::string name = text_member(entry, "title").value_or(*id);
        models.push_back(ImageModel{std::move(*id), std::move(name), short_description(entry, "shortDescription"),
                                    text_to_image, image_to_image});
    }
}

// The two flags at the end of each row are text_to_image and image_to_image, in that order; the
// fill model has only the second, as it needs a picture to work on.
std::vector<ImageModel> bfl_image_models() {
    return {
        {"flux-2-pro-preview", "FLUX.2 [pro]", "Generate, or edit with up to 10 references", true, true},
        {"flux-kontext-pro", "FLUX.1 Kontext [pro]", "Fast, keeps the original look", true, true},
        {"flux-kontext-max", "FLUX.1 Kontext [max]", "Strongest Kontext editing", true, true},
        {"flux-pro-1.1", "FLUX1.1 [pro]", "Text to image, fast and reliable", true, false},
        {"flux-pro-1.1-ultra", "FLUX1.1 [pro] Ultra", "Up to 4MP, image-to-image supported", true, true},
        {"flux-pro-1.0-fill", "FLUX.1 Fill [pro]", "Inpainting and outpainting \u2014 needs an image", false, true},
    };
}

}  // namespace handlers::gateway
