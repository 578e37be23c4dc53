# Model files, tokenizer, front end and the transformer.
target_sources(rozodid_whisper PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/model_bin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/model_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_classes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tokenizer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/features.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thread_pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/int8_gemm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/int8_panels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vector_math.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/network.cpp
  ${CMAKE_CURRENT_LIST_DIR}/attention.cpp
  ${CMAKE_CURRENT_LIST_DIR}/load_model.cpp)
# Each kernel file is built for its instruction set and only called where the processor has it.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64")
  target_sources(rozodid_whisper PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/int8_kernel_vnni.cpp
    ${CMAKE_CURRENT_LIST_DIR}/int8_kernel_panels.cpp
    ${CMAKE_CURRENT_LIST_DIR}/int8_kernel_rows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/int8_kernel_avx2.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vector_math_avx2.cpp
    ${CMAKE_CURRENT_LIST_DIR}/attention_bf16.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cross_kv_int8.cpp)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/cross_kv_int8.cpp TARGET_DIRECTORY rozodid_whisper PROPERTIES
    COMPILE_OPTIONS "-O3;-mavx512f;-mavx512bw;-mavx512vl;-mavx512dq")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/attention_bf16.cpp TARGET_DIRECTORY rozodid_whisper PROPERTIES
    COMPILE_OPTIONS "-O3;-mavx512f;-mavx512bw;-mavx512vl;-mavx512dq;-mavx512bf16;-mfma")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/attention.cpp TARGET_DIRECTORY rozodid_whisper PROPERTIES
    COMPILE_DEFINITIONS ROZODID_WITH_BF16)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/int8_kernel_vnni.cpp
    ${CMAKE_CURRENT_LIST_DIR}/int8_kernel_rows.cpp TARGET_DIRECTORY rozodid_whisper PROPERTIES
    COMPILE_OPTIONS "-O3;-mavx512f;-mavx512bw;-mavx512vnni")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/int8_kernel_panels.cpp TARGET_DIRECTORY rozodid_whisper PROPERTIES
    COMPILE_OPTIONS "-O3;-mavx512f;-mavx512bw;-mavx512vnni")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/int8_kernel_avx2.cpp TARGET_DIRECTORY rozodid_whisper PROPERTIES
    COMPILE_OPTIONS "-O3;-mavx2")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/vector_math_avx2.cpp TARGET_DIRECTORY rozodid_whisper PROPERTIES
    COMPILE_OPTIONS "-O3;-fno-trapping-math;-mavx2;-mfma;-mf16c")
endif()
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/vector_math.cpp TARGET_DIRECTORY rozodid_whisper PROPERTIES
  COMPILE_OPTIONS "-O3;-fno-trapping-math")
# oneDNN's int8 product where installed (linked by name: its CMake package wants OpenCL).
find_library(ROZODID_DNNL_LIBRARY dnnl)
if(ROZODID_DNNL_LIBRARY)
  target_sources(rozodid_whisper PRIVATE ${CMAKE_CURRENT_LIST_DIR}/int8_kernel_dnnl.cpp)
  target_link_libraries(rozodid_whisper PUBLIC ${ROZODID_DNNL_LIBRARY} ${CMAKE_DL_LIBS})
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/int8_gemm.cpp TARGET_DIRECTORY rozodid_whisper PROPERTIES
    COMPILE_DEFINITIONS ROZODID_WITH_DNNL)
endif()
