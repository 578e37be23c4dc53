set(FUZZ_SEEDS ${ROZODID_TESTDATA}/subtitles ${CMAKE_CURRENT_BINARY_DIR}/seeds/subtitle_srt)
# A 1 MB cue of "<a" took seconds in tag stripping; made here, not stored.
string(REPEAT "<a" 500000 opener)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/seeds/subtitle_srt/regress-unclosed-tags "1\n00:00:01,000 --> 00:00:02,000\n${opener}\n")
