# Seeds: the audio reader's test media, made by scripts/make-test-media rather than stored.
add_custom_target(fuzz_speech_audio_seeds
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/make-test-media ${CMAKE_BINARY_DIR}/test-media VERBATIM)
set(FUZZ_SEEDS ${CMAKE_BINARY_DIR}/test-media/reader)
set(FUZZ_DEPENDS fuzz_speech_audio_seeds)
set(FUZZ_RUNS 200)
