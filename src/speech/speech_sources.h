// The real audio and model behind the speech worker: the video's audio through
// SpeechAudio, and the model through the model store (downloaded when missing,
// loaded once per process).
#pragma once

#include "speech/speech_backends.h"

namespace rozodid {

// load_model: _load_whisper; open_audio: SpeechAudio. Monotonic clock and
// sleeps default.
SpeechBackends default_speech_backends();

}  // namespace rozodid
