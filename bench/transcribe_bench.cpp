// rozodid-cli transcribe on the 130 s speech video of make-test-media, with
// the small random model in the real format as a ready model in a private
// home folder and the loopback Google service translating. Prints the time of
// each 20 s block split into transcription and translation, and the means.
//   build/transcribe_bench [RUNS]
#include "speech/model_store.h"
#include "support/test_support.h"
#include "translate/fake_services.h"
#include "whisper/model_writer.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using namespace rozodid;

// Prepares the model, the fake service and the video once, then starts the command line program as
// a separate process for each run and reads the block times from its standard error.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    test::TempHome home;
    test::FakeServices fake;
    const std::string model = _whisper_model_dir("tiny-bench");
    whisper::testing::write_test_model(model, {});
    test::write_all(QString::fromStdString(model + "/" + std::string(WHISPER_READY_MARK)), {});
    QTemporaryDir media;
    const QString video = media.path() + "/speech.mkv";
    if (!QFile::copy(test::test_media("captions/speech_lines.mkv"), video)) {
        std::fprintf(stderr, "no test media\n");
        return 1;
    }
    // The captures are the block's start in ms, its length, and the transcription and translation
    // times in seconds. A start of 20000 is printed as 20.0 s. The pattern has to follow the
    // program's wording: if they differ, no block lines and no means are printed.
    const QRegularExpression block(R"(block at (\d+) ms, ([\d.]+) s: transcription ([\d.]+) s, translation ([\d.]+) s)");
    std::printf("rozodid-cli transcribe, 130 s of audio, test model d_model 64, %d runs\n", runs);
    for (int run = 1; run <= runs; ++run) {
        QProcess p;
        // Takes this process's environment as it is now, so variables set during the preparation
        // above reach the child. The two entries below keep it off the real model hub and the
        // desktop session bus.
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("ROZODID_HUB_URL", "https://127.0.0.1:9");
        e.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        p.setProcessEnvironment(e);
        p.start(test::build_dir() + "/rozodid-cli", {"transcribe", video, "--model", "tiny-bench", "--force", "--timings"});
        // A limit of -1 waits as long as the run needs. QProcess collects the output meanwhile.
        p.waitForFinished(-1);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        if (p.exitCode() != 0) {
            std::fprintf(stderr, "%s\n", qPrintable(err));
            return 1;
        }
        double tr = 0, tl = 0;
        int n = 0;
        std::printf("run %d\n", run);
        for (auto it = block.globalMatch(err); it.hasNext();) {
            const auto m = it.next();
            std::printf("  block at %6.1f s (%4.1f s): transcription %6.3f s  translation %6.3f s\n",
                        m.captured(1).toDouble() / 1000, m.captured(2).toDouble(), m.captured(3).toDouble(),
                        m.captured(4).toDouble());
            tr += m.captured(3).toDouble();
            tl += m.captured(4).toDouble();
            ++n;
        }
        // A run without matching lines has no mean, and the test avoids dividing by zero.
        if (n) std::printf("  mean per block: transcription %.3f s, translation %.3f s (%d blocks)\n", tr / n, tl / n, n);
    }
    return 0;
}
