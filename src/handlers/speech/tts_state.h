// Text-to-speech's process-wide records: the speech server's slots (its server, the announced base
// address, the downloads in flight), the engine slot and the voice cache, and stop_tts_server,
// which empties them.
//
// The engine slot hands each synthesis a shared reference to the engine; a separate run lock keeps
// syntheses one at a time. A synthesis takes the run lock first and only then its reference, so an
// unload (which only empties the slot, and never waits) is seen by every synthesis queued behind
// it, and the engine itself is released when the running synthesis drops its reference.
#pragma once

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "handlers/speech/tts_engine.h"

namespace net {
class Server;
}

namespace handlers::speech {

struct TtsServerState {
    // Held across a whole start, so two starts never both open a server.
    std::mutex start_guard;
    std::mutex server_mutex;
    std::unique_ptr<net::Server> server;
    // The stop of the last server, which finishes on a thread of its own; a start waits for it so
    // the port is free again.
    std::shared_future<void> last_stop;
    std::mutex base_url_mutex;
    std::optional<std::string> base_url;
    std::mutex downloads_mutex;
    std::vector<std::string> downloads;
};

struct TtsEngineSlot {
    std::mutex mutex;
    std::shared_ptr<const TtsEngine> engine;
    // Held by a synthesis for its whole run.
    std::mutex run_mutex;

    std::shared_ptr<const TtsEngine> get() {
        std::lock_guard lock(mutex);
        return engine;
    }
    void set(std::shared_ptr<const TtsEngine> loaded) {
        std::shared_ptr<const TtsEngine> old;
        std::lock_guard lock(mutex);
        old = std::exchange(engine, std::move(loaded));
    }
};

struct TtsVoiceCache {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const VoiceStyle>> voices;

    void clear() {
        std::map<std::string, std::shared_ptr<const VoiceStyle>> old;
        std::lock_guard lock(mutex);
        old.swap(voices);
    }
};

TtsServerState& tts_server_state();
TtsEngineSlot& tts_engine_slot();
TtsVoiceCache& tts_voice_cache();

// Takes the server out of its slot and stops it on a thread of its own (running requests finish
// there), clears the base address, empties the engine slot and the voice cache. Never waits for a
// synthesis and never fails.
void stop_tts_server_body();

}  // namespace handlers::speech
