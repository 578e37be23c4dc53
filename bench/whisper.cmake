# The Whisper network: features, encoder, decoding and alignment per 20 s block.
add_executable(whisper_bench ${CMAKE_CURRENT_LIST_DIR}/whisper_bench.cpp)
# oneDNN by name: its CMake package wants OpenCL. Only the comparison uses it.
target_link_libraries(whisper_bench PRIVATE rozodid_whisper dnnl ${CMAKE_DL_LIBS})
target_include_directories(whisper_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
