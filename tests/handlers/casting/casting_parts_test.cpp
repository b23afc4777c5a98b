// The pieces of casting on their own: reading SSDP answers, reading device descriptions (with
// hostile ones), the address rule for descriptions and control, SOAP requests and faults.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_renderer.h"
#include "handlers/casting/av_transport.h"
#include "handlers/casting/byte_range.h"
#include "handlers/casting/cast_file_server.h"
#include "handlers/casting/cast_settings.h"
#include "handlers/casting/device_description.h"
#include "handlers/casting/ssdp_search.h"
#include "kit/scoped_env.h"
#include "platform/lan_address.h"

namespace {

namespace casting = handlers::casting;
using casting_test::description_xml;

// The same defaults must result whether a variable is unset or holds text that is not a plain
// decimal number in range.
TEST(CastSettings, DefaultsAreTheRealNetworksAndUnreadableValuesFallBack) {
    using testkit::ScopedEnv;
    // The first entry means unset. The others are a negative number, a number with a unit, a
    // hexadecimal one and one too large for 64 bits.
    for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("-1"),
                                                  std::optional<std::string>("5s"), std::optional<std::string>("0x10"),
                                                  std::optional<std::string>("99999999999999999999")}) {
        // The address is text rather than a number, so the malformed numbers are not tried on it.
        // It is unset on the pass where the other variables are unset.
        const ScopedEnv address(std::string(casting::kSsdpAddressVariable), value ? std::optional<std::string>("") : value);
        const ScopedEnv port(std::string(casting::kSsdpPortVariable), value);
        const ScopedEnv scan(std::string(casting::kScanIdleVariable), value);
        const ScopedEnv select(std::string(casting::kSelectIdleVariable), value);
        const ScopedEnv cast_port(std::string(casting::kCastPortVariable), value);
        const ScopedEnv lan(std::string(platform::kLanAddressVariable), std::nullopt);
        const casting::CastSettings settings = casting::CastSettings::from_environment();
        EXPECT_EQ(settings.ssdp_address, "239.255.255.250");
        EXPECT_EQ(settings.ssdp_port, 1900);
        EXPECT_EQ(settings.scan_idle, std::chrono::seconds(1115));
        EXPECT_EQ(settings.select_idle, std::chrono::seconds(5));
        EXPECT_EQ(settings.cast_port, 9000);
        EXPECT_EQ(settings.lan_address, std::nullopt);
    }
    // Zero is a valid port setting and must be kept, not taken for an unreadable value and
    // replaced by 9000.
    const ScopedEnv any_port(std::string(casting::kCastPortVariable), "0");
    EXPECT_EQ(casting::CastSettings::from_environment().cast_port, 0);
}

TEST(SsdpAnswer, ReadsOnlySuccessfulAnswersThatNameALocation) {
    struct Case {
        std::string datagram;
        // No value means that the datagram must be rejected.
        std::optional<std::string> location;
    };
    // Accepted answers may use bare line feeds, a lower-case header name, no space after the
    // colon, trailing spaces and a status line without a reason. "2000" must not pass as 200 by
    // its first three digits, and a NOTIFY is not an answer even though it carries a location.
    const std::vector<Case> cases = {
        {"HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.5:49152/d.xml\r\nST: st\r\nUSN: u\r\n\r\n",
         "http://10.0.0.5:49152/d.xml"},
        {"HTTP/1.1 200 OK\nlocation:http://a/d.xml  \nst:x\n\n", "http://a/d.xml"},
        {"HTTP/1.0 200\r\nLocation: http://a/d.xml\r\n\r\n", "http://a/d.xml"},
        {"HTTP/1.1 200 OK\r\nST: st\r\n\r\n", std::nullopt},
        {"HTTP/1.1 404 Not Found\r\nLOCATION: http://a/d.xml\r\n\r\n", std::nullopt},
        {"HTTP/1.1 2000 OK\r\nLOCATION: http://a/d.xml\r\n\r\n", std::nullopt},
        {"NOTIFY * HTTP/1.1\r\nLOCATION: http://a/d.xml\r\n\r\n", std::nullopt},
        {"M-SEARCH * HTTP/1.1\r\nST: ssdp:all\r\n\r\n", std::nullopt},
        {"", std::nullopt},
        {"HTTP/1.1 200 OK\r\nLOCATION:\r\n\r\n", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<casting::SsdpAnswer> answer = casting::parse_ssdp_answer(c.datagram, "10.0.0.5");
        // This stops the test on a mismatch, so inside the branch below both the answer and the
        // expected location hold a value.
        ASSERT_EQ(answer.has_value(), c.location.has_value()) << c.datagram;
        if (answer) {
            EXPECT_EQ(answer->location, *c.location);
            // The sender is the address passed in beside the datagram, not something read from its
            // text. Descriptions are later checked against it, so a device cannot choose it by
            // what it writes.
            EXPECT_EQ(answer->sender, "10.0.0.5");
        }
    }
}

TEST(DeviceAddress, OnlyPlainHttpAtTheAnsweringAddressIsAccepted) {
    struct Case {
        std::string url;
        bool accepted;
    };
    // The port is not compared and the scheme may be in upper case, but the host must equal the
    // device address as a whole: "192.168.1.20.evil.example" merely begins with it. A relative URL
    // has no host and is refused, so control URLs have to be resolved before this check.
    const std::vector<Case> cases = {
        {"http://192.168.1.20:49152/desc.xml", true},
        {"http://192.168.1.20/ctl", true},
        {"HTTP://192.168.1.20:80/ctl", true},
        {"https://192.168.1.20/ctl", false},
        {"http://127.0.0.1:8080/ctl", false},
        {"http://192.168.1.21/ctl", false},
        {"http://192.168.1.20.evil.example/ctl", false},
        {"http://localhost/ctl", false},
        {"file:///etc/passwd", false},
        {"ftp://192.168.1.20/x", false},
        {"/relative/ctl", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(casting::is_url_at_device(c.url, "192.168.1.20"), c.accepted) << c.url;
}

TEST(DeviceDescription, FindsTheAvTransportServiceAndResolvesItsControlUrl) {
    const std::string url = "http://10.0.0.5:49152/desc.xml";
    // The helper inserts the name as it stands, so "&amp;" is a real XML entity that the reader
    // must decode, and the outer spaces must be trimmed. The helper's XML lists another service
    // first, so the reader has to select by service type.
    const auto renderer = casting::read_description(
        description_xml("urn:schemas-upnp-org:device:MediaRenderer:1", " Den &amp; TV ", "ctl/avt"), url, "10.0.0.5");
    ASSERT_TRUE(renderer) << renderer.error();
    EXPECT_EQ(renderer->device_type, "urn:schemas-upnp-org:device:MediaRenderer:1");
    EXPECT_EQ(renderer->service_type, "urn:schemas-upnp-org:service:AVTransport:1");
    EXPECT_EQ(renderer->friendly_name, "Den & TV");
    // The relative control URL replaces the last segment of the description URL: "desc.xml" gives
    // way to "ctl/avt", while host and port stay.
    EXPECT_EQ(renderer->control_url, "http://10.0.0.5:49152/ctl/avt");
    EXPECT_EQ(renderer->description_line(),
              "[urn:schemas-upnp-org:device:MediaRenderer:1][urn:schemas-upnp-org:service:AVTransport:1] Den & TV @ " +
                  url);
}

TEST(DeviceDescription, LooksIntoEmbeddedDevicesAndHonoursUrlBase) {
    // The outer device has no services of its own. Name and type must therefore come from the
    // inner device that owns the AV Transport service, not from the root.
    const std::string xml = R"(<root xmlns="urn:schemas-upnp-org:device-1-0"><URLBase>http://10.0.0.5:8000/base/</URLBase>
      <device><deviceType>urn:x:device:Box:1</deviceType><friendlyName>Box</friendlyName>
        <deviceList><device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>
          <friendlyName>Inner</friendlyName><serviceList><service>
            <serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType><controlURL>avt</controlURL>
          </service></serviceList></device></deviceList></device></root>)";
    const auto renderer = casting::read_description(xml, "http://10.0.0.5:49152/d.xml", "10.0.0.5");
    ASSERT_TRUE(renderer) << renderer.error();
    EXPECT_EQ(renderer->friendly_name, "Inner");
    EXPECT_EQ(renderer->device_type, "urn:schemas-upnp-org:device:MediaRenderer:1");
    // URLBase takes precedence over the address the description came from: port 8000 and "/base/"
    // are used instead of 49152 and the root.
    EXPECT_EQ(renderer->control_url, "http://10.0.0.5:8000/base/avt");
}

TEST(DeviceDescription, RefusesHostileAndUnusableDescriptions) {
    const std::string url = "http://10.0.0.5:49152/d.xml";
    const std::string renderer_type = "urn:schemas-upnp-org:device:MediaRenderer:1";
    std::string deep = "<root><device>";
    // The document is well-formed but 30000 elements deep, so code that recursed once per element
    // without a limit could run out of stack.
    for (int i = 0; i < 30000; ++i) deep += "<a>";
    for (int i = 0; i < 30000; ++i) deep += "</a>";
    deep += "</device></root>";
    std::string nested_devices = "<root><device>";
    // A genuine AV Transport service sits at the bottom of 20 embedded levels and is still
    // expected not to be found. The search for devices must therefore stop at some smaller depth,
    // while the single level of the test above has to remain reachable.
    for (int i = 0; i < 20; ++i) nested_devices += "<deviceList><device>";
    nested_devices += "<serviceList><service><serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType>"
                      "<controlURL>/c</controlURL></service></serviceList>";
    for (int i = 0; i < 20; ++i) nested_devices += "</device></deviceList>";
    nested_devices += "</device></root>";
    struct Case {
        std::string xml;
        std::string error;
    };
    const std::vector<Case> cases = {
        {std::string(casting::kMaxDescriptionBytes + 1, ' '), "description is larger than 262144 bytes"},
        {"<root><device>", "description is not well-formed XML: Start-end tags mismatch"},
        {"", "description is not well-formed XML: No document element found"},
        {R"(<!DOCTYPE root [<!ENTITY x "http://10.0.0.5/c">]><root><device><serviceList><service>)"
         R"(<serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType><controlURL>&x;</controlURL>)"
         R"(</service></serviceList></device></root>)",
         "description holds a document type declaration"},
        {R"(<!DOCTYPE root SYSTEM "file:///etc/passwd"><root/>)", "description holds a document type declaration"},
        {"<other><device/></other>", "description has no root device"},
        {"<root/>", "description has no root device"},
        {description_xml(renderer_type, "TV", "/c", "urn:schemas-upnp-org:service:AVTransport:2"),
         "no device offers the AV Transport service"},
        {deep, "no device offers the AV Transport service"},
        {nested_devices, "no device offers the AV Transport service"},
        {description_xml(renderer_type, "TV", "http://127.0.0.1:9/c"),
         "control URL 'http://127.0.0.1:9/c' is not at the device's address 10.0.0.5"},
        {description_xml(renderer_type, "TV", "https://10.0.0.5/c"),
         "control URL 'https://10.0.0.5/c' is not at the device's address 10.0.0.5"},
        {description_xml(renderer_type, "TV", "//10.0.0.6/c"),
         "control URL 'http://10.0.0.6/c' is not at the device's address 10.0.0.5"},
        {description_xml(renderer_type, "TV", ""), "control URL '' is not at the device's address 10.0.0.5"},
        {R"(<root><URLBase>http://169.254.169.254/</URLBase><device><serviceList><service>)"
         R"(<serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType><controlURL>c</controlURL>)"
         R"(</service></serviceList></device></root>)",
         "control URL 'http://169.254.169.254/c' is not at the device's address 10.0.0.5"},
    };
    for (const Case& c : cases) {
        const auto renderer = casting::read_description(c.xml, url, "10.0.0.5");
        // Only the first 200 characters are printed, as some of these documents are hundreds of
        // kilobytes long.
        ASSERT_FALSE(renderer) << c.xml.substr(0, 200);
        EXPECT_EQ(renderer.error(), c.error) << c.xml.substr(0, 200);
    }
}

TEST(DeviceDescription, FetchRefusesALocationAwayFromTheAnsweringAddress) {
    // The expected error is the address refusal and not a connection failure, so the check has to
    // come before any request is made to the location.
    const auto refused = casting::fetch_renderer({.location = "http://127.0.0.1:1/d.xml", .search_target = "", .usn = "", .sender = "10.0.0.5"});
    EXPECT_EQ(refused.error(), "description URL 'http://127.0.0.1:1/d.xml' is not at the device's address 10.0.0.5");
}

TEST(AvTransport, TheEnvelopeEscapesArgumentValues) {
    // The URI holds all five characters that XML escapes. An ampersand must be escaped once only:
    // "<" becomes "&lt;", never "&amp;lt;". Arguments keep the order given, and an empty value
    // still gets an opening and a closing tag.
    const std::string envelope = casting::soap_envelope(
        casting::kAvTransportType, "SetAVTransportURI",
        {{"InstanceID", "0"}, {"CurrentURI", "http://h:9/a/b<c>&'\".mp4"}, {"CurrentURIMetaData", ""}});
    EXPECT_EQ(envelope,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/"
              "envelope/\" s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:SetAVTransportURI "
              "xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"><InstanceID>0</InstanceID><CurrentURI>"
              "http://h:9/a/b&lt;c&gt;&amp;&apos;&quot;.mp4</CurrentURI><CurrentURIMetaData></CurrentURIMetaData>"
              "</u:SetAVTransportURI></s:Body></s:Envelope>");
}

TEST(AvTransport, FailuresReadTheUpnpErrorOrFallBackToTheStatus) {
    struct Case {
        int status;
        std::string body;
        std::string text;
    };
    // The error is found with or without namespace prefixes, whatever they are bound to. A code
    // without a description is shown alone, with no colon after it. A fault without a UPnP error,
    // or a body that is not XML, leaves just the HTTP status.
    const std::vector<Case> cases = {
        {500,
         "<s:Envelope xmlns:s='e'><s:Body><s:Fault><detail><u:UPnPError xmlns:u='c'><u:errorCode>718</u:errorCode>"
         "<u:errorDescription>Invalid InstanceID</u:errorDescription></u:UPnPError></detail></s:Fault></s:Body>"
         "</s:Envelope>",
         "UPnP error 718: Invalid InstanceID"},
        {500, "<Envelope><Body><Fault><detail><UPnPError><errorCode>501</errorCode></UPnPError></detail></Fault>"
              "</Body></Envelope>",
         "UPnP error 501"},
        {500, "<Envelope><Body><Fault/></Body></Envelope>", "HTTP 500"},
        {404, "not xml at all", "HTTP 404"},
        {400, "", "HTTP 400"},
    };
    for (const Case& c : cases) EXPECT_EQ(casting::soap_failure(c.status, c.body), c.text) << c.body;
}

TEST(ByteRanges, OneRangeIsCutToTheFileAndAnythingElseSendsTheWhole) {
    using Kind = casting::ByteRange::Kind;
    struct Case {
        std::string header;
        std::uint64_t size;
        Kind kind;
        // The bounds default to zero because they matter only for a part; the other kinds leave
        // them out.
        std::uint64_t first = 0;
        std::uint64_t last = 0;
    };
    // Both bounds are inclusive, so in ten bytes "3-" ends at 9, "-20" shrinks to 0 to 9, and
    // "10-" already starts past the end. Malformed headers, such as a reversed range, a sign or
    // another unit, are ignored and send the whole file. The 23-digit number does not fit 64 bits
    // and counts as malformed, but 18446744073709551615 is the largest value that fits, so it is a
    // valid start beyond the end. Arithmetic on the bounds must not let it wrap round to 0. A
    // space directly after the equals sign is tolerated.
    const std::vector<Case> cases = {
        {"", 10, Kind::whole},
        {"bytes=0-0", 10, Kind::part, 0, 0},
        {"bytes=2-5", 10, Kind::part, 2, 5},
        {"bytes=3-", 10, Kind::part, 3, 9},
        {"bytes=5-100", 10, Kind::part, 5, 9},
        {"bytes=-2", 10, Kind::part, 8, 9},
        {"bytes=-20", 10, Kind::part, 0, 9},
        {" bytes = 1 - 2 ", 10, Kind::whole},
        {"bytes= 1-2", 10, Kind::part, 1, 2},
        {"bytes=10-", 10, Kind::unsatisfiable},
        {"bytes=20-30", 10, Kind::unsatisfiable},
        {"bytes=-0", 10, Kind::unsatisfiable},
        {"bytes=0-", 0, Kind::unsatisfiable},
        {"bytes=5-2", 10, Kind::whole},
        {"bytes=0-1,4-5", 10, Kind::whole},
        {"items=0-1", 10, Kind::whole},
        {"bytes=a-b", 10, Kind::whole},
        {"bytes=+1-2", 10, Kind::whole},
        {"bytes=-", 10, Kind::whole},
        {"bytes=99999999999999999999999-", 10, Kind::whole},
        {"bytes=18446744073709551615-18446744073709551615", 10, Kind::unsatisfiable},
    };
    for (const Case& c : cases) {
        const casting::ByteRange range = casting::resolve_byte_range(c.header, c.size);
        EXPECT_EQ(range.kind, c.kind) << c.header;
        // For the other kinds the bounds carry no meaning, so they are not compared.
        if (c.kind == Kind::part) {
            EXPECT_EQ(range.first, c.first) << c.header;
            EXPECT_EQ(range.last, c.last) << c.header;
        }
    }
}

// The type is decided from the name alone, ignoring case, as none of these files is created here.
// A missing or unlisted extension gives the generic binary type instead of an error.
TEST(CastFileServer, ContentTypesFollowTheExtension) {
    EXPECT_EQ(casting::media_content_type("/a/clip.MP4"), "video/mp4");
    EXPECT_EQ(casting::media_content_type("/a/song.mp3"), "audio/mpeg");
    EXPECT_EQ(casting::media_content_type("/a/photo.jpeg"), "image/jpeg");
    EXPECT_EQ(casting::media_content_type("/a/notes"), "application/octet-stream");
    EXPECT_EQ(casting::media_content_type("/a/x.exe"), "application/octet-stream");
}

}  // namespace
