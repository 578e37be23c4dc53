/*
 * Rewrites a segment's times in place, from its own ends when it has no words and from its words
 * otherwise.
 */
#include "speech/whisper/vad_mapping.h"

namespace rozodid::whisper {

void restore_times(Segment& segment, const SpeechTimeline& timeline) {
    if (segment.words.empty()) {
        segment.start = timeline.restore(segment.start);
        segment.end = timeline.restore(segment.end, true);
        return;
    }
    for (Word& w : segment.words) {
        // One chunk for both ends keeps removed silence from stretching the word.
        const std::size_t chunk = timeline.chunk_index((w.start + w.end) / 2);
        w.start = timeline.restore_in_chunk(w.start, chunk);
        w.end = timeline.restore_in_chunk(w.end, chunk);
    }
    segment.start = segment.words.front().start;
    segment.end = segment.words.back().end;
}

}  // namespace rozodid::whisper
