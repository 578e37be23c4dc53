// A vector whose new elements are left uninitialised (for trivial types): for
// the encoder's large buffers, which are written whole before they are read.
// A zero-filled one would have the calling thread alone zero the megabytes and
// take all their page faults; this way the pool's threads first touch the
// pages, each those it writes. Internal to the engine.
#pragma once

#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace rozodid::whisper {

template <class T>
struct DefaultInit : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = DefaultInit<U>;
    };
    DefaultInit() = default;
    template <class U>
    DefaultInit(const DefaultInit<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <class T>
using UninitVector = std::vector<T, DefaultInit<T>>;

}  // namespace rozodid::whisper
