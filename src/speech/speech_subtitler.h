// SpeechSubtitler: the worker that makes timed captions from a video's speech
// while it plays. It transcribes the audio just ahead of the playback
// position in blocks of up to CHUNK_SEC, translates what still lies ahead and
// sends each block's captions; it follows seeks, jumps ahead when playback has
// overtaken it, never redoes a finished stretch, and says `completed` once the
// whole timeline is done with its captions.
//
// Built and started on the GUI thread, which afterwards only calls stop();
// everything else runs on the worker's thread. Signals are delivered queued.
#pragma once

#include "base/translate_fn.h"
#include "base/worker.h"
#include "speech/speech_backends.h"
#include "speech/speech_rules.h"

#include <QMetaType>
#include <QString>
#include <functional>
#include <string>

Q_DECLARE_METATYPE(rozodid::Subtitle)

namespace rozodid {

class SpeechSubtitler : public Worker {
    Q_OBJECT
public:
    SpeechSubtitler(std::string video, std::function<long long()> get_time, std::function<double()> get_rate,
                    LiveTranslateFn translate_fn, std::string model, std::string language,
                    SpeechBackends backends, QObject* parent = nullptr);

    // A native transcription call cannot be interrupted.
    bool may_hang_in_native_code() const override { return true; }

    const std::string& video() const { return video_; }

    // The thread body: prepare, then loop until stopped.
    void run() override;

    // One block: the engine's segments into cues (empty once stopped).
    std::vector<ChunkCue> _transcribe(const whisper::Model& model, const std::vector<float>& audio) const;
    void _loop(const whisper::Model& model, SpeechAudioSource& audio);

Q_SIGNALS:
    void cues(const rozodid::Subtitle& entries);
    void status(const QString& text);
    void failed(const QString& text);
    void completed();

private:
    void sleep_ms(int ms) const;

    std::string video_;
    std::function<long long()> get_time_;
    std::function<double()> get_rate_;
    LiveTranslateFn translate_fn_;
    std::string model_name_;
    std::string language_;
    SpeechBackends backends_;
};

}  // namespace rozodid
