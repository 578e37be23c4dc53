// Names of tracks in the menus, the subtitle delay's text and where short
// messages go, as tables.
#include "app/track_rules.h"
#include "support/printers.h"

#include <gtest/gtest.h>

namespace rozodid {
namespace {

// Table checks for the pure functions that turn track data, delays and window state into menu
// texts and display places. They build on one another: a language name goes into a track label,
// and labels go into the audio and subtitle entries together with an id and a check mark. No
// player or window is needed, as tracks and states are passed in as plain values.
TEST(TrackRules, LanguageNames) {
    // Two- and three-letter codes give the same name, and neither case nor surrounding spaces
    // matter. "und" and an empty code give no name, while an unknown code such as "tlh" comes back
    // as it was given.
    const std::pair<std::string, QString> cases[] = {
        {"jpn", "일본어"}, {"ja", "일본어"}, {"JPN", "일본어"}, {"kor", "한국어"}, {"ko", "한국어"},
        {"eng", "영어"},   {"zho", "중국어"}, {"chi", "중국어"}, {"und", ""},       {"", ""},
        {" ja ", "일본어"}, {"tlh", "tlh"},   {"pt-BR", "pt-BR"},
    };
    for (const auto& [code, name] : cases) EXPECT_EQ(language_name(code), name) << code;
}

TEST(TrackRules, Labels) {
    const struct {
        MediaTrack track;
        QString label;
    } cases[] = {
        {{1, "kor", "해설"}, "해설 (한국어)"},
        {{1, "jpn", "日本語"}, "日本語 (일본어)"},
        {{1, "jpn", ""}, "일본어"},
        {{1, "", "Director"}, "Director"},
        {{1, "und", "  "}, "트랙 3"},
        {{1, "ko", "한국어"}, "한국어"},  // the title says it already
    };
    // The 3 is the track's number in its menu and shows only when nothing else can. A title of two
    // spaces with the language "und" gives neither title nor name, so the label is "트랙 3",
    // although the track's id is 1.
    for (const auto& c : cases) EXPECT_EQ(track_label(3, c.track), c.label) << c.label.toStdString();
}

TEST(TrackRules, MenuEntries) {
    const std::vector<MediaTrack> audio = {{1, "jpn", "일본어 원음"}, {2, "kor", "해설"}};
    EXPECT_EQ(audio_entries(audio, 2),
              (std::vector<TrackEntry>{{1, "일본어 원음 (일본어)", false}, {2, "해설 (한국어)", true}}));
    // An id of -1 matches neither track, so no entry is checked.
    EXPECT_EQ(audio_entries(audio, -1),
              (std::vector<TrackEntry>{{1, "일본어 원음 (일본어)", false}, {2, "해설 (한국어)", false}}));
    EXPECT_TRUE(audio_entries({}, -1).empty());

    const std::vector<MediaTrack> subs = {{3, "jpn", ""}, {4, "", ""}};
    // The entry for off comes first with the id -1. Track 4 has no title or language and is named
    // "트랙 2" from its place in the list, not from its id.
    EXPECT_EQ(subtitle_entries(subs, -1),
              (std::vector<TrackEntry>{{-1, "끄기", true}, {3, "일본어", false}, {4, "트랙 2", false}}));
    EXPECT_EQ(subtitle_entries(subs, 4),
              (std::vector<TrackEntry>{{-1, "끄기", false}, {3, "일본어", false}, {4, "트랙 2", true}}));
    // A subtitle file added on top has an id the media does not list: nothing but it is on.
    EXPECT_EQ(subtitle_entries(subs, 9),
              (std::vector<TrackEntry>{{-1, "끄기", true}, {3, "일본어", false}, {4, "트랙 2", false}}));
    // Unlike the audio list, which is empty without tracks, the subtitle list still offers its off
    // entry.
    EXPECT_EQ(subtitle_entries({}, -1), (std::vector<TrackEntry>{{-1, "끄기", true}}));
}

TEST(TrackRules, DelayText) {
    // Milliseconds are shown as seconds with one decimal, so 1200 gives +1.2. Zero has no sign,
    // but 50 shows as +0.0: the sign follows the real value and not the rounded digits.
    const std::pair<long long, QString> cases[] = {
        {0, "자막 지연 0.0초"}, {100, "자막 지연 +0.1초"}, {-100, "자막 지연 -0.1초"},
        {1200, "자막 지연 +1.2초"}, {-25000, "자막 지연 -25.0초"}, {50, "자막 지연 +0.0초"},
    };
    for (const auto& [ms, text] : cases) EXPECT_EQ(subtitle_delay_text(ms), text) << ms;
}

TEST(TrackRules, WhereFeedbackGoes) {
    using K = FeedbackKind;
    // The eight rows cover each combination of kind, status bar and captions. In places, the first
    // flag is the status bar and the second the overlay over the video. Live captions keep the
    // overlay for themselves, so a subtitle delay then goes to the status bar alone, even when the
    // bar is hidden.
    const struct {
        K kind;
        bool status_bar_visible, captions_live;
        FeedbackPlaces places;
    } cases[] = {
        {K::transport, true, false, {false, false}},  // the window shows enough
        {K::transport, false, false, {false, true}},  // full screen
        {K::transport, false, true, {false, false}},  // the overlay is the captions'
        {K::transport, true, true, {false, false}},
        {K::subtitle_delay, true, false, {true, true}},
        {K::subtitle_delay, false, false, {true, true}},
        {K::subtitle_delay, true, true, {true, false}},
        {K::subtitle_delay, false, true, {true, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(feedback_places(c.kind, c.status_bar_visible, c.captions_live), c.places)
            << int(c.kind) << c.status_bar_visible << c.captions_live;
}

}  // namespace
}  // namespace rozodid
