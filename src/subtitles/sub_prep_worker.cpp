/*
 * Runs one extraction and reports it as a signal: find_ffmpeg supplies the program,
 * extract_embedded_subtitle does the work, and its path or message becomes ready or failed. The
 * stop flag is tested before each signal.
 */
#include "subtitles/sub_prep_worker.h"

#include "base/log.h"
#include "subtitles/embedded_subtitles.h"
#include "subtitles/ffmpeg_proc.h"

namespace rozodid {

SubPrepWorker::SubPrepWorker(const QString& video_path, const QString& ffmpeg_path, QObject* parent)
    : Worker(parent), video(video_path), ffmpeg_cfg(ffmpeg_path) {}

void SubPrepWorker::run() {
    try {
        const auto ffmpeg = find_ffmpeg(ffmpeg_cfg.toStdString());
        if (!ffmpeg) {
            if (!stop_requested())
                Q_EMIT failed(QStringLiteral("내장 자막 추출에는 ffmpeg가 필요합니다 (winget install Gyan.FFmpeg)"));
            return;
        }
        log_info("내장 자막 추출 시작: %s", video);
        // The empty braces select the default languages, folder and time limits. The cancel test
        // reaches both ffmpeg runs, the listing and the conversion.
        const auto [path, message] = extract_embedded_subtitle(video.toStdString(), *ffmpeg, {}, cancel_test());
        if (stop_requested()) return;
        if (path) {
            log_info("내장 자막 추출 완료: %s", *path);
            Q_EMIT ready(QString::fromStdString(*path));
        } else {
            log_info("내장 자막 추출 실패: %s", message.value_or(""));
            Q_EMIT failed(QString::fromStdString(message.value_or("")));
        }
    } catch (const std::exception& e) {
        // The error is logged even after a stop; only the signal is held back.
        log_exception(e, "자막 추출 워커 오류");
        if (!stop_requested()) Q_EMIT failed(QString::fromUtf8(e.what()));
    }
}

}  // namespace rozodid
