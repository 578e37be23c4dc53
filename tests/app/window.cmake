rozodid_test(engine_args_test SOURCES engine_args_test.cpp session_rules_test.cpp track_rules_test.cpp sleep_rules_test.cpp instance_rules_test.cpp LIBS rozodid_core)
# Draws into the real video area: no dummy video output.
rozodid_test(window_test SOURCES window_test.cpp LIBS rozodid_gui XVFB ENV "ROZODID_VLC_EXTRA_ARGS=--aout=amem")
rozodid_test(workers_test SOURCES workers_test.cpp LIBS rozodid_gui XVFB)
rozodid_test(startup_unit_test SOURCES startup_unit_test.cpp LIBS rozodid_gui)
rozodid_test(startup_test SOURCES startup_test.cpp LIBS rozodid_core XVFB KEYRING TIMEOUT 120)
add_dependencies(startup_test rozodid)

add_executable(uncaught_test uncaught_test.cpp)
target_link_libraries(uncaught_test PRIVATE rozodid_gui)
add_test(NAME uncaught_test COMMAND uncaught_test)
set_tests_properties(uncaught_test PROPERTIES TIMEOUT 60 PASS_REGULAR_EXPRESSION "uncaught_test: passed")
rozodid_test(session_test SOURCES session_test.cpp LIBS rozodid_gui Qt6::Test XVFB)
