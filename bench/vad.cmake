# Silero voice activity: seconds per 20 s block.
add_executable(bench_vad ${CMAKE_CURRENT_LIST_DIR}/vad_bench.cpp)
target_link_libraries(bench_vad PRIVATE rozodid_whisper)
