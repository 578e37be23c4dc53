# Model files, tokenizer, front end and network.
rozodid_test(whisper_net_files SOURCES net_files_test.cpp LIBS rozodid_core)
rozodid_test(whisper_net_tokenizer SOURCES net_tokenizer_test.cpp LIBS rozodid_core)
rozodid_test(whisper_net_features SOURCES net_features_test.cpp LIBS rozodid_core)
rozodid_test(whisper_net_network SOURCES net_network_test.cpp LIBS rozodid_core)
rozodid_test(whisper_net_pool SOURCES net_pool_test.cpp LIBS rozodid_whisper)
