// Translations of one live subtitle session: line index -> shown text.
// Written by the look-ahead translator's thread, read by the GUI thread; the
// map is reachable only through these calls, each under the cache's own
// mutex, so no reader ever walks the map while an insert rebalances it. Each
// session gets a new cache, so a retired translator only ever writes into its
// own abandoned one.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rozodid {

class LiveCache {
public:
    LiveCache() = default;
    // A cache complete from the start (a saved Korean subtitle).
    explicit LiveCache(std::map<int, std::string> lines) : lines_(std::move(lines)) {}

    // Sets the value of a line that has none; a value once set never changes.
    bool insert(int index, std::string text) {
        std::lock_guard lock(mutex_);
        return lines_.emplace(index, std::move(text)).second;
    }
    bool contains(int index) const {
        std::lock_guard lock(mutex_);
        return lines_.count(index) != 0;
    }
    int size() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(lines_.size());
    }
    // Which of lines 0..n-1 hold a value.
    std::vector<bool> cached_flags(int n) const {
        std::vector<bool> out(n > 0 ? n : 0, false);
        std::lock_guard lock(mutex_);
        for (const auto& [i, _] : lines_)
            if (i >= 0 && i < n) out[i] = true;
        return out;
    }
    // One copy of the whole map, taken under the mutex.
    std::map<int, std::string> snapshot() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::map<int, std::string> lines_;
};

using LiveCachePtr = std::shared_ptr<LiveCache>;

}  // namespace rozodid
