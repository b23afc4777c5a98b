// The open image search and the board part models against fake catalogues on loopback.
#include <cstdio>
#include <set>

#include "core/base64.h"
#include "core/crypto.h"
#include "fakes/picture_fakes.h"
#include "kit/scoped_env.h"
#include "memory_test_support.h"

namespace memory_tests {
namespace {

using testkit::FakePictureCatalogues;

// Checks picture search and board model downloads against local fake servers, so both the answers
// and the requests sent can be examined. Search tests load the two fake catalogues, run the
// command and compare the merged list, whose order matters. Model tests serve a body, ask for its
// address and then look at the cache folder and at the server's request count. A count that stays
// the same shows that the answer came from the cache.
class PictureSearch : public MemoryTest {
protected:
    FakePictureCatalogues catalogues_;

    core::Json search(const core::Json& args) { return ok("image_search", args); }
    // Keeps the order of the reply, so comparing the result checks ranking as well as selection.
    static std::vector<std::string> image_urls(const core::Json& reply) {
        std::vector<std::string> out;
        for (const core::Json& image : reply["images"]) out.push_back(image["imageUrl"]);
        return out;
    }
    // Builds pages keyed from "100" up, with rising index values and picture names c0, c1 and so
    // on. The 640 x 480 size is above the minimum the search accepts, so none is dropped for its
    // size.
    static core::Json commons_pages(int count, int first_index = 0) {
        core::Json pages = core::Json::object();
        for (int i = 0; i < count; ++i) {
            pages[std::to_string(100 + i)] = FakePictureCatalogues::commons_page(
                "File:Pic_" + std::to_string(i) + ".jpg", first_index + i, 640, 480, "c" + std::to_string(i));
        }
        return pages;
    }
};

// The limit defaults to 8 and is held between 1 and 20. It sets the length of the answer and the
// amounts asked of both catalogues.
TEST_F(PictureSearch, TheLimitDecidesWhatIsAskedForAndAnswered) {
    catalogues_.set_commons_pages(commons_pages(30));
    struct Case {
        core::Json max_results;
        std::size_t limit;
    };
    // Null stands for an argument left out and gives 8; 0 is raised to 1, 3 is kept, and 50 is
    // lowered to 20.
    for (const Case& c : {Case{nullptr, 8}, Case{0, 1}, Case{3, 3}, Case{50, 20}}) {
        SCOPED_TRACE(c.max_results.dump());
        // The request logs are emptied for each case, because at(0) below must be this case's
        // request and not the first one's.
        catalogues_.commons().clear();
        catalogues_.openverse().clear();
        core::Json args{{"query", "  fox "}};
        if (!c.max_results.is_null()) args["maxResults"] = c.max_results;
        const core::Json reply = search(args);
        // Thirty Commons pages are on offer, enough to fill even the largest limit of 20.
        EXPECT_EQ(reply["images"].size(), c.limit);
        EXPECT_EQ(reply["method"], "commons+openverse");
        EXPECT_EQ(reply["error"], nullptr);
        const auto commons = catalogues_.commons().requests().at(0);
        const auto openverse = catalogues_.openverse().requests().at(0);
        // Commons is asked for twice the limit, since some of its pages may be dropped as too
        // small. Limits 8, 1, 3 and 20 ask for 16, 2, 6 and 40.
        EXPECT_EQ(commons.query.at("gsrlimit"), std::to_string(std::min<std::size_t>(2 * c.limit, 40)));
        EXPECT_EQ(commons.query.at("gsrsearch"), "fox filetype:bitmap|drawing");
        EXPECT_EQ(commons.query.at("iiprop"), "url|size|extmetadata");
        // The blanks around "  fox " are trimmed before the text goes to either catalogue.
        EXPECT_EQ(openverse.query.at("q"), "fox");
        EXPECT_EQ(openverse.query.at("page_size"), std::to_string(c.limit));
        EXPECT_EQ(openverse.query.at("mature"), "false");
        for (const auto& request : {commons, openverse}) {
            EXPECT_EQ(testkit::header_value(request, "user-agent"),
                      "DozezaViv/1.0 (https://duzive.app; support@duzive.app) picture search");
        }
    }
    // A query of blanks alone is empty after trimming and is refused as an error, not answered
    // with an empty list.
    EXPECT_EQ(refusal("image_search", {{"query", " \t "}}), "Empty search");
}

// Order comes from each page's index, and pages that are too small or have no picture information
// are left out.
TEST_F(PictureSearch, CommonsPagesFollowTheirIndexAndNeedThreeHundredByTwoHundred) {
    core::Json pages = core::Json::object();
    // A page without an index is still used, but comes after those that have one.
    pages["9"] = FakePictureCatalogues::commons_page("File:No_index", std::nullopt, 800, 600, "last");
    // Exactly 300 x 200 is accepted, so both minimums are inclusive. Only the last extension is
    // cut from the title, which keeps the dot in "in.snow".
    pages["3"] = FakePictureCatalogues::commons_page("File:Red_fox_in.snow.jpg", 3, 300, 200, "three");
    // The doubled "File:" prefix must go entirely, as the expected title is just "One".
    pages["1"] = FakePictureCatalogues::commons_page("File:File:One.png", 1, 1280, 900, "one");
    // One pixel short of the minimum height, so its good width does not help.
    pages["2"] = FakePictureCatalogues::commons_page("File:Too_flat.jpg", 2, 1280, 199, "flat");
    // Index 0 would put this page first if it were kept; having no picture information, it is
    // dropped.
    pages["4"] = {{"title", "File:No_info.jpg"}, {"index", 0}};
    catalogues_.set_commons_pages(pages);
    const core::Json reply = search({{"query", "fox"}});
    EXPECT_EQ(image_urls(reply), (std::vector<std::string>{"https://commons.test/one", "https://commons.test/three",
                                                           "https://commons.test/last"}));
    EXPECT_EQ(reply["images"][0],
              (core::Json{{"title", "One"},
                          {"imageUrl", "https://commons.test/one"},
                          {"sourceUrl", "https://commons.test/wiki/one"},
                          {"source", "Wikimedia Commons"},
                          {"width", 1280},
                          {"height", 900},
                          {"license", "CC BY-SA 4.0"}}));
    EXPECT_EQ(reply["images"][1]["title"], "Red fox in.snow");
    EXPECT_EQ(reply["images"][2]["title"], "No index");
}

// Commons pictures come first and Openverse only tops the list up, skipping addresses already
// present.
TEST_F(PictureSearch, OpenverseFillsTheRestWithoutDuplicatesAndWithItsLicenceCodes) {
    core::Json pages = core::Json::object();
    pages["1"] = FakePictureCatalogues::commons_page("File:Shared.jpg", 1, 640, 480, "shared");
    catalogues_.set_commons_pages(pages);
    core::Json shared = FakePictureCatalogues::openverse_result("x", "by");
    // Same address as the Commons picture, so this result must be dropped as a duplicate although
    // its other fields differ.
    shared["url"] = "https://commons.test/shared";
    core::Json no_url = FakePictureCatalogues::openverse_result("nourl", "by");
    no_url.erase("url");
    core::Json odd_size = FakePictureCatalogues::openverse_result("odd", "pdm");
    // A negative width and an absent height are both answered as null, and the picture itself is
    // kept.
    odd_size["width"] = -1;
    odd_size.erase("height");
    catalogues_.set_openverse_results(core::Json::array(
        {shared, FakePictureCatalogues::openverse_result("a", "by-sa"), no_url,
         FakePictureCatalogues::openverse_result("b", "cc0"), FakePictureCatalogues::openverse_result("c", std::nullopt),
         odd_size}));
    const core::Json reply = search({{"query", "fox"}});
    // One Commons picture plus four of the six Openverse results: the duplicate and the one
    // without an address fall out.
    ASSERT_EQ(reply["images"].size(), 5u);
    EXPECT_EQ(reply["images"][0]["source"], "Wikimedia Commons");
    // Licence codes are put in capitals after "CC ", so "by-sa" becomes "CC BY-SA". A result
    // without a code keeps a null licence.
    const std::pair<std::string, core::Json> licences[] = {
        {"https://openverse.test/a", "CC BY-SA"}, {"https://openverse.test/b", "CC CC0"},
        {"https://openverse.test/c", nullptr}, {"https://openverse.test/odd", "CC PDM"}};
    for (std::size_t i = 0; i < std::size(licences); ++i) {
        // Index 0 holds the Commons picture, so the Openverse entries start one place later.
        const core::Json& image = reply["images"][i + 1];
        EXPECT_EQ(image["imageUrl"], licences[i].first);
        EXPECT_EQ(image["license"], licences[i].second);
        EXPECT_EQ(image["source"], "Openverse · flickr");
    }
    EXPECT_EQ(reply["images"][1]["width"], 640);
    EXPECT_EQ(reply["images"][4]["width"], nullptr);
    EXPECT_EQ(reply["images"][4]["height"], nullptr);

    catalogues_.set_commons_pages(commons_pages(6));
    // Six Commons pages are enough for a limit of five, so no Openverse result appears even though
    // that catalogue still has some to give.
    const core::Json five = search({{"query", "fox"}, {"maxResults", 5}});
    EXPECT_EQ(image_urls(five), (std::vector<std::string>{"https://commons.test/c0", "https://commons.test/c1",
                                                          "https://commons.test/c2", "https://commons.test/c3",
                                                          "https://commons.test/c4"}));
}

// One failing catalogue is passed over in silence; only when both fail does the reply carry an
// error, and even then the command itself succeeds.
TEST_F(PictureSearch, OneCatalogueDownAddsNothingAndBothDownAnswerTheError) {
    catalogues_.set_commons_pages(commons_pages(2));
    catalogues_.set_openverse_results(core::Json::array({FakePictureCatalogues::openverse_result("a", "by")}));
    // Commons stays down for the rest of the test, so the later Openverse failure leaves no
    // working catalogue.
    catalogues_.commons_down();
    core::Json reply = search({{"query", "fox"}});
    EXPECT_EQ(image_urls(reply), std::vector<std::string>{"https://openverse.test/a"});
    EXPECT_EQ(reply["method"], "commons+openverse");
    EXPECT_EQ(reply["error"], nullptr);

    // An answer that is not JSON counts as a failure too.
    catalogues_.openverse().on("GET", "/v1/images/", testkit::closing({502, "<html>bad gateway</html>", "text/html"}));
    reply = search({{"query", "fox"}});
    EXPECT_EQ(reply["images"], core::Json::array());
    EXPECT_EQ(reply["method"], "error");
    const std::string error = reply["error"];
    EXPECT_TRUE(error.starts_with("Picture search is unreachable (")) << error;
    EXPECT_TRUE(error.ends_with(")")) << error;
    // The two reasons are joined with "; ", and the second is the Openverse parse failure.
    EXPECT_NE(error.find("; Invalid JSON"), std::string::npos) << error;
}

// Looks at the cache directly: cache_name works out the file name that the command is expected to
// use for an address.
class BoardModels : public MemoryTest {
protected:
    testkit::FakePartCatalogue catalogue_;

    // The name is the first 8 bytes of the SHA-256 of the whole address as 16 hex digits, then a
    // dash and the model's name. Hashing the whole address gives a separate file to the same path
    // with another query.
    static std::string cache_name(const std::string& url, const std::string& model) {
        const core::Sha256Digest digest = core::sha256(url);
        std::string key;
        for (int i = 0; i < 8; ++i) {
            // Room for two hex digits and the null that snprintf adds.
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(digest[i]));
            key += pair;
        }
        return key + "-" + model;
    }
};

// A download is kept as it arrived and answered in base64; the same address asked again makes no
// new request.
TEST_F(BoardModels, AModelIsDownloadedOnceAndThenServedFromTheCache) {
    catalogue_.serve("/models/part v2.glb", "glTF-bytes");
    catalogue_.serve("/", "root");
    struct Case {
        std::string url;
        std::string model;
        std::string bytes;
    };
    // In the cache name "%20" becomes "_20" and the query is left out, so the first two cases
    // differ only in their hash. The root address has no model name, and its file name ends with
    // the dash.
    const Case cases[] = {
        {catalogue_.address("/models/part%20v2.glb"), "part_20v2.glb", "glTF-bytes"},
        {catalogue_.address("/models/part%20v2.glb?rev=2"), "part_20v2.glb", "glTF-bytes"},
        {catalogue_.address("/"), "", "root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(ok("board_model", {{"url", c.url}}), core::base64_encode(std::string_view(c.bytes)));
        EXPECT_EQ(testkit::read_file(data() / "board-models" / cache_name(c.url, c.model)), c.bytes);
    }
    const std::size_t downloads = catalogue_.server().requests().size();
    // The first two addresses share a path but are cached apart, so each of the three cases is
    // downloaded.
    EXPECT_EQ(downloads, 3u);
    EXPECT_EQ(ok("board_model", {{"url", cases[0].url}}), core::base64_encode(std::string_view("glTF-bytes")));
    EXPECT_EQ(catalogue_.server().requests().size(), downloads);

    // A body beyond the cap is refused and nothing is kept.
    testkit::ScopedEnv cap("DOZEZAVIV_BOARD_MODEL_MAX_BYTES", "4");
    // Twenty bytes against a cap of 4. The cap is set only at this point because the ten-byte
    // model above would exceed it too.
    catalogue_.serve("/big.glb", "more than four bytes");
    const std::string big = catalogue_.address("/big.glb");
    EXPECT_FALSE(refusal("board_model", {{"url", big}}).empty());
    EXPECT_FALSE(fs::exists(data() / "board-models" / cache_name(big, "big.glb")));
}

// The host must match the catalogue's exactly. An address that merely ends or begins with the
// right name is refused, and so is the numeric loopback address, even with the server's own port.
TEST_F(BoardModels, OnlyAddressesOnTheCatalogueHostAreFetched) {
    const std::string port = std::to_string(catalogue_.server().port());
    const std::pair<std::string, std::string> cases[] = {
        {"http://127.0.0.1:" + port + "/m.glb", "Only part catalogue models are kept here"},
        {"http://notlocalhost:" + port + "/m.glb", "Only part catalogue models are kept here"},
        {"http://localhost.evil.test:" + port + "/m.glb", "Only part catalogue models are kept here"},
        {"not an address", "Bad model address"},
        {"/models/m.glb", "Bad model address"},
    };
    for (const auto& [url, text] : cases) EXPECT_EQ(refusal("board_model", {{"url", url}}), text) << url;
    // Has to come before the missing model below, which does reach the server and would be counted
    // here.
    EXPECT_TRUE(catalogue_.server().requests().empty());

    EXPECT_EQ(refusal("board_model", {{"url", catalogue_.address("/missing.glb")}}), "Model download failed (404 Not Found)");
    // The body of an error answer must not be cached, or the next call would serve it as a model.
    EXPECT_FALSE(fs::exists(data() / "board-models" / cache_name(catalogue_.address("/missing.glb"), "missing.glb")));
}

// The cache is only a convenience: failing to store a model does not fail the command, but each
// call then downloads again.
TEST_F(BoardModels, AnUnwritableCacheStillAnswersTheModelAndDownloadsAgain) {
    catalogue_.serve("/m.glb", "model");
    // A plain file with the folder's name keeps the cache folder from being created.
    testkit::write_file(data() / "board-models", "in the way");
    for (int call = 1; call <= 2; ++call) {
        EXPECT_EQ(ok("board_model", {{"url", catalogue_.address("/m.glb")}}), core::base64_encode(std::string_view("model")));
        // The request count equals the number of calls so far, 1 and then 2, which shows that
        // nothing was cached in between.
        EXPECT_EQ(catalogue_.server().requests().size(), static_cast<std::size_t>(call));
    }
    EXPECT_EQ(testkit::read_file(data() / "board-models"), "in the way");
}

// A redirect may lead only to public addresses; the catalogue's own host is a setting.
TEST_F(BoardModels, ARedirectToAPrivateAddressIsRefused) {
    // A second server on loopback, so that following the redirect means leaving the catalogue for
    // a private address.
    testkit::FakeHttpServer elsewhere;
    elsewhere.on("GET", "/m.glb", testkit::closing({200, "elsewhere", "model/gltf-binary"}));
    catalogue_.server().on("GET", "/moved.glb",
                           testkit::closing({302, "", "text/plain", {{"Location", elsewhere.base_url() + "/m.glb"}}}));
    const std::string url = catalogue_.address("/moved.glb");
    {
        // The setting is taken away for this block only; at its closing brace the scoped value
        // ends, before the permissive one below begins.
        testkit::ScopedEnv strict("DOZEZAVIV_ALLOW_PRIVATE_ADDRESSES", std::nullopt);
        const std::string refused = refusal("board_model", {{"url", url}});
        EXPECT_TRUE(refused.starts_with("Refused address 127.0.0.1")) << refused;
        // The refusal comes before any connection, so the target has seen no request.
        EXPECT_TRUE(elsewhere.requests().empty());
        EXPECT_FALSE(fs::exists(data() / "board-models" / cache_name(url, "moved.glb")));
    }
    testkit::ScopedEnv allowed("DOZEZAVIV_ALLOW_PRIVATE_ADDRESSES", "1");
    // The same address now works. As the refused attempt left no cached file, this call has to
    // follow the redirect and reach the second server.
    EXPECT_EQ(ok("board_model", {{"url", url}}), core::base64_encode(std::string_view("elsewhere")));
    EXPECT_EQ(elsewhere.requests().size(), 1u);
}

}  // namespace
}  // namespace memory_tests
