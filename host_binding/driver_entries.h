// SPDX-License-Identifier: Zlib
// The three per-driver entries the host calls: opening an encoder instance
// through the host allocator, encoding the driver's mix, and closing the
// instance. They belong to the plug-in module only, since they call the host.
//
// The host holds the returned DRIVER_STATE as an opaque handle from open to
// close. Calls naming one instance must not overlap one another; different
// instances share nothing writable.
#pragma once

#include <cstdint>

#include "host_interface.h"
#include "instance.h"

// Allocates the three blocks of an instance (DRIVER_STATE, FILTER_MEMORY,
// ENCODER_CONTEXT, in that order) and initialises them with init_encoder.
// If any request fails, releases what it had obtained (newest first), sets
// the error text to "Out of memory" and returns null. A successful open
// leaves the error text alone.
//   driver: in, the host's record for the opening driver, stored unread
DRIVER_STATE* ZAV_ENTRY_CALL FLT_open_driver(HOST_DRIVER* driver);

// Releases the ENCODER_CONTEXT, the FILTER_MEMORY and the DRIVER_STATE, in
// that order. Always returns 0.
//   instance: in, a handle from FLT_open_driver not closed yet
std::int32_t ZAV_ENTRY_CALL FLT_close_driver(DRIVER_STATE* instance);

// Encodes the driver's current mix: reads frame_count and the four mix
// buffers from the instance's HOST_DRIVER and writes frame_count interleaved
// 16-bit stereo frames. A frame_count of zero or less writes nothing.
// Allocates nothing, calls nothing of the host, always returns 1. Encodes in
// the encoder's floating-point environment whatever the host's thread has
// set, and hands the host's back exactly; the module's other entries do no
// floating-point work.
//   instance: in/out, the filter histories and envelopes advance per frame
//   output:   out, exactly the first 4 * frame_count bytes are written
std::int32_t ZAV_ENTRY_CALL FLT_postmix_process(DRIVER_STATE* instance, std::int16_t* output);
