// SPDX-License-Identifier: Zlib
// memcpy and memset of the module's own. The compiler calls them for block
// copies whose length it cannot see (the encoder's tail and silence copies),
// and some releases of the MinGW compiler do so where others expand the copy
// in place; without these the module would import them from msvcrt.dll,
// beyond the host library and DisableThreadLibraryCalls. Each is one string
// instruction: a loop written in C could itself be turned into a call to the
// function it defines.
#include <cstddef>

extern "C" void* memcpy(void* destination, const void* source, std::size_t count) {
    void* d = destination;
    __asm__ volatile("rep movsb" : "+D"(d), "+S"(source), "+c"(count) : : "memory");
    return destination;
}

extern "C" void* memset(void* destination, int value, std::size_t count) {
    void* d = destination;
    __asm__ volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
    return destination;
}
