// Fake picture services on loopback.
#include "fakes/picture_fakes.h"

namespace testkit {

// Points both settings at the fake servers, then registers empty answers, so a search made before
// the test sets anything gets a well-formed reply without results.
FakePictureCatalogues::FakePictureCatalogues() {
    commons_env_.emplace("DOZEZAVIV_COMMONS_API_URL", commons_.base_url() + "/w/api.php");
    openverse_env_.emplace("DOZEZAVIV_OPENVERSE_API_URL", openverse_.base_url() + "/v1/images/");
    set_commons_pages(core::Json::object());
    set_openverse_results(core::Json::array());
}

// The constructor has already registered this path, so a later call counts on the newer answer
// taking the older one's place.
void FakePictureCatalogues::set_commons_pages(const core::Json& pages) {
    commons_.on("GET", "/w/api.php", closing(json_reply(200, {{"batchcomplete", ""}, {"query", {{"pages", pages}}}})));
}

void FakePictureCatalogues::set_openverse_results(const core::Json& results) {
    // The count follows the array: two results give "result_count" 2.
    openverse_.on("GET", "/v1/images/",
                  closing(json_reply(200, {{"result_count", results.size()}, {"results", results}})));
}

void FakePictureCatalogues::commons_down() {
    // The old setting ends before the new one begins, so two never overlap on one variable. The
    // fake server itself keeps running.
    commons_env_.reset();
    commons_env_.emplace("DOZEZAVIV_COMMONS_API_URL", "http://127.0.0.1:" + std::to_string(closed_port()) + "/w/api.php");
}

void FakePictureCatalogues::openverse_down() {
    openverse_env_.reset();
    openverse_env_.emplace("DOZEZAVIV_OPENVERSE_API_URL",
                           "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1/images/");
}

core::Json FakePictureCatalogues::commons_page(const std::string& title, std::optional<int> index, int width,
                                               int height, const std::string& name) {
    core::Json page{{"pageid", 1}, {"ns", 6}, {"title", title}};
    // Without an index the key is left out, not set to null.
    if (index) page["index"] = *index;
    // "imageinfo" is an array holding one object. `width` and `height` size the thumbnail only;
    // the full picture stays 4000 by 3000.
    page["imageinfo"] = core::Json::array(
        {{{"thumburl", "https://commons.test/" + name},
          {"thumbwidth", width},
          {"thumbheight", height},
          {"url", "https://commons.test/full/" + name},
          {"width", 4000},
          {"height", 3000},
          {"descriptionurl", "https://commons.test/wiki/" + name},
          {"extmetadata", {{"LicenseShortName", {{"value", "CC BY-SA 4.0"}}}}}}});
    return page;
}

core::Json FakePictureCatalogues::openverse_result(const std::string& name, const std::optional<std::string>& license) {
    core::Json result{{"id", name},
                      {"title", "Openverse " + name},
                      {"url", "https://openverse.test/" + name},
                      {"foreign_landing_url", "https://openverse.test/page/" + name},
                      {"source", "flickr"},
                      {"width", 640},
                      {"height", 480}};
    // No license means no "license" key, so a test can play a result that does not state one.
    if (license) result["license"] = *license;
    return result;
}

FakePartCatalogue::FakePartCatalogue() : host_env_("DOZEZAVIV_PART_CATALOGUE_HOST", "localhost") {}

std::string FakePartCatalogue::address(const std::string& path) const {
    return "http://localhost:" + std::to_string(server_.port()) + path;
}

void FakePartCatalogue::serve(const std::string& path, const std::string& bytes) {
    server_.on("GET", path, closing(Reply{200, bytes, "model/gltf-binary"}));
}

}  // namespace testkit
