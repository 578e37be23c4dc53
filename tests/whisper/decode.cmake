# Decoding, word timing and the transcription driver.
rozodid_test(whisper_decode_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decode_rules_test.cpp ${CMAKE_CURRENT_LIST_DIR}/decode_segments_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/decode_words_test.cpp ${CMAKE_CURRENT_LIST_DIR}/decode_driver_test.cpp
  LIBS rozodid_whisper)
target_include_directories(whisper_decode_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
