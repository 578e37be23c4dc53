# The tick's cost with a file playing: bench_tick prints the median of _tick_impl.
add_executable(bench_tick ${CMAKE_CURRENT_LIST_DIR}/tick_bench.cpp)
target_link_libraries(bench_tick PRIVATE rozodid_gui)
target_compile_definitions(bench_tick PRIVATE ROZODID_BENCH_BUILD_DIR="${CMAKE_BINARY_DIR}")
