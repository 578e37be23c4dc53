/*
 * Computes what the speech worker and the caption display decide by, from arguments alone and
 * without shared state. The worker keeps a list of finished spans, asks here for the next gap, the
 * jump target and the block length, and turns recognised cues into captions. The display side
 * inserts those in order, picks one for the current time, then sizes and escapes it. The span
 * searches rely on the sorted, merged list that _add_span leaves.
 */
#include "speech/speech_rules.h"

#include "base/text_util.h"
#include "speech/transcription.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace rozodid {

// Appends, sorts and then merges in one pass. [0, 10000) and [10200, 20000) become [0, 20000),
// since 10200 is within 300 ms of 10000.
void _add_span(Spans& spans, long long start, long long end) {
    spans.push_back({start, end});
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return std::tie(a.start, a.end) < std::tie(b.start, b.end); });
    Spans merged;
    for (const Span& s : spans) {
        // start <= end + 300 without overflowing an open end
        if (!merged.empty() && (merged.back().end == SPAN_INF || s.start <= merged.back().end + SPAN_JOIN_MS))
            merged.back().end = std::max(merged.back().end, s.end);
        else
            merged.push_back(s);
    }
    spans = std::move(merged);
}

// One pass is enough because spans are sorted and t only moves forward. With [10000, 20000)
// finished, t = 9800 gives 20000.
long long _next_gap(const Spans& spans, long long t) {
    for (const Span& s : spans)
        if (s.start - SPAN_JOIN_MS <= t && t < s.end) t = s.end;
    return t;
}

bool seeked_back(long long t, long long last_t) { return t < last_t - 1000; }

long long speech_lead(long long cost_ms, double rate) {
    // A block costing 5000 ms at double speed gives 5000 * 1.2 * 2 = 12000 ms. The cap of 40000
    // stays below LOOKAHEAD_MS, beyond which the worker would wait instead of reading.
    double lead = std::min(static_cast<double>(cost_ms) * 1.2 * rate, static_cast<double>(LOOKAHEAD_MS - 5000));
    return static_cast<long long>(lead);
}

long long reading_start(const Spans& spans, long long gap, long long t, bool pos_present, long long cost_ms,
                        double rate) {
    // Only an active run that playback has caught up with jumps ahead; a first start or a gap in
    // front of playback is read from the gap itself.
    if (!(gap <= t && pos_present)) return gap;
    long long start = _next_gap(spans, t + speech_lead(cost_ms, rate));
    return start == SPAN_INF ? gap : start;
}

long long room_before_finished(const Spans& spans, long long pos) {
    for (const Span& s : spans)  // sorted: the first that starts after pos is the smallest
        if (s.start > pos) return s.start - pos;
    return SPAN_INF;
}

std::size_t block_samples(std::size_t buffered, std::size_t chunk, long long room_ms) {
    std::size_t n = std::min(buffered, chunk);
    if (room_ms == SPAN_INF) return n;
    // A room of 1500 ms allows 24000 samples; the division test avoids overflow in the
    // multiplication.
    long long cap = room_ms > SPAN_INF / SAMPLES_PER_MS ? SPAN_INF : std::max(0LL, room_ms) * SAMPLES_PER_MS;
    return std::min(n, static_cast<std::size_t>(cap));
}

bool is_final_block(bool eof, std::size_t piece, std::size_t buffered, std::size_t chunk) {
    return (eof && piece == buffered) || piece < chunk;
}

bool slow_warning_due(long long cost_ms, double rate) {
    // The limit is 18000 ms, 90 % of a block: 10000 ms of work at double speed counts as 20000 and
    // warns.
    return static_cast<double>(cost_ms) * rate > CHUNK_SEC * 900.0;
}

Subtitle block_captions(const std::vector<ChunkCue>& kept,
                        const std::vector<std::optional<std::string>>& translations, long long pos) {
    Subtitle out;
    out.reserve(kept.size());
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const ChunkCue& c = kept[k];
        std::string text = c.text;
        if (k < translations.size() && translations[k] && !is_blank(*translations[k])) text = *translations[k];
        // The minimum is added in whole milliseconds: (s + 1.2) * 1000 in floating
        // point truncates to 1199 ms past the start for many starts.
        const long long start = static_cast<long long>(c.start * 1000);
        // A cue from 3.5 to 3.9 s at pos 60000 runs from 63500 to 64700.
        const long long end = std::max(static_cast<long long>(c.end * 1000), start + 1200);
        out.push_back({pos + start, pos + end, text});
    }
    return out;
}

void insert_cue_sorted(Subtitle& entries, const SubtitleEntry& cue) {
    auto key = [](const SubtitleEntry& e) { return std::tie(e.start, e.end, e.text); };
    auto at = std::upper_bound(entries.begin(), entries.end(), cue,
                               [&](const SubtitleEntry& a, const SubtitleEntry& b) { return key(a) < key(b); });
    entries.insert(at, cue);
}

std::string pick_caption(const std::vector<long long>& starts, const Subtitle& entries, long long now) {
    long long i = static_cast<long long>(std::upper_bound(starts.begin(), starts.end(), now) - starts.begin()) - 1;
    // A long caption can outlast later short ones, so up to four earlier entries are tried; i is
    // -1 before the first start, and the loop is skipped.
    for (long long j = i; j >= 0 && j >= i - 4; --j)
        if (j < static_cast<long long>(entries.size()) && entries[j].end > now) return entries[j].text;
    return {};
}

int caption_size(long long sub_size, int height) {
    double scale = height > 0 ? height / 720.0 : 1.0;
    // A setting of 36 on a video 1080 pixels high gives 54; the automatic size there is 67.
    if (sub_size != 0) return static_cast<int>(static_cast<double>(sub_size) * scale);
    return height > 0 ? std::max(18, height / 16) : 40;
}

std::string marquee_text(const std::string& caption) {
    std::string wrapped = _wrap_caption(caption);
    std::string out;
    out.reserve(wrapped.size());
    for (char c : wrapped) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

bool mostly_korean(const Subtitle& entries) {
    std::vector<std::string> lines;
    lines.reserve(entries.size());
    for (const SubtitleEntry& e : entries) lines.push_back(e.text);
    return hangul_share_at_least(lines, 95);
}

}  // namespace rozodid
