// Piecewise AES-256-GCM through OpenSSL 3's EVP interface.
#include "core/aes_gcm_stream.h"

#include <algorithm>

#include <openssl/evp.h>

namespace core {

struct AesGcmStream::State {
    struct CtxFree {
        void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx;
    Direction direction = Direction::seal;
    // Counts input bytes in either direction, and only slices that EVP accepted. It never passes
    // kAesGcmMaxPlainBytes, which update() relies on.
    std::uint64_t processed = 0;
    // Set by the first finish call in the right direction, whether or not it succeeds. After that,
    // update() and both finish methods refuse to run.
    bool finished = false;
};

AesGcmStream::AesGcmStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here rather than in the header because unique_ptr needs the complete State to destroy
// it. A moved-from stream has a null state_, so only assign to it or destroy it.
AesGcmStream::AesGcmStream(AesGcmStream&&) noexcept = default;
AesGcmStream& AesGcmStream::operator=(AesGcmStream&&) noexcept = default;
AesGcmStream::~AesGcmStream() = default;

Result<AesGcmStream> AesGcmStream::begin(Direction direction, std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> nonce) {
    // EVP receives bare pointers below and reads fixed lengths from them, so a short span has to
    // be stopped here.
    if (key.size() != kAesGcmKeyBytes || nonce.size() != kAesGcmNonceBytes) {
        return fail("invalid key or nonce length");
    }
    auto state = std::make_unique<State>();
    state->direction = direction;
    state->ctx.reset(EVP_CIPHER_CTX_new());
    const char* failure = direction == Direction::seal ? "encryption failed" : "decryption failed";
    if (!state->ctx) return fail(failure);
    // The nonce length is not set because 12 bytes is OpenSSL's default for GCM.
    const int ok = direction == Direction::seal
                       ? EVP_EncryptInit_ex(state->ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data())
                       : EVP_DecryptInit_ex(state->ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
    if (ok != 1) return fail(failure);
    return AesGcmStream(std::move(state));
}

Result<void> AesGcmStream::update(std::span<const std::uint8_t> in, Bytes& out) {
    const bool sealing = state_->direction == Direction::seal;
    const char* failure = sealing ? "encryption failed" : "decryption failed";
    if (state_->finished) return fail(failure);
    // Subtracting from the limit avoids the overflow that adding the sizes could cause. With 8
    // bytes left, a 9-byte piece fails here before `out` is touched.
    if (in.size() > kAesGcmMaxPlainBytes - state_->processed) return fail("message too long");
    // EVP takes int lengths: feed large spans in slices.
    constexpr std::size_t kSlice = std::size_t{1} << 30;
    // A 2.5 GiB span takes three passes: 1, 1 and 0.5 GiB. An empty span makes no EVP call and
    // succeeds.
    while (!in.empty()) {
        const std::size_t n = std::min(in.size(), kSlice);
        // Kept as an offset, since resize() may move the buffer. Bytes already in `out` stay in
        // front.
        const std::size_t at = out.size();
        out.resize(at + n);
        int written = 0;
        const int ok = sealing ? EVP_EncryptUpdate(state_->ctx.get(), out.data() + at, &written, in.data(),
                                                   static_cast<int>(n))
                               : EVP_DecryptUpdate(state_->ctx.get(), out.data() + at, &written, in.data(),
                                                   static_cast<int>(n));
        if (ok != 1 || written < 0) return fail(failure);
        out.resize(at + static_cast<std::size_t>(written));
        state_->processed += n;
        in = in.subspan(n);
    }
    return {};
}

Result<Bytes> AesGcmStream::finish_seal() {
    if (state_->direction != Direction::seal || state_->finished) return fail("encryption failed");
    state_->finished = true;
    unsigned char rest[16];
    int length = 0;
    // GCM has no padding, so the final call yields no bytes, but it must run before the tag can be
    // read.
    if (EVP_EncryptFinal_ex(state_->ctx.get(), rest, &length) != 1 || length != 0) return fail("encryption failed");
    Bytes tag(kAesGcmTagBytes);
    if (EVP_CIPHER_CTX_ctrl(state_->ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()), tag.data()) != 1) {
        return fail("encryption failed");
    }
    return tag;
}

Result<void> AesGcmStream::finish_open(std::span<const std::uint8_t> tag) {
    if (state_->direction != Direction::open || state_->finished) return fail("authentication failed");
    state_->finished = true;
    if (tag.size() != kAesGcmTagBytes) return fail("authentication failed");
    // EVP_CIPHER_CTX_ctrl takes a non-const pointer, hence the copy.
    Bytes copy(tag.begin(), tag.end());
    if (EVP_CIPHER_CTX_ctrl(state_->ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(copy.size()), copy.data()) != 1) {
        return fail("authentication failed");
    }
    unsigned char rest[16];
    int length = 0;
    // The tag comparison happens in this call, so the expected tag has to be set first.
    if (EVP_DecryptFinal_ex(state_->ctx.get(), rest, &length) != 1) return fail("authentication failed");
    return {};
}

}  // namespace core
