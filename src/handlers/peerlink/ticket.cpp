// The blob ticket codec (see ticket.h).
#include "handlers/peerlink/ticket.h"

#include <arpa/inet.h>
#include <sodium.h>

#include <cctype>

namespace handlers::peerlink {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

core::Result<std::string> base32_decode(std::string_view text) {
    // Lengths that leave 1, 3 or 6 characters over cannot come from whole bytes.
    const std::size_t rest = text.size() % 8;
    if (rest == 1 || rest == 3 || rest == 6) return core::fail("invalid base32 length");
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char raw : text) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(raw)));
        const std::size_t value = kAlphabet.find(c);
        if (value == std::string_view::npos) return core::fail("invalid base32 character");
        buffer = (buffer << 5) | static_cast<std::uint32_t>(value);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    return out;
}

std::string base32_encode(std::string_view bytes) {
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char byte : bytes) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out += static_cast<char>(std::tolower(kAlphabet[(buffer >> bits) & 31]));
        }
    }
    if (bits > 0) out += static_cast<char>(std::tolower(kAlphabet[(buffer << (5 - bits)) & 31]));
    return out;
}

class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    // A varint of at most `max_bytes` bytes whose value fits in `max_bits`.
    core::Result<std::uint32_t> varint(int max_bytes, int max_bits, std::string_view what) {
        std::uint64_t value = 0;
        for (int i = 0; i < max_bytes; ++i) {
            if (at_ >= bytes_.size()) return core::fail("unexpected end of ticket");
            const auto byte = static_cast<std::uint8_t>(bytes_[at_++]);
            value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
            if ((byte & 0x80) == 0) {
                if (value >> max_bits) return core::fail(std::string(what) + " out of range");
                return static_cast<std::uint32_t>(value);
            }
        }
        return core::fail(std::string(what) + " takes more than " + std::to_string(max_bytes) + " bytes");
    }
    core::Result<std::uint32_t> u32(std::string_view what) {
        // The fifth byte of a 32-bit varint carries the top 4 bits only.
        return varint(5, 32, what);
    }

    core::Result<std::string_view> take(std::size_t n) {
        if (bytes_.size() - at_ < n) return core::fail("unexpected end of ticket");
        const std::string_view out = bytes_.substr(at_, n);
        at_ += n;
        return out;
    }
    core::Result<std::uint8_t> byte() {
        auto one = take(1);
        if (!one) return core::fail(one.error());
        return static_cast<std::uint8_t>((*one)[0]);
    }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

void put_varint(std::string& out, std::uint32_t value) {
    do {
        std::uint8_t byte = value & 0x7f;
        value >>= 7;
        if (value) byte |= 0x80;
        out += static_cast<char>(byte);
    } while (value);
}

// A URL: a scheme (a letter, then letters, digits, "+", "-" or "."), ":", and something after it
// with no white space or control characters.
bool is_url(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 >= text.size()) return false;
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (char c : text.substr(0, colon)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f) return false;
    }
    const std::string_view rest = text.substr(colon + 1);
    if (rest.starts_with("//")) return rest.size() > 2 && rest[2] != '/';
    return true;
}

Blake3Hash as32(std::string_view bytes) {
    Blake3Hash out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

}  // namespace

std::string DirectAddress::ip_text() const {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(v6 ? AF_INET6 : AF_INET, ip.data(), text, sizeof text);
    return text;
}

bool is_edwards_point(const Blake3Hash& bytes) {
    static const bool ready = sodium_init() >= 0;
    return ready && crypto_core_ed25519_is_valid_point(bytes.data()) == 1;
}

core::Result<BlobTicket> parse_ticket(std::string_view text) {
    if (!text.starts_with("blob")) return core::fail("ticket does not begin with \"blob\"");
    auto record = base32_decode(text.substr(4));
    if (!record) return core::fail(record.error());
    Reader reader(*record);
    BlobTicket ticket;
    auto kind = reader.u32("record kind");
    if (!kind) return core::fail(kind.error());
    if (*kind != 0) return core::fail("unknown record kind " + std::to_string(*kind));
    auto id = reader.take(32);
    if (!id) return core::fail(id.error());
    ticket.endpoint_id = as32(*id);
    if (!is_edwards_point(ticket.endpoint_id)) return core::fail("endpoint id is not an Ed25519 public key");
    auto relay_tag = reader.byte();
    if (!relay_tag) return core::fail(relay_tag.error());
    if (*relay_tag == 1) {
        auto length = reader.u32("relay URL length");
        if (!length) return core::fail(length.error());
        auto url = reader.take(*length);
        if (!url) return core::fail(url.error());
        if (!is_url(*url)) return core::fail("relay URL is not a URL: " + std::string(*url));
        ticket.relay_url = std::string(*url);
    } else if (*relay_tag != 0) {
        return core::fail("invalid relay URL tag " + std::to_string(*relay_tag));
    }
    auto count = reader.u32("address count");
    if (!count) return core::fail(count.error());
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto tag = reader.u32("address tag");
        if (!tag) return core::fail(tag.error());
        if (*tag > 1) return core::fail("invalid address tag " + std::to_string(*tag));
        DirectAddress address;
        address.v6 = *tag == 1;
        auto ip = reader.take(address.v6 ? 16 : 4);
        if (!ip) return core::fail(ip.error());
        std::copy(ip->begin(), ip->end(), address.ip.begin());
        auto port = reader.varint(3, 16, "port");
        if (!port) return core::fail(port.error());
        address.port = static_cast<std::uint16_t>(*port);
        ticket.addresses.push_back(address);
    }
    auto format = reader.u32("content format");
    if (!format) return core::fail(format.error());
    if (*format > 1) return core::fail("unknown content format " + std::to_string(*format));
    ticket.format = *format;
    auto hash = reader.take(32);
    if (!hash) return core::fail(hash.error());
    ticket.hash = as32(*hash);
    return ticket;
}

std::string print_ticket(const BlobTicket& ticket) {
    std::string record;
    put_varint(record, 0);
    record.append(reinterpret_cast<const char*>(ticket.endpoint_id.data()), 32);
    if (ticket.relay_url) {
        record += '\1';
        put_varint(record, static_cast<std::uint32_t>(ticket.relay_url->size()));
        record += *ticket.relay_url;
    } else {
        record += '\0';
    }
    put_varint(record, static_cast<std::uint32_t>(ticket.addresses.size()));
    for (const DirectAddress& address : ticket.addresses) {
        put_varint(record, address.v6 ? 1 : 0);
        record.append(reinterpret_cast<const char*>(address.ip.data()), address.v6 ? 16 : 4);
        put_varint(record, address.port);
    }
    put_varint(record, ticket.format);
    record.append(reinterpret_cast<const char*>(ticket.hash.data()), 32);
    return "blob" + base32_encode(record);
}

}  // namespace handlers::peerlink
