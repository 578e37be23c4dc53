# The audio reader on one hour of AAC stereo 48 kHz: speed as a multiple of real
# time, beside the ffmpeg program decoding and resampling the same file.
add_executable(bench_speech_audio ${CMAKE_CURRENT_LIST_DIR}/speech_audio_bench.cpp)
target_link_libraries(bench_speech_audio PRIVATE rozodid_core)
target_compile_definitions(bench_speech_audio PRIVATE ROZODID_BENCH_BUILD_DIR="${CMAKE_BINARY_DIR}")
