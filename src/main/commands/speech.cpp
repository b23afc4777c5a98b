// Speech's commands, in list order: speech to text (settings, models, downloads, transcription)
// and voice activity.
#include "handlers/speech/stt_models.h"
#include "handlers/speech/stt_transcribe.h"
#include "handlers/speech/vad.h"
#include "main/command_binder.h"
#include "main/commands/owner_tables.h"

namespace app {

std::vector<CommandEntry> speech_commands() {
    namespace sp = handlers::speech;
    return {
        command<&sp::parakeet_stt_status>("parakeet_stt_status"),
        command<&sp::parakeet_transcribe>("parakeet_transcribe", "wavBase64"),
        command<&sp::get_stt_config>("get_stt_config"),
        command<&sp::save_stt_config>("save_stt_config", "config"),
        command<&sp::get_parakeet_models_dir>("get_parakeet_models_dir"),
        command<&sp::list_parakeet_models>("list_parakeet_models"),
        command<&sp::delete_parakeet_model>("delete_parakeet_model", "filename"),
        command<&sp::get_parakeet_catalog>("get_parakeet_catalog"),
        command<&sp::download_parakeet_model>("download_parakeet_model", "url", "filename"),
        command<&sp::vad_init>("vad_init"),
        command<&sp::vad_reset>("vad_reset"),
        command<&sp::vad_process_frame>("vad_process_frame", "frame", "threshold"),
    };
}

}  // namespace app
