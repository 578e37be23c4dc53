# Transport, tick, keyboard and window modes.
target_sources(rozodid_core PRIVATE transport_rules.h transport_rules.cpp session_rules.h session_rules.cpp)
target_sources(rozodid_gui PRIVATE transport.cpp tick.cpp window_modes.cpp)
