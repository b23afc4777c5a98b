// The image provider catalogue, the readers of the providers' model lists and the image error
// table, as pure functions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "handlers/gateway/image_catalogue.h"
#include "handlers/gateway/image_models.h"

namespace {

namespace gw = handlers::gateway;

// Renders a reader's result as text so that one string comparison checks the whole record,
// including the order of its keys. An empty optional becomes "none", which no dumped JSON object
// can equal, so a rejected entry cannot pass for a record.
std::string dump(const std::optional<gw::ImageModel>& model) {
    return model ? gw::image_model_json(*model).dump() : "none";
}

TEST(ImageCatalogue, HoldsFiveRowsInOrderAndFindsOnlyExactIds) {
    gw::ImageSettings settings;
    // One overridden address is enough to show that the settings reach the catalogue rows; line by
    // line the rest of the row stays as built.
    settings.bfl_url = "http://127.0.0.1:9/v1";
    std::vector<std::string> rows;
    for (const gw::ImageProvider& p : gw::image_provider_catalogue(settings)) {
        // Joining id, label and kind lets a single vector comparison check the number of rows,
        // their order and these three fields together.
        rows.push_back(p.id + "|" + p.label + "|" + std::string(gw::image_kind_name(p.kind)));
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"openai|OpenAI|openai_images", "google|Google Gemini|gemini",
                                              "openrouter|OpenRouter (your own key)|openrouter_chat",
                                              "fal|fal.ai|fal", "bfl|Black Forest Labs|bfl"}));
    EXPECT_EQ(gw::find_image_provider("bfl", settings)->base_url, "http://127.0.0.1:9/v1");
    EXPECT_EQ(gw::find_image_provider("google", settings)->kind, gw::ImageProviderKind::gemini);
    // Near misses that must not resolve: two kind names used as ids, the managed default, an id
    // that already carries the storage prefix, and a row's id in the wrong case. A looser lookup
    // would let a command accept a name the other tables do not know.
    for (const char* id : {"gemini", "duzive", "", "image:openai", "Google", "openai_images"}) {
        EXPECT_FALSE(gw::find_image_provider(id, settings)) << id;
    }
    // The page's summary: no base address.
    EXPECT_EQ(gw::image_provider_summary(*gw::find_image_provider("bfl", settings)).dump(),
              R"({"id":"bfl","label":"Black Forest Labs","kind":"bfl","keys_url":"https://dashboard.bfl.ai/",)"
              R"("key_hint":"","notes":"FLUX, from the team that made it. Strong at edits that keep the original look."})");
    // Providers whose chat key may also serve for images. The list has its own order, which
    // differs from the catalogue's, and leaves out fal and bfl, so those two need an image key of
    // their own.
    EXPECT_EQ(std::vector<std::string_view>(gw::kChatSharedImageProviders.begin(), gw::kChatSharedImageProviders.end()),
              (std::vector<std::string_view>{"openrouter", "openai", "google"}));
}

// Each reader takes one entry of a provider's list and gives a record, or nothing when the entry
// is not an image model or has no usable id. A missing name falls back to the id, and a missing
// description to null, except for OpenAI, where a fixed text is used.
TEST(ImageCatalogue, ReadsEachProvidersModelEntries) {
    const auto json = [](const char* text) { return core::Json::parse(text); };
    // Descriptions are cut at 160 characters, so this one keeps its 150 a's and ten of the e's.
    // The change of letter shows that the start of the text is what survives.
    const std::string long_text = std::string(150, 'a') + std::string(150, 'e');  // 300 characters
    // The cut counts characters, not bytes: 159 a's and one two-byte letter make 160 characters in
    // 161 bytes, hence substr(0, 161) in the expected text. Cutting at 160 bytes would split that
    // letter, and dump() throws on invalid UTF-8.
    const std::string long_utf8 = std::string(159, 'a') + "\u00e9\u00e9\u00e9";   // 162 characters, 165 bytes
    // The table calls the readers while it is being built. Matching is case-sensitive:
    // "GPT-IMAGE-1" and "models/Imagen-4" are refused, while "imagen-image" passes and keeps its
    // id because it has no "models/" prefix to strip. For OpenRouter, editing needs "image" inside
    // a list of input modalities; the bare string "image" does not count.
    const struct {
        std::optional<gw::ImageModel> model;
        std::string expected;
    } cases[] = {
        {gw::openai_image_model(json(R"({"id":"gpt-image-1"})")),
         R"({"id":"gpt-image-1","name":"gpt-image-1","description":"Generates and edits images","text_to_image":true,"image_to_image":true})"},
        {gw::openai_image_model(json(R"({"id":"dall-e-3"})")), "none"},
        {gw::openai_image_model(json(R"({"id":"GPT-IMAGE-1"})")), "none"},
        {gw::openai_image_model(json(R"({"id":7})")), "none"},
        {gw::gemini_image_model(json(R"({"name":"models/gemini-2.5-flash-image","displayName":"Nano","description":"D"})")),
         R"({"id":"gemini-2.5-flash-image","name":"Nano","description":"D","text_to_image":true,"image_to_image":true})"},
        {gw::gemini_image_model(json(R"({"name":"imagen-image"})")),
         R"({"id":"imagen-image","name":"imagen-image","description":null,"text_to_image":true,"image_to_image":true})"},
        {gw::gemini_image_model(json(R"({"name":"models/Imagen-4"})")), "none"},
        {gw::gemini_image_model(json(R"({"displayName":"image"})")), "none"},
        {gw::openrouter_image_model(core::Json{{"id", "a/b"}, {"description", long_text},
                                               {"architecture", {{"input_modalities", {"text", "image"}}}}}),
         R"({"id":"a/b","name":"a/b","description":")" + long_text.substr(0, 160) +
             R"(","text_to_image":true,"image_to_image":true})"},
        {gw::openrouter_image_model(core::Json{{"id", "c"}, {"name", "C"}, {"description", long_utf8},
                                               {"architecture", {{"input_modalities", "image"}}}}),
         R"({"id":"c","name":"C","description":")" + long_utf8.substr(0, 161) +
             R"(","text_to_image":true,"image_to_image":false})"},
        {gw::openrouter_image_model(json(R"({"id":"d","architecture":{"input_modalities":["text"]}})")),
         R"({"id":"d","name":"d","description":null,"text_to_image":true,"image_to_image":false})"},
        {gw::openrouter_image_model(json(R"({"name":"no id"})")), "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(dump(c.model), c.expected);

    // fal: one record per id across both categories, flags joined, the first name kept.
    std::vector<gw::ImageModel> fal;
    // The merge adds to the vector it is given, so the calls build on each other. The repeated x
    // in this list still yields one record, and y, which has no title, is named after its id.
    gw::merge_fal_models(fal, json(R"([{"id":"x","title":"X first","shortDescription":"sx"},{"id":"y"},{"id":"x"}])"),
                         gw::kFalTextToImage);
    // Here x already exists: it gains the editing flag but keeps the title "X first". The entry
    // without an id is dropped, and z is appended with the editing flag alone.
    gw::merge_fal_models(fal, json(R"([{"id":"x","title":"X second"},{"title":"no id"},{"id":"z","title":"Z"}])"),
                         gw::kFalImageToImage);
    // An object in place of a list adds nothing and leaves the three records as they were.
    gw::merge_fal_models(fal, json(R"({"items":"not a list"})"), gw::kFalImageToImage);
    // Collecting the records in an array checks their order too: ids stay where they were first
    // seen, so a later category cannot move them.
    core::Json merged = core::Json::array();
    for (const gw::ImageModel& m : fal) merged.push_back(gw::image_model_json(m));
    EXPECT_EQ(merged.dump(),
              R"([{"id":"x","name":"X first","description":"sx","text_to_image":true,"image_to_image":true},)"
              R"({"id":"y","name":"y","description":null,"text_to_image":true,"image_to_image":false},)"
              R"({"id":"z","name":"Z","description":null,"text_to_image":false,"image_to_image":true}])");

    // Black Forest Labs: six fixed records; only the fill model cannot start from text.
    std::vector<std::string> bfl;
    for (const gw::ImageModel& m : gw::bfl_image_models()) bfl.push_back(m.id + (m.text_to_image ? "" : " (edit only)"));
    EXPECT_EQ(bfl, (std::vector<std::string>{"flux-2-pro-preview", "flux-kontext-pro", "flux-kontext-max", "flux-pro-1.1",
                                             "flux-pro-1.1-ultra", "flux-pro-1.0-fill (edit only)"}));
}

// The checks run in a fixed order: a complaint about the reference image first, then the statuses
// with a message of their own, then a quote of the provider's reply. Swapping the first two would
// turn the 401 and 429 capability cases into key or rate messages.
TEST(ImageProviderErrors, MapsEveryFailedReplyToOneMessage) {
    const std::string edits =
        "This model edits a picture you give it. Attach a reference image, or choose a model that generates from a "
        "description.";
    const std::string generates =
        "This model only generates from a description. Remove the reference image, or choose a model that can edit "
        "one.";
    // A plain body is quoted up to 200 characters, so this one keeps all the p's and the first 100
    // q's.
    const std::string plain300 = std::string(100, 'p') + std::string(200, 'q');
    // Markup is quoted as it came: the 12 characters of opening tags stay, followed by 188 h's,
    // and the closing tags fall off.
    const std::string html = "<html><body>" + std::string(300, 'h') + "</body></html>";
    // The detail here is a list, not a string, so there is no text to lift out and the whole body
    // is quoted.
    const std::string list_detail = R"({"detail":[{"loc":["body","prompt"],"msg":"field required"}]})";
    // The quoted text comes from error.message, then detail, then message. The first string found
    // wins even when it is empty, which is why "ignored" never appears, and detail beats message
    // in the 502 case. A value that is not a string, such as 7 or a bare "overloaded" under error,
    // leads to the raw body.
    const struct {
        int status;
        std::string body;
        std::string expected;
    } cases[] = {
        // A capability complaint wins over every status.
        {400, R"({"error":{"message":"Image is required for this model"}})", edits},
        {401, R"({"error":{"message":"Image is required for this model"}})", edits},
        {429, R"({"detail":"At least one IMAGE must be given"})", edits},
        {400, R"({"message":"Unexpected field: image"})", generates},
        {429, R"({"error":{"message":"image_url is not allowed here"}})", generates},
        {422, R"({"detail":"AN IMAGE IS REQUIRED"})", edits},
        // By status.
        {401, "", "The provider rejected this key."},
        {403, "", "The provider rejected this key."},
        {402, R"({"error":{"message":"Insufficient balance"}})", "That account has no credit left."},
        {404, "<html>nothing</html>", "That model was not found at the provider."},
        {429, R"({"error":{"message":"Slow down"}})", "The provider is rate limiting this key."},
        // Any other status quotes the provider.
        {500, R"({"detail":"Upstream timeout"})", "Provider error 500: Upstream timeout"},
        {500, plain300, "Provider error 500: " + plain300.substr(0, 200)},
        {500, html, "Provider error 500: " + html.substr(0, 200)},
        {422, list_detail, "Provider error 422: " + list_detail},
        {503, R"({"error":"overloaded"})", R"(Provider error 503: {"error":"overloaded"})"},
        {500, R"({"error":{"message":""},"detail":"ignored"})", "Provider error 500: "},
        {502, R"({"message":"bad gateway","detail":"first"})", "Provider error 502: first"},
        {500, R"({"error":{"message":7}})", R"(Provider error 500: {"error":{"message":7}})"},
    };
    for (const auto& c : cases) {
        // Status and body are printed on failure because several rows share the same expected
        // message.
        EXPECT_EQ(gw::map_image_provider_error(c.status, c.body), c.expected) << c.status << " " << c.body;
    }
}

}  // namespace
