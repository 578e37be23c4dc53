// Compiles the shared kernels a second time, into the avx2 namespace.
#define VM_NS avx2
#include "speech/whisper/vector_math_impl.inc"
