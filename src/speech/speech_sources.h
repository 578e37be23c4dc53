// The real audio and model behind the speech worker: the video's audio through
// SpeechAudio, and a model folder under ~/.rozodid/whisper/<size>/ that holds
// the ready mark. Fetching a missing model is the model store's; until it is
// wired in, a folder without the mark is reported as missing.
#pragma once

#include "speech/speech_backends.h"

#include <string>

namespace rozodid {

std::string whisper_model_folder(const std::string& name);
// The folder holds the ready mark. Cheap; any thread.
bool whisper_folder_ready(const std::string& name);
// load_model: opens a ready folder on the CPU (one shared model per name for
// the process); open_audio: SpeechAudio. Monotonic clock and sleeps default.
SpeechBackends default_speech_backends();

}  // namespace rozodid
