/*
 * Runs one speech caption session at a time for the playing video. Starting checks the file and
 * the model, ends an earlier run, takes live subtitles over and launches a worker, whose signals
 * feed a sorted cue list. The playback tick looks up the cue for the current time and draws it,
 * and completion may write the list to an SRT file. The worker pointer and the live flag together
 * decide which signals count, so those of a replaced worker do nothing.
 */
#include "speech/speech_captions.h"

#include "base/log.h"
#include "base/text_util.h"
#include "playlist/media_files.h"
#include "speech/speech_constants.h"
#include "speech/speech_rules.h"
#include "speech/speech_subtitler.h"
#include "subtitles/subtitle_search.h"
#include "subtitles/subtitle_writer.h"

#include <QFileInfo>

namespace rozodid {

namespace {

const QString TITLE = QStringLiteral("음성 자막");

// Compares the end of the lower-cased path with each extension; the length test keeps the
// subtraction from wrapping below zero on short paths.
bool is_audio_file(const QString& path) {
    std::string lower = ascii_lower(path.toStdString());
    for (const char* ext : AUDIO_EXTS) {
        std::string e = ext;
        if (lower.size() >= e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0) return true;
    }
    return false;
}

QString size_text(const std::string& model) {
    for (const auto& [name, mb] : WHISPER_SIZES_MB)
        if (name == model) return QStringLiteral("약 %1 MB").arg(mb);
    return QStringLiteral("용량은 모델마다 다름");
}

}  // namespace

SpeechCaptions::SpeechCaptions(SpeechHost& host, QObject* parent) : QObject(parent), host_(host) {}

SpeechCaptions::~SpeechCaptions() = default;

// Every early return comes before the running session is touched, so a refusal or a declined
// download leaves the current captions going.
bool SpeechCaptions::start_speech_subtitle(bool automatic) {
    const QString video = host_.current_path();
    if (video.isEmpty()) {
        host_.info_box(TITLE, QStringLiteral("먼저 영상을 재생하세요."));
        return false;
    }
    if (is_audio_file(video)) {
        if (!automatic) host_.info_box(TITLE, QStringLiteral("음성 자막은 영상 파일에서만 쓸 수 있습니다."));
        return false;
    }
    const std::string model = host_.whisper_model();
    if (!host_.whisper_model_ready(model)) {
        QString q = QStringLiteral("음성 인식 모델(%1)을 처음 한 번 내려받아야 합니다 (%2).\n"
                                   "받은 모델은 이 PC에 저장됩니다. 계속할까요?")
                        .arg(QString::fromStdString(model), size_text(model));
        // The playlist may move on while the question is open.
        if (!host_.ask_yes_no(TITLE, q) || host_.current_path() != video) return false;
    }

    // Must come before worker_ is overwritten: it hands the previous worker to retirement, which
    // could not be reached any more afterwards.
    _end_speech();
    host_.take_over_live(video);
    speech_auto_ = automatic;
    entries_.clear();
    starts_.clear();
    live_speech_ = true;
    video_for_save_ = video;
    host_.subtitle_track_off();

    auto* w = new SpeechSubtitler(video.toStdString(), host_.playback_time_fn(), host_.playback_rate_fn(),
                                  host_.live_translate_fn(), model, host_.whisper_language(),
                                  host_.speech_backends());
    // Each connection carries the worker it belongs to, because a queued signal can still arrive
    // after that worker has been replaced.
    connect(w, &SpeechSubtitler::cues, this, [this, w](const Subtitle& c) { _on_speech_cues(w, c); });
    connect(w, &SpeechSubtitler::status, this, [this, w](const QString& m) { _on_speech_status(w, m); });
    connect(w, &SpeechSubtitler::failed, this, [this, w](const QString& m) { _on_speech_failed(w, m); });
    connect(w, &SpeechSubtitler::completed, this, [this, w] { _on_speech_completed(w); });
    // Set before the start, so that the first signals already pass _is_live_sender.
    worker_ = w;
    w->start();
    host_.show_status(QStringLiteral("🎙 음성 자막 준비 중..."), 5000);
    return true;
}

bool SpeechCaptions::_is_live_sender(SpeechSubtitler* sender) const {
    return live_speech_ && sender && sender == worker_;
}

void SpeechCaptions::_on_speech_cues(SpeechSubtitler* sender, const Subtitle& cues) {
    if (!_is_live_sender(sender)) return;
    for (const SubtitleEntry& e : cues) insert_cue_sorted(entries_, e);
    // A new cue may land in the middle, so the starts are rebuilt to keep index i of both lists on
    // the same entry, as pick_caption needs.
    starts_.clear();
    for (const SubtitleEntry& e : entries_) starts_.push_back(e.start);
}

void SpeechCaptions::_on_speech_status(SpeechSubtitler* sender, const QString& msg) {
    if (_is_live_sender(sender)) host_.show_status(msg, 6000);
}

void SpeechCaptions::_on_speech_failed(SpeechSubtitler* sender, const QString& msg) {
    if (!_is_live_sender(sender)) return;
    if (speech_auto_) {
        // An automatic start shows no box: the last line of the message goes to the status bar,
        // and live subtitles stay wanted for the next video.
        host_.show_status(QStringLiteral("음성 자막을 쓸 수 없습니다: %1").arg(msg.split('\n').last()), 5000);
        host_.suspend_live();
        return;
    }
    SpeechSubtitler* remembered = worker_;
    host_.warning_box(TITLE, msg);
    // Something else may have started while the box was open.
    if (worker_ != remembered || !live_speech_) return;
    host_.stop_live_subtitles();
}

void SpeechCaptions::_on_speech_completed(SpeechSubtitler* sender) {
    if (!_is_live_sender(sender) || entries_.empty()) return;
    const std::string target = saved_korean_path(video_for_save_.toStdString());
    if (!mostly_korean(entries_) || QFileInfo::exists(QString::fromStdString(target))) return;
    try {
        save_srt_file(target, entries_);
        log_info("음성 자막 저장: %s", target);
    } catch (const std::exception& e) {
        log_exception(e, "음성 자막 저장 실패");
    }
}

void SpeechCaptions::_update_speech_caption() {
    _set_caption(pick_caption(starts_, entries_, host_.playback_time_fn()()));
}

void SpeechCaptions::_set_caption(const std::string& text) {
    // Ticks with an unchanged caption stop here and send nothing to the player.
    if (text == caption_text_) return;
    caption_text_ = text;  // set first: a failed draw is not retried until the text changes
    try {
        // Inside the try because sub_size and sub_color throw on settings that are not whole
        // numbers.
        const int size = caption_size(host_.sub_size(), host_.video_height());
        const long long color = host_.sub_color();
        host_.set_marquee_int(marquee_Size, size);
        host_.set_marquee_int(marquee_Color, static_cast<int>(color));
        host_.set_marquee_int(marquee_Position, 8);
        host_.set_marquee_int(marquee_Y, size);
        host_.set_marquee_int(marquee_Enable, 1);
        host_.set_marquee_string(marquee_Text, marquee_text(text));
    } catch (const std::exception& e) {
        log_exception(e, "음성 자막 표시 실패");
    }
}

void SpeechCaptions::_turn_off_speech() {
    if (!live_speech_) return;
    _end_speech();
    host_.live_off_by_user();
}

void SpeechCaptions::_end_speech() {
    if (!live_speech_) {
        drop_worker();
        return;
    }
    // Empty text takes the same drawing path, which wipes the last caption off the picture.
    _set_caption({});
    live_speech_ = false;
    drop_worker();
}

void SpeechCaptions::drop_worker() {
    if (!worker_) return;
    // The worker was made without a parent, so the host now keeps it alive until its thread ends;
    // clearing the pointer makes its late signals fail _is_live_sender.
    host_.retire(worker_);
    worker_ = nullptr;
}

QList<Worker*> SpeechCaptions::workers() const {
    QList<Worker*> list;
    if (worker_) list << worker_;
    return list;
}

}  // namespace rozodid
