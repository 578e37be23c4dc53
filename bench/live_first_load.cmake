# Live subtitles: time from checking the live entry to the first subtitle load,
# a 1000-line file, a loopback Google that answers after 300 ms.
add_executable(bench_live_first_load ${CMAKE_CURRENT_LIST_DIR}/live_first_load_bench.cpp)
target_link_libraries(bench_live_first_load PRIVATE rozodid_gui rozodid_fake_services)
target_compile_definitions(bench_live_first_load PRIVATE ROZODID_BENCH_BUILD_DIR="${CMAKE_BINARY_DIR}")
