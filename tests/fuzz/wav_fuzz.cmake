set(FUZZ_SOURCES ${CMAKE_SOURCE_DIR}/src/cli/wav_reader.cpp)
