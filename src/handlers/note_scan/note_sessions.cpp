// The note-scan session records, cuts and names (see note_sessions.h).
#include "handlers/note_scan/note_sessions.h"

#include <charconv>
#include <cstdlib>

#include "core/password_hash.h"
#include "core/text.h"
#include "core/uuid.h"

namespace handlers::note_scan {

namespace {

// A random UUID's 32 hexadecimal digits, without hyphens.
std::string uuid_digits() {
    std::string digits;
    for (const char c : core::uuid_v4()) {
        if (c != '-') digits += c;
    }
    return digits;
}

// Counts characters, not bytes, so a multi-byte letter is never split.
std::string cut(std::string_view text, std::size_t characters) {
    return std::string(core::first_characters(text, characters));
}

}  // namespace

bool NoteSessionTable::expired(const NoteSession& session) const {
    // The cast drops the fraction: 2,699.9 s counts as 2,699 and the session lives on, while
    // 2,700.0 s ends it.
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(clock() - session.created);
    return age >= kSessionLifetime;
}

NoteSession* NoteSessionTable::find(std::string_view token) {
    NoteSession* found = nullptr;
    for (auto& [key, session] : sessions) {
        // No early exit on a match, which would make the time depend on the token's position. Map
        // keys are unique, so at most one matches. Age is not checked here.
        if (core::constant_time_equals(key, token)) found = &session;
    }
    return found;
}

std::string stored_kind(std::string_view kind) {
    // The match is exact, so "Draw" or an empty kind becomes "write".
    if (kind == "draw" || kind == "solve") return std::string(kind);
    return "write";
}

StoredTask stored_task(std::string_view title, std::string_view prompt, std::string_view kind, std::string_view topic,
                       std::string_view learner) {
    return StoredTask{cut(title, 120), cut(prompt, 600), stored_kind(kind), cut(topic, 120), cut(learner, 60)};
}

std::string new_session_token() { return uuid_digits() + uuid_digits().substr(0, 8); }

std::string new_page_id() { return uuid_digits().substr(0, 12); }

std::optional<std::string> photo_mime(std::string_view bytes) {
    // The type is judged from the leading bytes alone. A bare signature with nothing after it is
    // refused.
    if (bytes.size() > 3 && bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    static constexpr std::string_view kPngSignature("\x89PNG\r\n\x1A\n", 8);
    if (bytes.size() > 8 && bytes.starts_with(kPngSignature)) return "image/png";
    return std::nullopt;
}

double score_as_json_number(float score) {
    char text[64];
    // Widening 0.85F directly would keep the float's rounding error; to_chars writes "0.85", which
    // strtod reads as the nearest double. One byte is held back for the terminator strtod needs.
    const auto written = std::to_chars(text, text + sizeof text - 1, score);
    *written.ptr = '\0';
    return std::strtod(text, nullptr);
}

}  // namespace handlers::note_scan
