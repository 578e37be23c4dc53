# rozodid-cli transcribe on 2 minutes of speech with the small test model and a
# loopback translation service: seconds per 20 s block, transcription and
# translation apart.
add_executable(transcribe_bench ${CMAKE_CURRENT_LIST_DIR}/transcribe_bench.cpp)
target_link_libraries(transcribe_bench PRIVATE rozodid_fake_services rozodid_testsupport)
target_include_directories(transcribe_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
add_dependencies(transcribe_bench rozodid-cli)
