// The blob ticket codec: each way a ticket can be wrong gives its reason, and tickets the sender
// program prints read back (in either letter case) and print again unchanged.
#include <gtest/gtest.h>

#include <functional>

#include "core/atomic_file.h"
#include "fakes/peerlink_fakes.h"
#include "handlers/peerlink/node.h"
#include "handlers/peerlink/ticket.h"
#include "kit/temp_dir.h"

namespace {

namespace peerlink = handlers::peerlink;

// The RFC 4648 base32 alphabet in lower case; 0, 1, 8 and 9 are not in it.
constexpr std::string_view kBase32 = "abcdefghijklmnopqrstuvwxyz234567";

// Encodes without "=" padding, separately from the codec under test. For the single byte 'h'
// (0x68, 01101000) the top five bits give 13, 'n'; the remaining 000 is filled up with two zero
// bits and gives 0, 'a', so the result is "na".
std::string base32(std::string_view bytes) {
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char byte : bytes) {
        // The buffer is not cleared between bytes. At most 4 bits are left over before a new byte,
        // so the 12 that matter fit easily; older bits shift out at the top, and the mask with 31
        // hides the rest.
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out += kBase32[(buffer >> bits) & 31];
        }
    }
    if (bits > 0) out += kBase32[(buffer << (5 - bits)) & 31];
    return out;
}

// The record of a valid ticket, built field by field so each case can spoil one.
struct Record {
    // The count is given because a plain "\0" literal would end at its first byte and make an
    // empty string, dropping the field from the record.
    std::string kind = std::string(1, '\0');
    std::string id;
    std::string relay = std::string(1, '\0');
    // The byte at index 1 is the address tag, which one case changes. The port is a varint, low
    // seven bits first: 0x90 0x4e is 16 + 78 * 128 = 10000.
    std::string addresses = std::string("\x01\x00\x7f\x00\x00\x01\x90\x4e", 8);  // 127.0.0.1:10000
    std::string format = std::string(1, '\0');
    std::string hash = std::string(32, 'h');

    std::string text() const { return "blob" + base32(kind + id + relay + addresses + format + hash); }
};

// The parser rejects an id that is not a point on the curve, so filler bytes will not do here and
// a real public key is generated.
std::string valid_id() {
    const auto key = peerlink::NodeIdentity::generate().public_key;
    return std::string(reinterpret_cast<const char*>(key.data()), 32);
}

TEST(TicketTest, EachFaultGivesItsReason) {
    struct Case {
        const char* name;
        // Takes the record by value, so each case spoils its own copy and the valid one stays
        // intact for the next.
        std::function<std::string(Record)> ticket;
        std::string reason;
    };
    // Each case changes one thing. In the port 80 80 80 01, three continuation bits call for a
    // fourth byte, one more than allowed. In the kind, the fifth byte is shifted by 28, and 16 <<
    // 28 is 2^32, just past 32 bits. The last case puts '1' at the end, which is outside the
    // alphabet.
    const std::vector<Case> cases = {
        {"upper-case prefix", [](Record r) { return "BLOB" + r.text().substr(4); }, "ticket does not begin with \"blob\""},
        {"bad relay tag", [](Record r) { r.relay = "\x02"; return r.text(); }, "invalid relay URL tag 2"},
        {"relay that is no URL", [](Record r) { r.relay = std::string("\x01\x07no url!", 9); return r.text(); },
         "relay URL is not a URL: no url!"},
        {"address tag 2", [](Record r) { r.addresses[1] = '\x02'; return r.text(); }, "invalid address tag 2"},
        {"4-byte port", [](Record r) { r.addresses = std::string("\x01\x00\x7f\x00\x00\x01\x80\x80\x80\x01", 10);
                                       return r.text(); },
         "port takes more than 3 bytes"},
        {"fifth varint byte of 16", [](Record r) { r.kind = "\x80\x80\x80\x80\x10"; return r.text(); },
         "record kind out of range"},
        {"early end", [](Record r) { r.hash.resize(31); return r.text(); }, "unexpected end of ticket"},
        {"point that does not decode", [](Record r) { r.id = std::string(32, '\xff'); return r.text(); },
         "endpoint id is not an Ed25519 public key"},
        {"format 2", [](Record r) { r.format = "\x02"; return r.text(); }, "unknown content format 2"},
        {"not base32", [](Record r) { std::string t = r.text(); t.back() = '1'; return t; }, "invalid base32 character"},
    };
    Record valid;
    valid.id = valid_id();
    // Shows first that the unspoiled record parses; otherwise a case could fail for a reason of
    // the record itself.
    ASSERT_TRUE(peerlink::parse_ticket(valid.text()).has_value()) << peerlink::parse_ticket(valid.text()).error();
    for (const Case& c : cases) {
        const auto parsed = peerlink::parse_ticket(c.ticket(valid));
        ASSERT_FALSE(parsed.has_value()) << c.name;
        EXPECT_EQ(parsed.error(), c.reason) << c.name;
    }
}

TEST(TicketTest, SenderTicketsRoundTripInEitherCase) {
    testkit::TempDir dir;
    const auto file = dir.path() / "note.txt";
    ASSERT_TRUE(core::write_file_atomic(file, "some bytes").has_value());
    peerlink_fakes::Sender sender(DZ_PEERLINK_SEND_TOOL, file);
    const std::string printed = sender.ticket();
    ASSERT_TRUE(printed.starts_with("blob")) << printed;
    std::string upper = printed;
    // Starts at 4 to leave "blob" as it is, because the prefix is matched in lower case while the
    // base32 part may be in either.
    for (std::size_t i = 4; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
    for (const std::string& text : {printed, upper}) {
        const auto parsed = peerlink::parse_ticket(text);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        // Printing gives lower case whatever was read, so the upper-case text also comes back as
        // the sender's original.
        EXPECT_EQ(peerlink::print_ticket(*parsed), printed);
        EXPECT_EQ(parsed->addresses.size(), 1u);
        // The hash in the ticket is the BLAKE3 of the file's content, which ties the codec to the
        // hash function as well.
        EXPECT_EQ(parsed->hash, peerlink::blake3("some bytes"));
    }
}

}  // namespace
