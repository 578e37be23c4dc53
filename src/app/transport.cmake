# Transport, tick, keyboard and window modes.
target_sources(rozodid_core PRIVATE transport_rules.h transport_rules.cpp)
