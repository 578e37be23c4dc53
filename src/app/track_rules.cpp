/*
 * Turns engine track data and delays into menu entries and short texts, without state of its own.
 * Both entry builders pass each track through track_label(), which asks language_name() for the
 * language part, so the audio and subtitle menus name tracks alike. feedback_places() decides
 * separately where a message may appear.
 */
#include "app/track_rules.h"

#include <cstdlib>

namespace rozodid {

QString language_name(const std::string& code) {
    const QString c = QString::fromStdString(code).trimmed().toLower();
    static const struct {
        const char* codes[3];
        const char* name;
    } NAMES[] = {
        {{"ja", "jpn", nullptr}, "일본어"},       {{"ko", "kor", nullptr}, "한국어"},
        {{"en", "eng", nullptr}, "영어"},         {{"zh", "chi", "zho"}, "중국어"},
        {{"fr", "fre", "fra"}, "프랑스어"},       {{"de", "ger", "deu"}, "독일어"},
        {{"es", "spa", nullptr}, "스페인어"},
    };
    if (c.isEmpty() || c == "und") return {};
    for (const auto& n : NAMES)
        for (const char* one : n.codes)
            if (one && c == QLatin1String(one)) return QString::fromUtf8(n.name);
    // An unlisted code keeps its own case: " Ita" gives "Ita".
    return QString::fromStdString(code).trimmed();
}

QString track_label(int number, const MediaTrack& track) {
    const QString title = QString::fromStdString(track.description).trimmed();
    const QString language = language_name(track.language);
    // A title that is itself the language name is not doubled into "한국어 (한국어)".
    if (!title.isEmpty() && !language.isEmpty() && title != language) return QStringLiteral("%1 (%2)").arg(title, language);
    if (!title.isEmpty()) return title;
    if (!language.isEmpty()) return language;
    return QStringLiteral("트랙 %1").arg(number);
}

std::vector<TrackEntry> audio_entries(const std::vector<MediaTrack>& tracks, int current) {
    std::vector<TrackEntry> out;
    for (std::size_t i = 0; i < tracks.size(); ++i)
        out.push_back({tracks[i].id, track_label(static_cast<int>(i) + 1, tracks[i]), tracks[i].id == current});
    return out;
}

std::vector<TrackEntry> subtitle_entries(const std::vector<MediaTrack>& tracks, int current) {
    // "끄기" starts checked and loses its mark only if a track matches current, so an unknown id
    // still leaves one entry checked.
    std::vector<TrackEntry> out{{-1, QStringLiteral("끄기"), true}};
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const bool shown = tracks[i].id == current;
        if (shown) out.front().checked = false;
        out.push_back({tracks[i].id, track_label(static_cast<int>(i) + 1, tracks[i]), shown});
    }
    return out;
}

QString subtitle_delay_text(long long ms) {
    // The sign is taken from ms because the whole seconds can be 0: -300 gives 3 tenths and
    // "-0.3초".
    const long long tenths = std::llabs(ms) / 100;
    const QString sign = ms > 0 ? QStringLiteral("+") : ms < 0 ? QStringLiteral("-") : QString();
    return QStringLiteral("자막 지연 %1%2.%3초").arg(sign).arg(tenths / 10).arg(tenths % 10);
}

FeedbackPlaces feedback_places(FeedbackKind kind, bool status_bar_visible, bool captions_live) {
    if (kind == FeedbackKind::subtitle_delay) return {true, !captions_live};
    return {false, !status_bar_visible && !captions_live};
}

}  // namespace rozodid
