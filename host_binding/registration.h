// SPDX-License-Identifier: Zlib
// The module's one export and its answer to the loader's notifications.
//
// VOK_Main registers the provider's three entry tables under
// "ZAV pipeline filter", or removes them again. It keeps nothing between
// calls: not the provider handle, not whether it has registered.
#pragma once

#include <cstdint>

#include "host_interface.h"

extern "C" {

// Exported as "_VOK_Main@8".
//   provider: in, the host's handle, only passed on to the registration calls
//   flag:     in, non-zero: three VOK_register_interface calls (tables 1, 2,
//             3); zero: one VOK_unregister_interface(provider, null, 0, null)
// The host's results are not examined; always returns 1.
std::int32_t ZAV_STDCALL VOK_Main(HOST_PROVIDER provider, std::int32_t flag);

} // extern "C"
