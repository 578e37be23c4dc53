include(${CMAKE_CURRENT_LIST_DIR}/model_seeds.cmake)
set(FUZZ_SEEDS ${ROZODID_MODEL_SEEDS}/model_bin)
set(FUZZ_DEPENDS fuzz_model_seeds)
set(FUZZ_RUNS 300)
