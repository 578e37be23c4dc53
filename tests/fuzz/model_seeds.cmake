# Seeds of the model harnesses, written at build time rather than stored.
include_guard(GLOBAL)
add_executable(fuzz_model_seed_writer ${CMAKE_CURRENT_SOURCE_DIR}/model_seeds.cpp)
target_include_directories(fuzz_model_seed_writer PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(fuzz_model_seed_writer PRIVATE nlohmann_json::nlohmann_json)
set(ROZODID_MODEL_SEEDS ${CMAKE_CURRENT_BINARY_DIR}/seeds)
set(stamp ${ROZODID_MODEL_SEEDS}/written)
add_custom_command(OUTPUT ${stamp}
  COMMAND fuzz_model_seed_writer ${ROZODID_MODEL_SEEDS}
  COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
  DEPENDS fuzz_model_seed_writer ${CMAKE_SOURCE_DIR}/tests/whisper/model_writer.h VERBATIM)
add_custom_target(fuzz_model_seeds DEPENDS ${stamp})
