# Voice activity: chunking and timeline rules; the network against ONNX Runtime.
rozodid_test(whisper_vad_rules SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/vad_chunks_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vad_timeline_test.cpp
  LIBS rozodid_whisper)
rozodid_test(whisper_vad_network SOURCES ${CMAKE_CURRENT_LIST_DIR}/vad_network_test.cpp LIBS rozodid_whisper)
