/*
 * Finds when each word of a decoded window is spoken and how probable it was. find_alignment runs
 * the backend over the complete token sequence, alignment_matrix reduces the heads' scores to one
 * row per predicted token, and find_alignment adds the token probabilities. time_words then sends
 * the negated matrix through dtw_path and jump_times and cuts the resulting row times at word
 * borders. Missing heads or short buffers throw; an empty text returns early without a backend
 * call.
 */
#include "speech/whisper/alignment.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace rozodid::whisper {

void median_filter_rows(std::vector<float>& m, int rows, int cols, int width) {
    const int pad = width / 2;
    if (cols <= pad) return;
    // Windows read from this copy, so medians already written to p do not feed the next ones.
    std::vector<float> row(static_cast<std::size_t>(cols));
    std::vector<float> window(static_cast<std::size_t>(width));
    for (int r = 0; r < rows; ++r) {
        float* p = m.data() + static_cast<std::size_t>(r) * cols;
        std::copy(p, p + cols, row.begin());
        for (int c = 0; c < cols; ++c) {
            for (int k = -pad; k <= pad; ++k) {
                int i = c + k;
                // Mirrors around the edge cell: with 10 columns, index -3 reads column 3 and index
                // 12 reads 2 * 9 - 12 = 6.
                if (i < 0) i = -i;
                if (i >= cols) i = 2 * (cols - 1) - i;
                i = std::clamp(i, 0, cols - 1);  // rows shorter than the window
                window[k + pad] = row[i];
            }
            std::nth_element(window.begin(), window.begin() + pad, window.end());
            p[c] = window[pad];
        }
    }
}

std::vector<std::pair<int, int>> dtw_path(const std::vector<float>& x, int rows, int cols) {
    const double inf = std::numeric_limits<double>::infinity();
    const int W = cols + 1;
    std::vector<double> cost(static_cast<std::size_t>(rows + 1) * W, inf);
    std::vector<signed char> trace(cost.size(), -1);
    // The table is shifted by one cell against x. Only the corner costs nothing and the rest of
    // the border stays infinite, so with finite costs a path has to begin at x's first cell.
    cost[0] = 0;
    for (int j = 1; j <= cols; ++j) {
        for (int i = 1; i <= rows; ++i) {
            const double c0 = cost[(i - 1) * W + j - 1], c1 = cost[(i - 1) * W + j], c2 = cost[i * W + j - 1];
            double c;
            signed char t;
            if (c0 < c1 && c0 < c2) {
                c = c0;
                t = 0;
            } else if (c1 < c0 && c1 < c2) {
                c = c1;
                t = 1;
            } else {
                c = c2;
                t = 2;
            }
            cost[i * W + j] = x[static_cast<std::size_t>(i - 1) * cols + (j - 1)] + c;
            trace[i * W + j] = t;
        }
    }
    // Row 0 leads left and column 0 leads up, so the walk back stays inside the table until it
    // reaches the corner.
    for (int j = 0; j <= cols; ++j) trace[j] = 2;
    for (int i = 0; i <= rows; ++i) trace[i * W] = 1;
    std::vector<std::pair<int, int>> path;
    int i = rows, j = cols;
    while (i > 0 || j > 0) {
        path.emplace_back(i - 1, j - 1);
        const signed char t = trace[i * W + j];
        if (t == 0) {
            --i;
            --j;
        } else if (t == 1) {
            --i;
        } else {
            --j;
        }
    }
    std::reverse(path.begin(), path.end());
    return path;
}

// Entry r belongs to row r, because a path from dtw_path moves down at most one row per step and
// skips none. A row first entered at column 75 gives 75 / 50 = 1.5 s.
std::vector<double> jump_times(const std::vector<std::pair<int, int>>& path) {
    std::vector<double> times;
    for (std::size_t k = 0; k < path.size(); ++k)
        if (k == 0 || path[k].first != path[k - 1].first) times.push_back(path[k].second / TOKENS_PER_SECOND);
    return times;
}

AlignmentMatrix alignment_matrix(const DecoderBackend::Alignment& a, int n_text, int num_frames, int vocab,
                                 int sot_length) {
    const int n_in = sot_length + n_text + 2;  // SOT sequence, notimestamps, text, EOT
    const int frames = a.frames;
    // num_frames counts at twice the rate of the attention frames, so 3000 gives at most 1500
    // columns. Later columns are left out of the softmax and of everything after it.
    const int T = std::min(num_frames / 2, frames);
    if (a.head_scores.empty()) throw std::runtime_error("the model has no alignment heads");
    if (static_cast<int>(a.logits.size()) < n_in * vocab) throw std::runtime_error("alignment pass: short logits");

    AlignmentMatrix out;
    out.rows = n_text + 1;
    out.cols = T;
    out.matrix.assign(static_cast<std::size_t>(out.rows) * T, 0.f);
    std::vector<float> w(static_cast<std::size_t>(n_in) * T);
    for (const std::vector<float>& scores : a.head_scores) {
        if (static_cast<int>(scores.size()) < n_in * frames) throw std::runtime_error("alignment pass: short scores");
        // Softmax over the window's own frames.
        for (int r = 0; r < n_in; ++r) {
            const float* s = scores.data() + static_cast<std::size_t>(r) * frames;
            float* o = w.data() + static_cast<std::size_t>(r) * T;
            // Subtracting the row's maximum keeps every exponent at or below 0, so finite scores
            // cannot overflow and the sum is at least 1.
            const float m = *std::max_element(s, s + T);
            double sum = 0;
            for (int c = 0; c < T; ++c) sum += std::exp(static_cast<double>(s[c]) - m);
            for (int c = 0; c < T; ++c) o[c] = static_cast<float>(std::exp(static_cast<double>(s[c]) - m) / sum);
        }
        // Standardise each frame over all token positions.
        for (int c = 0; c < T; ++c) {
            double mean = 0, var = 0;
            for (int r = 0; r < n_in; ++r) mean += w[static_cast<std::size_t>(r) * T + c];
            mean /= n_in;
            for (int r = 0; r < n_in; ++r) {
                const double d = w[static_cast<std::size_t>(r) * T + c] - mean;
                var += d * d;
            }
            const double sd = std::sqrt(var / n_in);
            for (int r = 0; r < n_in; ++r) {
                float& v = w[static_cast<std::size_t>(r) * T + c];
                // A frame every token attends to equally carries no information.
                v = sd > 0 ? static_cast<float>((v - mean) / sd) : 0.f;
            }
        }
        median_filter_rows(w, n_in, T, 7);
        // The SOT and EOT rows are dropped only here, since the standardising above needs them.
        // With sot_length 3 and 5 text tokens, rows 3 to 8 of 10 remain: notimestamps and the five
        // tokens.
        for (int r = 0; r < out.rows; ++r)
            for (int c = 0; c < T; ++c)
                out.matrix[static_cast<std::size_t>(r) * T + c] += w[static_cast<std::size_t>(r + sot_length) * T + c];
    }
    for (float& v : out.matrix) v /= static_cast<float>(a.head_scores.size());

    // Probability of each text token among the text tokens, from the row before it.
    out.token_probs.resize(static_cast<std::size_t>(n_text));
    return out;
}

std::vector<TimedWord> time_words(const AlignmentMatrix& m, const std::vector<WordTokens>& words) {
    if (words.size() <= 1) return {};
    std::vector<float> cost(m.matrix.size());
    // dtw_path looks for low cost, so strong attention has to become a small number.
    for (std::size_t k = 0; k < cost.size(); ++k) cost[k] = -m.matrix[k];
    const std::vector<double> jumps = jump_times(dtw_path(cost, m.rows, m.cols));

    std::vector<TimedWord> out;
    std::size_t boundary = 0;
    for (std::size_t w = 0; w + 1 < words.size(); ++w) {
        // boundary is the number of tokens before the word and also the row that predicts its
        // first token. Words of 2 and 1 tokens give boundaries 0, 2 and 3: the first lasts from
        // jumps[0] to jumps[2], the second from jumps[2] to jumps[3]. The check below ends the
        // list before a word would index past the known rows.
        const std::size_t next = boundary + words[w].tokens.size();
        if (next >= jumps.size() || next > m.token_probs.size()) break;
        TimedWord t;
        t.word = words[w].word;
        t.tokens = words[w].tokens;
        t.start = jumps[boundary];
        t.end = jumps[next];
        double sum = 0;
        for (std::size_t k = boundary; k < next; ++k) sum += m.token_probs[k];
        t.probability = next > boundary ? sum / static_cast<double>(next - boundary) : 0.0;
        out.push_back(std::move(t));
        boundary = next;
    }
    return out;
}

std::vector<TimedWord> find_alignment(const DecoderBackend& backend, const WindowState& window,
                                      const std::vector<int>& sot_sequence, const std::vector<int>& text,
                                      int num_frames, const std::string& language, const SpecialTokens& special,
                                      const DecodeTextFn& decode) {
    if (text.empty()) return {};
    std::vector<int> input = sot_sequence;
    input.push_back(special.notimestamps);
    input.insert(input.end(), text.begin(), text.end());
    input.push_back(special.eot);
    const DecoderBackend::Alignment a = backend.align(window, input);
    const int vocab = backend.vocab_size();
    const int first = static_cast<int>(sot_sequence.size());  // the notimestamps row predicts text[0]
    // This has to come before the loop: it checks that the logits are long enough for the rows
    // read there and sizes token_probs, which the loop fills.
    AlignmentMatrix m = alignment_matrix(a, static_cast<int>(text.size()), num_frames, vocab, first);
    for (std::size_t t = 0; t < text.size(); ++t) {
        const float* row = a.logits.data() + static_cast<std::size_t>(first + t) * vocab;
        // The sum covers only ids below eot, so probability given to eot or higher ids does not
        // lower a word's score.
        const double lse = log_sum_exp(row, row + special.eot);
        m.token_probs[t] = std::exp(row[text[t]] - lse);
    }
    std::vector<int> with_eot = text;
    // time_words leaves off the last word, so without this entry a real word would be lost.
    with_eot.push_back(special.eot);
    return time_words(m, split_to_words(with_eot, language, special, decode));
}

}  // namespace rozodid::whisper
