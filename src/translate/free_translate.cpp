/*
 * Translates a list of lines through one of two free services, chosen once per call by probing
 * Google. On the Google path the lines are flattened, joined with line feeds into packs, and the
 * reply is split back by position, so every step has to keep one output line per input line. A
 * pack whose reply does not line up is redone one line at a time. Without Google, each line that
 * is not blank goes to MyMemory on its own.
 */
#include "translate/free_translate.h"

#include "base/text_util.h"
#include "translate/google.h"
#include "translate/mymemory.h"

#include <algorithm>

namespace rozodid {

namespace {

// Counted in code points, not bytes, and tested before a line is added, so a pack may run over it.
constexpr std::size_t PACK_CHARS = 4000;
const char* const IDEOGRAPHIC_SPACE = "\u3000";

std::string flatten(const std::string& text) {
    std::string out = text;
    std::replace(out.begin(), out.end(), '\n', ' ');
    return trim(out);
}

// Keeps empty pieces, so the count is always the line feeds plus one: "a\n" gives "a" and "", and
// "" gives one empty piece.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1)
        pieces.push_back(text.substr(start, at - start));
    pieces.push_back(text.substr(start));
    return pieces;
}

void report(const ProgressCallback& progress_cb, std::size_t done, std::size_t total) {
    if (progress_cb) progress_cb(static_cast<int>(done), static_cast<int>(total));
}

}  // namespace

std::string google_prepare_line(const std::string& text) {
    std::string line = flatten(text);
    // The placeholder gives a blank line something to occupy its place in the pack.
    return line.empty() ? std::string(IDEOGRAPHIC_SPACE) : line;
}

std::size_t google_pack_count(const std::vector<std::string>& prepared, std::size_t start) {
    std::size_t running = 0;
    std::size_t end = start;
    // Three lines of 1998 code points are all taken (the total is 1999, then 3998, then 5997),
    // while with 1999 each the total reaches 4000 after two. A single huge line is still taken, so
    // for a valid `start` the count is at least 1 and the caller's loop moves on.
    while (end < prepared.size() && running < PACK_CHARS) {
        running += code_point_count(prepared[end]) + 1;
        ++end;
    }
    return end - start;
}

TranslationResult _free_translate(const std::vector<std::string>& texts, const std::string& source,
                                  const std::string& target, const ProgressCallback& progress_cb,
                                  const std::optional<std::string>& email, const CancelTest& cancel) {
    TranslationResult result(texts.size());
    if (texts.empty()) return result;
    const std::size_t total = texts.size();

    if (auto google = _probe_google(source, target)) {
        std::vector<std::string> prepared;
        prepared.reserve(total);
        for (const auto& text : texts) prepared.push_back(google_prepare_line(text));
        std::size_t done = 0;
        for (std::size_t start = 0; start < total;) {
            // Asked once per pack; on a cancel the finished packs stay in the result and the other
            // entries remain as constructed.
            if (cancel && cancel()) return result;
            const std::size_t count = google_pack_count(prepared, start);
            std::string joined;
            for (std::size_t k = 0; k < count; ++k) {
                if (k) joined += '\n';
                joined += prepared[start + k];
            }
            std::string reply;
            try {
                reply = google->translate(joined);
            } catch (const std::exception&) {
                reply.clear();  // counts as an empty reply: redone line by line
            }
            const auto pieces = split_lines(reply);
            // The emptiness test matters for a pack of one line, where an empty reply also splits
            // into exactly one piece. With any other count there is no telling which piece belongs
            // to which line.
            if (!reply.empty() && pieces.size() == count) {
                for (std::size_t k = 0; k < count; ++k) result[start + k] = trim(pieces[k]);
            } else {
                for (std::size_t k = 0; k < count; ++k) {
                    std::string one;
                    try {
                        one = google->translate(prepared[start + k]);
                    } catch (const std::exception&) {
                        one.clear();
                    }
                    result[start + k] = one.empty() ? texts[start + k] : one;
                }
            }
            done += count;
            start += count;
            report(progress_cb, done, total);
        }
        return result;
    }

    for (std::size_t i = 0; i < total; ++i) {
        if (cancel && cancel()) return result;
        const std::string line = flatten(texts[i]);
        if (line.empty()) {
            // Blank lines keep their original text and cost no request.
            result[i] = texts[i];
        } else {
            try {
                result[i] = _mymemory_translate(line, source, target, email);
            } catch (const std::exception&) {
                result[i] = texts[i];
            }
        }
        report(progress_cb, i + 1, total);
    }
    return result;
}

}  // namespace rozodid
