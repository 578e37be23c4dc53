# Decoding, word timing and the transcription driver.
rozodid_test(whisper_decode_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decode_rules_test.cpp ${CMAKE_CURRENT_LIST_DIR}/decode_segments_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/decode_words_test.cpp ${CMAKE_CURRENT_LIST_DIR}/decode_driver_test.cpp
  LIBS rozodid_whisper)
target_include_directories(whisper_decode_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)

# A tiny random model end to end, and rozodid-cli asr on it.
rozodid_test(whisper_model_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decode_model_test.cpp ${CMAKE_CURRENT_LIST_DIR}/decode_wav_test.cpp
          ${CMAKE_SOURCE_DIR}/src/cli/wav_reader.cpp
  LIBS rozodid_whisper
  TIMEOUT 900)
target_include_directories(whisper_model_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
add_dependencies(whisper_model_test rozodid-cli)

# The samples of one temperature decoded together and one after the other.
rozodid_test(whisper_decode_batch_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decode_batch_test.cpp
  LIBS rozodid_whisper)
target_include_directories(whisper_decode_batch_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
