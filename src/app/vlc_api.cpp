/*
 * Opens the libVLC shared library and looks up every listed function by name, filling one
 * process-wide table. load() fills a local table first and publishes it together with the flag
 * once no name is missing, so after a failure api() still holds null pointers and a later load()
 * starts over.
 */
#include "app/vlc_api.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace rozodid {

namespace {
VlcApi g_api;
bool g_loaded = false;
}  // namespace

std::string Vlc::library_name() {
    // A variable that is set but empty counts as unset, so the platform's name is used.
    if (const char* env = std::getenv("ROZODID_LIBVLC"); env && *env) return env;
#ifdef _WIN32
    return "libvlc.dll";
#elif defined(__APPLE__)
    return "libvlc.dylib";
#else
    return "libvlc.so.5";
#endif
}

bool Vlc::load(std::string* error) {
    if (g_loaded) return true;
    const std::string name = library_name();
#ifdef _WIN32
    HMODULE lib = LoadLibraryA(name.c_str());
    if (!lib) {
        if (error) *error = "cannot load " + name + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    auto sym = [&](const char* s) { return reinterpret_cast<void*>(GetProcAddress(lib, s)); };
#else
    void* lib = dlopen(name.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!lib) {
        // dlerror() may return null, which must not be assigned to a std::string.
        const char* why = dlerror();
        if (error) *error = why ? why : ("cannot load " + name);
        return false;
    }
    auto sym = [&](const char* s) { return dlsym(lib, s); };
#endif
    VlcApi api;
// Each name serves twice: as the member to fill, with its type, and as the text of the symbol to
// look up.
#define ROZODID_VLC_LOAD(fn)                                                    \
    api.fn = reinterpret_cast<decltype(api.fn)>(sym(#fn));                      \
    if (!api.fn) {                                                              \
        if (error) *error = name + ": missing function " #fn;                   \
        return false;                                                           \
    }
    ROZODID_VLC_FUNCTIONS(ROZODID_VLC_LOAD)
#undef ROZODID_VLC_LOAD
    g_api = api;
    g_loaded = true;
    return true;
}

bool Vlc::loaded() { return g_loaded; }

const VlcApi& Vlc::api() { return g_api; }

}  // namespace rozodid
