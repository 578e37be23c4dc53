// oneDNN's u8 x s8 -> s32 product as a block kernel. Each call runs on the
// calling thread alone (OpenMP told one thread there), because the network's
// own pool already spreads the blocks over the cores.
#include <dlfcn.h>
#include <oneapi/dnnl/dnnl.h>

#include <stdexcept>
#include <string>

#include "speech/whisper/int8_kernels.h"

namespace rozodid::whisper::kernels {

namespace {
void one_openmp_thread_here() {
    thread_local bool done = false;
    if (done) return;
    done = true;
    // oneDNN brings the OpenMP runtime; its thread count is a per-thread setting.
    using SetThreads = void (*)(int);
    static const auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
    if (set) set(1);
}
}  // namespace

void block_dnnl(const std::uint8_t* a, int m, int lda, const std::int8_t* w, int n, int ldw, int k, std::int32_t* c,
                int ldc) {
    one_openmp_thread_here();
    const std::int32_t zero = 0;
    const dnnl_status_t st =
        dnnl_gemm_u8s8s32('N', 'T', 'F', m, n, k, 1.0f, a, lda, 0, w, ldw, 0, 0.0f, c, ldc, &zero);
    if (st != dnnl_success) throw std::runtime_error("oneDNN int8 product failed (status " + std::to_string(int(st)) + ")");
}

}  // namespace rozodid::whisper::kernels
