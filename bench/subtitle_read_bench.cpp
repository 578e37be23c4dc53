// Time to read a long subtitle file with parse_subtitle (decoding included),
// for a 10 000-cue SRT and a 10 000-line ASS file. Prints the median and the
// fastest of several reads in milliseconds. Target: under 30 ms each.
#include "subtitles/subtitle_reader.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace rozodid;

namespace {

// Cue i starts at 2i seconds and lasts 1.5 s. The last of 10 000 cues starts at 19 998 000 ms,
// which is 05:33:18,000, so the hour field is exercised as well.
std::string srt_text(int cues) {
    std::string s;
    char buf[160];
    for (int i = 0; i < cues; ++i) {
        const int a = i * 2000, b = a + 1500;
        std::snprintf(buf, sizeof buf, "%d\n%02d:%02d:%02d,%03d --> %02d:%02d:%02d,%03d\n", i + 1, a / 3600000,
                      a / 60000 % 60, a / 1000 % 60, a % 1000, b / 3600000, b / 60000 % 60, b / 1000 % 60, b % 1000);
        s += buf;
        s += "<i>今日はいい天気ですね。</i>\n散歩に行きましょう、" + std::to_string(i) + "\n\n";
    }
    return s;
}

// The Format row names the columns that the Dialogue rows follow. Text comes last, so the comma
// inside each line's text belongs to the text and does not start a new field.
std::string ass_text(int lines) {
    std::string s = "[Script Info]\nScriptType: v4.00+\n\n[Events]\n"
                    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
    char buf[160];
    for (int i = 0; i < lines; ++i) {
        const int a = i * 200, b = a + 150;  // centiseconds
        std::snprintf(buf, sizeof buf, "Dialogue: 0,%d:%02d:%02d.%02d,%d:%02d:%02d.%02d,Default,,0,0,0,,", a / 360000,
                      a / 6000 % 60, a / 100 % 60, a % 100, b / 360000, b / 6000 % 60, b / 100 % 60, b % 100);
        s += buf;
        s += "{\\i1}今日はいい天気ですね。{\\i0}\\N散歩に行きましょう, " + std::to_string(i) + "\n";
    }
    return s;
}

// Writes the text once and then parses it 15 times, with only the parsing inside the clock. The
// expected entry count stops a read that drops cues from passing as a fast one.
void bench(const char* label, const QString& path, const std::string& text, std::size_t want) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text.data(), static_cast<qint64>(text.size())) != qint64(text.size())) {
        std::fprintf(stderr, "cannot write %s\n", path.toUtf8().constData());
        std::exit(1);
    }
    // parse_subtitle opens the file by its path, so buffered data has to be flushed first.
    f.close();
    std::vector<double> ms;
    for (int run = 0; run < 15; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        const Subtitle s = parse_subtitle(path.toStdString());
        const auto t1 = std::chrono::steady_clock::now();
        if (s.size() != want) {
            std::fprintf(stderr, "%s: read %zu entries, expected %zu\n", label, s.size(), want);
            std::exit(1);
        }
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    // With 15 runs the middle index is 7, the true median, and the first element is the fastest.
    std::sort(ms.begin(), ms.end());
    std::printf("%-28s %7.1f KB  median %6.2f ms  fastest %6.2f ms  (target < 30 ms)\n", label, text.size() / 1024.0,
                ms[ms.size() / 2], ms.front());
}

}  // namespace

int main() {
    QTemporaryDir dir;
    bench("SRT, 10 000 cues", dir.filePath("long.srt"), srt_text(10000), 10000);
    bench("ASS, 10 000 dialogue lines", dir.filePath("long.ass"), ass_text(10000), 10000);
    return 0;
}
