// Word timing from cross-attention: a teacher-forced pass over the window's
// text, the alignment heads' attention softmaxed over the window's frames,
// standardised per frame, median-filtered, averaged, and matched to the tokens
// by dynamic time warping. A word starts at the frame where the path enters
// its first token and ends where the path enters the next word.
// Pure functions over the backend; any thread.
#pragma once

#include <utility>
#include <vector>

#include "speech/whisper/backend.h"
#include "speech/whisper/decode.h"
#include "speech/whisper/words.h"

namespace rozodid::whisper {

inline constexpr double TOKENS_PER_SECOND = 50;  // encoder frames per second

// Median of `width` (odd) neighbours along each row of a [rows x cols]
// matrix, reflecting at the edges without repeating them. Rows no longer
// than width / 2 stay as they are.
void median_filter_rows(std::vector<float>& m, int rows, int cols, int width);

// Cheapest monotone path through cost [rows x cols] from (0,0) to the last
// cell; on equal costs diagonal beats up only when strictly cheaper, and up
// beats left likewise. Returns (row, col) pairs in forward order.
std::vector<std::pair<int, int>> dtw_path(const std::vector<float>& cost, int rows, int cols);

// The time (seconds in the window) at which the path first reaches each row.
std::vector<double> jump_times(const std::vector<std::pair<int, int>>& path);

// The alignment matrix [n+1 x frames/2] of text tokens `text` (n tokens):
// rows from <|notimestamps|> to the last text token, from the scores of
// backend.align on [SOT sequence (sot_length tokens), notimestamps, text..., EOT].
// Also returns each text token's probability among the text tokens.
struct AlignmentMatrix {
    std::vector<float> matrix;
    int rows = 0, cols = 0;
    std::vector<double> token_probs;
};
AlignmentMatrix alignment_matrix(const DecoderBackend::Alignment& a, int n_text, int num_frames, int vocab,
                                 int sot_length = 3);

// Words of `text` with their window-relative times and probabilities
// (the trailing EOT word dropped). Empty when the text is empty.
std::vector<TimedWord> find_alignment(const DecoderBackend& backend, const WindowState& window,
                                      const std::vector<int>& sot_sequence, const std::vector<int>& text,
                                      int num_frames, const std::string& language, const SpecialTokens& special,
                                      const DecodeTextFn& decode);

// Word timings from an alignment matrix and the words of the text (plus
// the final EOT word).
std::vector<TimedWord> time_words(const AlignmentMatrix& m, const std::vector<WordTokens>& words);

}  // namespace rozodid::whisper
