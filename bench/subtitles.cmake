# Reading a 10 000-cue SRT and a 10 000-line ASS file: milliseconds per read.
add_executable(subtitle_read_bench ${CMAKE_CURRENT_LIST_DIR}/subtitle_read_bench.cpp)
target_link_libraries(subtitle_read_bench PRIVATE rozodid_core)
