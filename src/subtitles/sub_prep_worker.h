// SubPrepWorker: on its own thread, finds ffmpeg and extracts the video's
// embedded text subtitle into a temporary SRT file.
//
// Signals (queued to the GUI thread): ready(path) or failed(message), at most
// one of them, and none at all once stop() was called: a stopped worker's
// result is stale by definition. stop() only sets the flag; a running ffmpeg
// is killed within about 0.5 s and the thread then ends.
#pragma once

#include "base/worker.h"

#include <QString>

namespace rozodid {

class SubPrepWorker : public Worker {
    Q_OBJECT
public:
    explicit SubPrepWorker(const QString& video, const QString& ffmpeg_cfg = {}, QObject* parent = nullptr);

    const QString video;       // compared with the playing video by the receiver
    const QString ffmpeg_cfg;  // the configured ffmpeg path; may be empty

Q_SIGNALS:
    void ready(const QString& srt_path);
    void failed(const QString& message);

protected:
    void run() override;
};

}  // namespace rozodid
