#pragma once
// Libraries the program opens on first use rather than at start: opening one, and taking its
// functions by name.
#include <dlfcn.h>

#include <string>

#include "shell/base/result.h"

namespace pelvar::loaded_library {

// Opens `soname` for the life of the process; the failure names it in the user's words.
inline Result<void*> open(const char* soname, const char* name) {
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library) return library;
    const char* reason = dlerror();
    return fail(std::string("a biblioteca ") + name + " não pôde ser carregada: " + (reason ? reason : soname));
}

// The failure when the library opened but lacks a function the program takes from it.
inline Failure too_old(const char* name) {
    return fail(std::string("a biblioteca ") + name + " instalada é antiga demais para o Pelvar");
}

template <class Function>
bool resolve(void* library, const char* symbol, Function& target) {
    void* address = dlsym(library, symbol);
    target = reinterpret_cast<Function>(address);
    return address != nullptr;
}

}  // namespace pelvar::loaded_library
