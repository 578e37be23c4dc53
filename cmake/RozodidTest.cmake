# rozodid_test(NAME SOURCES a.cpp ... [LIBS ...] [ENV K=V ...] [XVFB] [KEYRING] [DBUS] [TIMEOUT s])
# One CTest test per executable, GoogleTest main, headless Qt by default.
# XVFB runs it inside xvfb-run (a real X server); KEYRING inside a private
# D-Bus session with an unlocked gnome-keyring (scripts/with-keyring); DBUS
# inside a private, empty D-Bus session (dbus-run-session).
find_package(GTest REQUIRED)
set(ROZODID_TESTDATA ${CMAKE_SOURCE_DIR}/tests/testdata)

function(rozodid_test name)
  cmake_parse_arguments(T "XVFB;KEYRING;DBUS" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} rozodid_testsupport GTest::gtest GTest::gmock)
  set(cmd $<TARGET_FILE:${name}>)
  if(T_KEYRING)
    set(cmd ${CMAKE_SOURCE_DIR}/scripts/with-keyring ${cmd})
  endif()
  if(T_DBUS)
    set(cmd dbus-run-session -- ${cmd})
  endif()
  if(T_XVFB)
    set(cmd xvfb-run -a -s "-screen 0 1920x1080x24" ${cmd})
    set(platform xcb)
  else()
    set(platform offscreen)
  endif()
  add_test(NAME ${name} COMMAND ${cmd})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=${platform};ROZODID_TESTDATA=${ROZODID_TESTDATA};ROZODID_SOURCE_DIR=${CMAKE_SOURCE_DIR};ROZODID_BUILD_DIR=${CMAKE_BINARY_DIR};ROZODID_VLC_EXTRA_ARGS=--vout=dummy --aout=amem;${T_ENV}")
  if(T_XVFB)
    # xvfb-run -a can hand two servers started at once the same display.
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK xvfb)
  endif()
endfunction()
