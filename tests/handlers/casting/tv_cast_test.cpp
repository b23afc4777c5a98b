// TV casting through the dispatcher against fake renderers on loopback: the search address, the
// LAN address and the file server's port are pointed at loopback and a free port, and the idle
// waits are shortened (the defaults stay what a real network needs).
#include <sys/socket.h>

#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "fake_renderer.h"
#include "handlers/casting/cast_settings.h"
#include "kit/scoped_env.h"
#include "platform/lan_address.h"
#include "kit/test_app.h"

namespace {

namespace casting = handlers::casting;
using casting_test::FakeRenderer;
using casting_test::soap_value;
using casting_test::xml_unescape;
using core::Json;
using testkit::ScopedEnv;

// Long enough for a loaded machine to deliver a loopback answer; a scan or cast waits this long
// after the last answer.
constexpr const char* kIdleMs = "1500";

// Fixture for the cast tests. Members are built in declaration order, so the responder already
// holds a port when the environment is set, and the app is constructed last with the overrides in
// place. Tests then queue answers on the responder, call a command and read back what the
// renderers saw. An override made inside a test covers the fixture's value for that scope.
class TvCast : public ::testing::Test {
protected:
    // Overrides take a string, or nullopt for a variable that is absent. The interface variable is
    // cleared so that a value from the developer's shell cannot reach the tests, and port 0 asks
    // the system for a free one.
    TvCast()
        : ssdp_address_(std::string(casting::kSsdpAddressVariable), "127.0.0.1"),
          ssdp_port_(std::string(casting::kSsdpPortVariable), std::to_string(responder.port())),
          scan_idle_(std::string(casting::kScanIdleVariable), kIdleMs),
          select_idle_(std::string(casting::kSelectIdleVariable), kIdleMs),
          lan_address_(std::string(platform::kLanAddressVariable), "127.0.0.1"),
          lan_interface_(std::string(casting::kLanInterfaceVariable), std::nullopt),
          cast_port_(std::string(casting::kCastPortVariable), "0") {}

    // The stream is a temporary, so it is flushed and closed at the end of its statement, before a
    // cast can open the file. Binary mode keeps the byte count equal to content.size(), which the
    // range checks depend on.
    std::filesystem::path media(const std::string& name, const std::string& content) {
        const std::filesystem::path path = app.temp() / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // The deviceId is a search text rather than an exact name. Failures come back in the Result so
    // that tests can compare the whole error chain.
    core::Result<Json> cast(const std::string& device_id, const std::filesystem::path& file) {
        return app.invoke("stream_to_tv", {{"deviceId", device_id}, {"filePath", file.string()}, {"title", "Lesson"}});
    }

    // Has to stay above the overrides: the constructor reads its port for ssdp_port_, and C++
    // initialises members in declaration order whatever the initialiser list says.
    casting_test::SsdpResponder responder;
    ScopedEnv ssdp_address_, ssdp_port_, scan_idle_, select_idle_, lan_address_, lan_interface_, cast_port_;
    // Kept last so that it is destroyed first, while the overrides and the responder still exist.
    testkit::TestApp app;
};

// Keeps the order in which the renderer lists its actions, so comparing the whole vector catches a
// missing, extra or swapped action.
std::vector<std::string> action_names(const FakeRenderer& renderer) {
    std::vector<std::string> names;
    for (const casting_test::Action& action : renderer.actions()) names.push_back(action.name);
    return names;
}

// Seven answers go in and two devices come out. The usable Kitchen TV answers after the unusable
// ones, so a bad answer must be skipped without ending the scan.
TEST_F(TvCast, ScanListsEachRendererOnceInAnswerOrderAndLeavesOutDevicesItCannotUse) {
    FakeRenderer living_room("Living Room TV");
    FakeRenderer kitchen("Kitchen TV");
    FakeRenderer speaker("Speaker");  // its description offers no AV Transport service
    // The description still loads and parses; just the service type differs, so the speaker is
    // dropped for what it offers and not for a failed fetch.
    speaker.http().on("GET", "/description.xml",
                      testkit::Reply{.body = casting_test::description_xml(FakeRenderer::kMediaRenderer, "Speaker",
                                                                           "/control", "urn:x:service:Other:1"),
                                     .content_type = "text/xml"});
    FakeRenderer gone("Gone");  // its description is not found
    gone.http().on("GET", "/description.xml", testkit::Reply{.status = 404, .body = "", .content_type = "text/plain"});
    FakeRenderer elsewhere("Elsewhere");  // answers from 127.0.0.1 but names another address
    std::string elsewhere_answer = elsewhere.answer();
    elsewhere_answer.replace(elsewhere_answer.find("127.0.0.1"), 9, "127.0.0.2");
    // The living room answers twice to exercise the duplicate check, and the last item is a NOTIFY
    // message, not a reply to a search.
    responder.answer_with({living_room.answer(), speaker.answer(), living_room.answer(), gone.answer(),
                           elsewhere_answer, kitchen.answer(), "NOTIFY * HTTP/1.1\r\nLOCATION: x\r\n\r\n"});

    const core::Result<Json> devices = app.invoke("scan_tv_devices");

    ASSERT_TRUE(devices) << devices.error();
    // Doubled braces are fmt's escape for literal ones. Both entries share the same id, the device
    // type, so it is the address that tells the two apart.
    EXPECT_EQ(*devices, Json::parse(fmt::format(
                            R"([{{"id":"{0}","name":"Living Room TV","address":"{1}"}},
                                {{"id":"{0}","name":"Kitchen TV","address":"{2}"}}])",
                            FakeRenderer::kMediaRenderer, living_room.location(), kitchen.location())));
    // Pins the order of the keys as well as their values: sorted keys would put "address" first.
    EXPECT_EQ(devices->at(0).begin().key(), "id");
    EXPECT_TRUE(elsewhere.http().requests().empty()) << "a description at another address is never fetched";
    ASSERT_EQ(responder.searches().size(), 1u);
    // The datagram is compared whole, including the blank line that ends it. HOST carries the
    // overridden address and port, not fixed text.
    EXPECT_EQ(responder.searches()[0],
              fmt::format("M-SEARCH * HTTP/1.1\r\nHOST: 127.0.0.1:{}\r\nMAN: \"ssdp:discover\"\r\nMX: 3\r\n"
                          "ST: urn:schemas-upnp-org:service:AVTransport:1\r\n\r\n",
                          responder.port()));
}

TEST_F(TvCast, ScanWithNoRendererAnswersAnEmptyArray) {
    // Nothing is queued on the responder, so the scan runs its full idle wait; 100 ms replaces the
    // fixture's 1500 to keep the test short.
    const ScopedEnv quick(std::string(casting::kScanIdleVariable), "100");
    EXPECT_EQ(app.invoke("scan_tv_devices"), Json::array());
}

TEST_F(TvCast, DiscoveryFailureCarriesBothPrefixes) {
    const ScopedEnv bad(std::string(casting::kSsdpAddressVariable), "not-an-address");
    // The scan command adds the same prefix that the discovery error already carries, so it
    // appears twice here. The cast below wraps the same inner error in its own prefix, so it
    // appears once.
    EXPECT_EQ(app.invoke("scan_tv_devices").error(),
              "Failed to discover devices: Failed to discover devices: invalid search address 'not-an-address'");
    EXPECT_EQ(cast("TV", media("a.mp4", "x")).error(),
              "Failed to create renderer: Failed to discover devices: invalid search address 'not-an-address'");
}

TEST_F(TvCast, CastSetsTheUriBeforePlayAnswersAndTheRendererFetchesARange) {
    FakeRenderer tv("Living Room TV");
    responder.answer_with({tv.answer()});
    const std::filesystem::path file = media("clip one.mp4", "0123456789abcdef");

    // "Living Room" is a part of the renderer's name, which is enough to select it.
    const core::Result<Json> answer = cast("Living Room", file);

    ASSERT_TRUE(answer) << answer.error();
    // A successful cast has no data to report and answers JSON null.
    EXPECT_EQ(*answer, Json(nullptr));
    EXPECT_EQ(action_names(tv), (std::vector<std::string>{"SetAVTransportURI", "Play"}));
    const std::vector<casting_test::Action> actions = tv.actions();
    // The URI travels as text inside XML, so it is unescaped before it is compared as a URL.
    const std::string uri = xml_unescape(soap_value(actions[0].body, "CurrentURI"));
    EXPECT_TRUE(uri.starts_with("http://127.0.0.1:")) << uri;
    // The space in "clip one.mp4" must be percent-encoded, or the URL would not be valid in the
    // renderer's HTTP request.
    EXPECT_TRUE(uri.ends_with("/clip%20one.mp4")) << uri;
    EXPECT_EQ(soap_value(actions[0].body, "InstanceID"), "0");
    EXPECT_EQ(soap_value(actions[0].body, "CurrentURIMetaData"), "");
    EXPECT_EQ(soap_value(actions[1].body, "Speed"), "1");
    EXPECT_EQ(soap_value(actions[1].body, "InstanceID"), "0");
    // Range ends are inclusive: bytes 2-5 of "0123456789abcdef" are the four characters "2345",
    // and 16 is the full file length.
    EXPECT_EQ(tv.fetched(), (std::pair<int, std::string>{206, "2345"}));
    EXPECT_EQ(tv.content_range(), "bytes 2-5/16");
}

TEST_F(TvCast, DeviceIdIsAPlainCaseSensitiveSubstringOfTheDescriptionLine) {
    FakeRenderer first("Living Room TV");
    FakeRenderer second("Kitchen TV");
    responder.answer_with({first.answer(), second.answer()});
    const std::filesystem::path file = media("clip.mp4", "0123456789");
    struct Case {
        std::string device_id;
        FakeRenderer* chosen;
    };
    // The third and fifth queries match both renderers, so the one that answered first wins. The
    // fourth is a complete description line: device type, service type, name, then "@" and the
    // location. Its square brackets would mean something else if the query were taken as a
    // pattern.
    const std::vector<Case> cases = {
        {"Kitchen", &second},
        {second.location(), &second},
        {FakeRenderer::kMediaRenderer, &first},
        {"[urn:schemas-upnp-org:device:MediaRenderer:1][urn:schemas-upnp-org:service:AVTransport:1] Kitchen TV @ " +
             second.location(),
         &second},
        {"TV", &first},
    };
    for (const Case& c : cases) {
        // Actions pile up over the loop because the renderers outlive each case, so the test
        // compares growth. A cast adds two actions to the chosen renderer and none to the other.
        const std::size_t before_first = first.actions().size();
        const std::size_t before_second = second.actions().size();
        ASSERT_TRUE(cast(c.device_id, file)) << c.device_id;
        EXPECT_EQ(first.actions().size() - before_first, c.chosen == &first ? 2u : 0u) << c.device_id;
        EXPECT_EQ(second.actions().size() - before_second, c.chosen == &second ? 2u : 0u) << c.device_id;
    }
    // A query without a match waits out the idle time. 250 ms is printed as 0.25 seconds, which
    // shows that the message reports the configured wait. Lower-case "kitchen" fails where
    // "Kitchen" succeeded above.
    const ScopedEnv quick(std::string(casting::kSelectIdleVariable), "250");
    EXPECT_EQ(cast("kitchen", file).error(),
              "Failed to create renderer: No render found withing 0.25 seconds with query 'kitchen'");
}

TEST_F(TvCast, NoMatchWithTheDefaultWaitNamesFiveSeconds) {
    // With the variable absent the built-in wait applies, so this test really takes that long.
    const ScopedEnv default_wait(std::string(casting::kSelectIdleVariable), std::nullopt);
    EXPECT_EQ(cast("Bedroom", media("clip.mp4", "x")).error(),
              "Failed to create renderer: No render found withing 5 seconds with query 'Bedroom'");
}

TEST_F(TvCast, MissingFileFailsAfterSelectionAndBeforeAnyAction) {
    FakeRenderer tv("TV");
    responder.answer_with({tv.answer()});
    const std::string missing = (app.temp() / "missing.mp4").string();

    EXPECT_EQ(cast("TV", missing).error(), "Failed to create server: File '" + missing + "' does not exist");
    // Counted before the second cast, which may fetch the description again. One request shows
    // that the device had been selected when the missing file was noticed.
    EXPECT_EQ(tv.http().requests().size(), 1u) << "the description only";
    // A directory exists but cannot be served, so it gets an error of its own.
    EXPECT_EQ(cast("TV", app.temp().path()).error(),
              "Failed to create server: File '" + app.temp().path().string() + "' is not a regular file");
    EXPECT_TRUE(tv.actions().empty());
}

TEST_F(TvCast, MissingLanAddressFailsBeforeAnyDiscovery) {
    // Both overrides are needed: without a given address the lookup goes to the network interface,
    // and the name set below does not exist on the machine.
    const ScopedEnv no_address(std::string(platform::kLanAddressVariable), std::nullopt);
    const ScopedEnv no_interface(std::string(casting::kLanInterfaceVariable), "no-such-if0");
    EXPECT_EQ(cast("TV", media("clip.mp4", "x")).error(),
              "Failed to get IP: Failed to identify local address: interface 'no-such-if0' has no IPv4 address");
    // No search went out, so the local address is settled before discovery begins.
    EXPECT_TRUE(responder.searches().empty());
}

TEST_F(TvCast, UnparsableLanAddressFailsToCreateTheServer) {
    FakeRenderer tv("TV");
    responder.answer_with({tv.answer()});
    // A host name gets past the address lookup, since it is taken as given, and is refused later
    // when the server needs a numeric address.
    const ScopedEnv bad(std::string(platform::kLanAddressVariable), "tv.local");
    EXPECT_EQ(cast("TV", media("clip.mp4", "x")).error(),
              "Failed to create server: Failed to parse host address 'tv.local'");
    EXPECT_TRUE(tv.actions().empty());
}

TEST_F(TvCast, RefusalsOfTheRendererNameTheFailedAction) {
    FakeRenderer tv("TV");
    responder.answer_with({tv.answer()});
    const std::filesystem::path file = media("clip.mp4", "x");
    // The two empty braces take the error code and the description. The text is not a compile-time
    // constant, hence fmt::runtime at each use.
    const std::string fault =
        R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><s:Fault>)"
        R"(<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail><UPnPError )"
        R"(xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>{}</errorCode><errorDescription>{}</errorDescription>)"
        R"(</UPnPError></detail></s:Fault></s:Body></s:Envelope>)";

    tv.fail("Play", 500, fmt::format(fmt::runtime(fault), 701, "Transition not available"));
    EXPECT_EQ(cast("TV", file).error(), "Failed to play: Failed to Play: UPnP error 701: Transition not available");
    EXPECT_EQ(action_names(tv), (std::vector<std::string>{"SetAVTransportURI", "Play"}));

    tv.fail("SetAVTransportURI", 500, fmt::format(fmt::runtime(fault), 714, "Illegal MIME-type"));
    EXPECT_EQ(cast("TV", file).error(),
              "Failed to play: Failed to set AVTransportURI: UPnP error 714: Illegal MIME-type");
    // The count includes the two actions of the first cast: 2 + 1 = 3, the third being the refused
    // URI.
    EXPECT_EQ(action_names(tv).size(), 3u) << "no Play after a refused URI";

    // The body is no SOAP fault, so there is no UPnP error to quote and the message falls back to
    // the HTTP status.
    tv.fail("SetAVTransportURI", 503, "busy");
    EXPECT_EQ(cast("TV", file).error(), "Failed to play: Failed to set AVTransportURI: HTTP 503");
}

TEST_F(TvCast, APortThatCannotBeBoundFailsToStreamBeforeAnyAction) {
    FakeRenderer tv("TV");
    responder.answer_with({tv.answer()});
    // Must live until the cast has returned, because its open socket is what makes the cast
    // server's bind fail.
    testkit::FakeHttpServer holder;  // holds a port on 127.0.0.1
    const ScopedEnv taken(std::string(casting::kCastPortVariable), std::to_string(holder.port()));
    EXPECT_EQ(cast("TV", media("clip.mp4", "x")).error(),
              fmt::format("Failed to play: Failed to stream: cannot listen on 127.0.0.1:{}", holder.port()));
    EXPECT_TRUE(tv.actions().empty());
}

TEST_F(TvCast, ASecondCastSwapsTheServedFileOnTheSameServer) {
    FakeRenderer tv("TV");
    responder.answer_with({tv.answer()});
    // An open-ended range returns the complete file, yet still with status 206 since it was asked
    // for as a range.
    tv.fetch_range("0-");
    ASSERT_TRUE(cast("TV", media("first.mp4", "first file")));
    const std::string first_uri = xml_unescape(soap_value(tv.actions()[0].body, "CurrentURI"));
    EXPECT_EQ(tv.fetched().second, "first file");

    ASSERT_TRUE(cast("TV", media("second.mkv", "second file")));
    // Index 2 is the second cast's URI action; 0 and 1 are the URI and Play of the first.
    const std::string second_uri = xml_unescape(soap_value(tv.actions()[2].body, "CurrentURI"));
    EXPECT_EQ(tv.fetched(), (std::pair<int, std::string>{206, "second file"}));

    const auto port_of = [](const std::string& uri) { return uri.substr(0, uri.find('/', 7)); };
    EXPECT_EQ(port_of(first_uri), port_of(second_uri));
    httplib::Client client(port_of(first_uri));
    const httplib::Result old = client.Get(first_uri.substr(port_of(first_uri).size()));
    // A result means that the server still answers; the 404 below then concerns the old path alone
    // and not a stopped server.
    ASSERT_TRUE(old);
    EXPECT_EQ(old->status, 404) << "the first file is no longer served";
}

TEST_F(TvCast, TwoCastsAtOnceBothAnswerAndShareOneServer) {
    FakeRenderer first("Living Room TV");
    FakeRenderer second("Kitchen TV");
    responder.answer_with({first.answer(), second.answer()});
    // Starts as an error so that a thread that stored nothing shows up as "not run" instead of as
    // success.
    core::Result<Json> to_first = std::unexpected("not run");
    core::Result<Json> to_second = std::unexpected("not run");
    // Each thread writes its own result and its own media file, and the results are read after
    // both joins, so the test adds no data race of its own.
    std::thread one([&] { to_first = cast("Living Room", media("one.mp4", "one")); });
    std::thread two([&] { to_second = cast("Kitchen", media("two.mp4", "two")); });
    one.join();
    two.join();

    ASSERT_TRUE(to_first) << to_first.error();
    ASSERT_TRUE(to_second) << to_second.error();
    const auto origin = [](const FakeRenderer& renderer) {
        const std::string uri = xml_unescape(soap_value(renderer.actions().at(0).body, "CurrentURI"));
        return uri.substr(0, uri.find('/', 7));
    };
    // Port 0 would give two servers different ports, so an equal origin shows that both casts used
    // the same one.
    EXPECT_EQ(origin(first), origin(second));
    EXPECT_EQ(action_names(first), (std::vector<std::string>{"SetAVTransportURI", "Play"}));
    EXPECT_EQ(action_names(second), (std::vector<std::string>{"SetAVTransportURI", "Play"}));
}

}  // namespace
