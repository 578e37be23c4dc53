include(${CMAKE_CURRENT_LIST_DIR}/model_seeds.cmake)
set(FUZZ_SEEDS ${ROZODID_MODEL_SEEDS}/model_open)
set(FUZZ_DEPENDS fuzz_model_seeds)
set(FUZZ_RUNS 40)  # each input opens a model of 51865 tokens
