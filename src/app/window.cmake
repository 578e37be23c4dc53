target_sources(rozodid_core PRIVATE engine_args.cpp track_rules.h track_rules.cpp on_screen_display.h on_screen_display.cpp
  sleep_rules.h sleep_rules.cpp sleep_inhibitor.h sleep_inhibitor.cpp
  instance_rules.h instance_rules.cpp single_instance.h single_instance.cpp)
target_sources(rozodid_gui PRIVATE startup.cpp rozodid.h window.cpp seek_slider.h seek_slider.cpp track_ops.cpp settings_ops.cpp session_ops.cpp shutdown.cpp user_dialogs.cpp)
add_executable(rozodid main.cpp)
target_link_libraries(rozodid PRIVATE rozodid_gui)
set_target_properties(rozodid PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
