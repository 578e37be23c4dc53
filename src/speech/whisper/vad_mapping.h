// Moving segments decoded from the stitched speech-only audio back onto the
// original timeline: a word keeps both ends in the chunk of its midpoint, and
// a segment with words spans its first to its last word.
#pragma once

#include "speech/whisper/engine.h"
#include "speech/whisper/vad.h"

namespace rozodid::whisper {

void restore_times(Segment& segment, const SpeechTimeline& timeline);

}  // namespace rozodid::whisper
