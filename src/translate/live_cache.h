// Translations of one live subtitle session: line index -> Korean text.
// Written by the look-ahead translator's thread, read by the GUI thread, under
// its own mutex. Each session gets a new cache, so a retired translator only
// ever writes into its own abandoned one.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace rozodid {

struct LiveCache {
    mutable std::mutex mutex;
    std::map<int, std::string> lines;
};

using LiveCachePtr = std::shared_ptr<LiveCache>;

}  // namespace rozodid
