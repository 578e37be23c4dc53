target_sources(rozodid_core PRIVATE config.cpp credentials.cpp)
