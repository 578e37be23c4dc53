// How the audio and subtitle tracks of the playing file are named in the
// menus, and the texts of the subtitle delay and the on-screen messages.
// Plain functions over values.
#pragma once

#include "app/player.h"

#include <QString>
#include <string>
#include <vector>

namespace rozodid {

// A language as the file marks it (ISO 639-1 or -2, any case), in Korean for
// the languages a viewer here meets most; other codes as they are, "" for none
// or "und".
QString language_name(const std::string& code);

// "해설 (한국어)": the track's title and language; either alone when the other
// is missing, "트랙 {number}" when both are.
QString track_label(int number, const MediaTrack& track);

// One entry of a track menu; id -1 is "끄기" (subtitles only).
struct TrackEntry {
    int id = -1;
    QString label;
    bool checked = false;
    bool operator==(const TrackEntry&) const = default;
};
// The audio menu: every track, the playing one checked.
std::vector<TrackEntry> audio_entries(const std::vector<MediaTrack>& tracks, int current);
// The subtitle menu: "끄기" first, then every track; the shown one checked
// ("끄기" when none is).
std::vector<TrackEntry> subtitle_entries(const std::vector<MediaTrack>& tracks, int current);

// Subtitle timing, moved by the keys in steps of this size.
inline constexpr long long SUBTITLE_DELAY_STEP_MS = 100;
// "자막 지연 +0.3초", "자막 지연 0.0초", "자막 지연 -1.2초".
QString subtitle_delay_text(long long ms);

// Where a short message about the transport goes.
struct FeedbackPlaces {
    bool status_bar = false;
    bool on_screen = false;  // the engine's text overlay
    bool operator==(const FeedbackPlaces&) const = default;
};
// Transport messages (volume, mute, speed, skips, seeks) go over the video
// only while the status bar is hidden; the subtitle delay always goes to the
// status bar and over the video. Nothing goes over the video while speech
// captions are live: the overlay is theirs then.
enum class FeedbackKind { transport, subtitle_delay };
FeedbackPlaces feedback_places(FeedbackKind kind, bool status_bar_visible, bool captions_live);

}  // namespace rozodid
