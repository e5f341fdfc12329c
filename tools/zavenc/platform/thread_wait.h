// SPDX-License-Identifier: Zlib
// A wait for another thread that may first spin: a hand-off between threads
// costs a thread's wake-up when the waiting thread sleeps, tens of
// microseconds on the machines measured, against well under one spinning
// (see block_pipeline.h for who spins and when).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// How long a wait polls before it sleeps: longer than a block's encoding
// (16384 frames, about 200 µs a half), so that in the steady state no wait
// sleeps; bounded, so that a stage held up by a slow disk or a pipe does not
// keep a core busy. Measured on the 120 s file: 60 µs gained 5 percent of the
// run's time, 250 µs 10, 1000 µs 14.
inline constexpr std::chrono::microseconds WAIT_SPIN{1000};

// One pause of a spinning wait.
inline void relax_cpu() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Polls ready() for up to WAIT_SPIN; true when it came true.
template <typename READY> bool spin_until(READY ready) {
    const auto until = std::chrono::steady_clock::now() + WAIT_SPIN;
    for (unsigned n = 1;; ++n) {
        if (ready())
            return true;
        relax_cpu();
        if (n % 32 == 0 && std::chrono::steady_clock::now() >= until)
            return false;
    }
}

// Waits under hold until ready(); with spin, polls ready() without the lock
// first, for up to WAIT_SPIN. ready() may only read atomics (it runs without
// the lock) and must be made true under the lock, with changed notified.
template <typename READY>
void wait_until(std::unique_lock<std::mutex>& hold, std::condition_variable& changed, bool spin,
                READY ready) {
    if (spin && !ready()) {
        hold.unlock();
        spin_until(ready);
        hold.lock();
    }
    changed.wait(hold, ready);
}
