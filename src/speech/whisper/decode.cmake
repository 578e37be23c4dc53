# Decoding, word timing and the transcription driver.
target_sources(rozodid_whisper PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/text_strip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logit_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/segments.cpp
  ${CMAKE_CURRENT_LIST_DIR}/words.cpp
  ${CMAKE_CURRENT_LIST_DIR}/alignment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/word_timestamps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_loop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vad_mapping.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transcriber.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine.cpp)
