# The Whisper network: features, encoder, decoding and alignment per 20 s block.
add_executable(whisper_bench ${CMAKE_CURRENT_LIST_DIR}/whisper_bench.cpp)
target_link_libraries(whisper_bench PRIVATE rozodid_whisper)
target_include_directories(whisper_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
