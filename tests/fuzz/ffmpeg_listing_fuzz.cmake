set(FUZZ_SEEDS ${ROZODID_TESTDATA}/ffmpeg-stderr)
