/*
 * Computes the encoder's self-attention in two parallel passes: the first packs each head's keys
 * and values, the second attends with blocks of query rows against them. The second pass needs all
 * packing finished. Builds without ROZODID_WITH_BF16 report no support and leave ctx untouched, so
 * has_bf16_attention has to be asked first.
 */
#include "speech/whisper/attention.h"

#include <algorithm>
#include <vector>

#include "speech/whisper/attention_kernels.h"
#include "speech/whisper/thread_pool.h"

namespace rozodid::whisper {

bool has_bf16_attention() {
#if defined(ROZODID_WITH_BF16)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512bf16");
#else
    return false;
#endif
}

// Self-attention of the encoder over qkv [A x 3d] into ctx [A x d] with bf16
// products: each head's keys and values packed once, then blocks of query rows.
void self_attention_bf16(const float* qkv, int A, int d, int H, float scale, float* ctx, ThreadPool& pool) {
#if defined(ROZODID_WITH_BF16)
    const int hd = d / H;
    const std::size_t kn = std::size_t(kernels::packed_keys_bf16(A, hd)), vn = std::size_t(kernels::packed_values_bf16(A, hd));
    std::vector<float> kp(kn * std::size_t(H));
    std::vector<unsigned short> vp(vn * std::size_t(H));
    // A qkv row holds queries, keys and values side by side, each d wide. With d 512 and 8 heads,
    // head 2's keys start at column 640 and its values at 1152. Each head packs into its own
    // range, so tasks need no lock.
    pool.parallel_for(std::size_t(H), [&](std::size_t b, std::size_t e) {
        for (std::size_t h = b; h < e; ++h)
            kernels::pack_kv_bf16(qkv + std::size_t(d) + h * std::size_t(hd), qkv + 2 * std::size_t(d) + h * std::size_t(hd),
                                  3 * d, A, hd, kp.data() + h * kn, vp.data() + h * vn);
    });
    constexpr int ROWS = 48;  // query rows per task: their scores stay in the core's cache
    const int blocks = (A + ROWS - 1) / ROWS;
    pool.parallel_for(std::size_t(H) * std::size_t(blocks), [&](std::size_t b, std::size_t e) {
        // Each thread keeps its scratch buffers between tasks and calls; they are resized because
        // A can differ from call to call.
        thread_local std::vector<float> scores;
        thread_local std::vector<unsigned short> probs;
        scores.resize(std::size_t(kernels::attend_scores_bf16(ROWS, A)));
        probs.resize(std::size_t(kernels::attend_probs_bf16(ROWS, A)));
        for (std::size_t task = b; task < e; ++task) {
            // Tasks number the blocks head by head. With A 1500 there are 32 blocks, so task 70 is
            // head 2, block 6, from row 288; a head's last block has only 12 rows.
            const std::size_t h = task / std::size_t(blocks);
            const int r0 = int(task % std::size_t(blocks)) * ROWS, nr = std::min(ROWS, A - r0);
            kernels::attend_bf16(qkv + std::size_t(r0) * 3 * std::size_t(d) + h * std::size_t(hd), 3 * d, nr,
                                 kp.data() + h * kn, vp.data() + h * vn, A, hd, scale,
                                 ctx + std::size_t(r0) * std::size_t(d) + h * std::size_t(hd), d, scores.data(),
                                 probs.data());
        }
    });
#else
    (void)qkv, (void)A, (void)d, (void)H, (void)scale, (void)ctx, (void)pool;
#endif
}

}  // namespace rozodid::whisper
