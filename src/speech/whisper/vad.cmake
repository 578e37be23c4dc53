# Voice activity: the ONNX weight reader, the Silero network, chunking and the timeline.
target_sources(rozodid_whisper PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/onnx_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vad_weights.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vad_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vad_chunks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vad_timeline.cpp)
# The build tree's copy of the weights, for running from the build folder.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/vad_model.cpp TARGET_DIRECTORY rozodid_whisper PROPERTIES
  COMPILE_DEFINITIONS ROZODID_VAD_BUILD_COPY="${CMAKE_BINARY_DIR}/silero_vad_v6.onnx")
