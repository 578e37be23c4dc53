// SpeechCaptions: the window's speech captions. It starts a SpeechSubtitler
// for the playing video, takes the live subtitles over, collects the worker's
// cues in start order, draws the caption of the playback time with the
// player's marquee on every tick, and stores the finished result beside the
// video when the run is complete and mostly Korean (never over a file).
//
// Talks to the window only through SpeechHost. GUI thread only.
#pragma once

#include "base/worker.h"
#include "speech/speech_host.h"
#include "subtitles/subtitle_entry.h"

#include <QObject>
#include <QString>
#include <string>
#include <vector>

namespace rozodid {

class SpeechSubtitler;

class SpeechCaptions : public QObject, public WorkerOwner {
    Q_OBJECT
public:
    explicit SpeechCaptions(SpeechHost& host, QObject* parent = nullptr);
    ~SpeechCaptions() override;

    // Whether speech captions started; `automatic` shows no box for an audio file.
    bool start_speech_subtitle(bool automatic = false);
    void _turn_off_speech();
    // Ends the mode and clears the caption; its worker goes to retirement.
    void _end_speech();
    // The tick's duty while captions are on.
    void _update_speech_caption();
    void _set_caption(const std::string& text);

    // The worker's signals (public so tests can send them as a worker would).
    void _on_speech_cues(SpeechSubtitler* sender, const Subtitle& cues);
    void _on_speech_status(SpeechSubtitler* sender, const QString& msg);
    void _on_speech_failed(SpeechSubtitler* sender, const QString& msg);
    void _on_speech_completed(SpeechSubtitler* sender);
    bool _is_live_sender(SpeechSubtitler* sender) const;

    QList<Worker*> workers() const override;

    // ---- state, read-only
    bool live_speech() const { return live_speech_; }
    bool speech_auto() const { return speech_auto_; }
    const Subtitle& entries() const { return entries_; }
    const std::vector<long long>& speech_starts() const { return starts_; }
    const std::string& caption_text() const { return caption_text_; }
    SpeechSubtitler* worker() const { return worker_; }
    QString video_for_save() const { return video_for_save_; }

private:
    void drop_worker();

    SpeechHost& host_;
    bool live_speech_ = false;
    bool speech_auto_ = false;
    Subtitle entries_;
    std::vector<long long> starts_;
    std::string caption_text_;
    SpeechSubtitler* worker_ = nullptr;
    QString video_for_save_;
};

}  // namespace rozodid
