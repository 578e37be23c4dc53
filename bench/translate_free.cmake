# The free engines over 1000 subtitle lines against a loopback server that
# answers after 50 ms: requests made against those the packing rule needs,
# and wall time against requests x 50 ms. Needs the test servers (tests built).
if(TARGET rozodid_fake_services)
  add_executable(translate_free_bench ${CMAKE_CURRENT_LIST_DIR}/translate_free_bench.cpp)
  target_link_libraries(translate_free_bench PRIVATE rozodid_fake_services)
  target_include_directories(translate_free_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/translate)
endif()
