// SPDX-License-Identifier: Zlib
#include "driver_entries.h"

#include "fp_environment.h"
#include "mix_block.h"
#include "provider.h"

DRIVER_STATE* ZAV_ENTRY_CALL FLT_open_driver(HOST_DRIVER* driver) {
    auto* state = static_cast<DRIVER_STATE*>(QEB_mem_alloc_lock(sizeof(DRIVER_STATE)));
    if (state == nullptr) {
        set_error_text("Out of memory");
        return nullptr;
    }
    state->host_driver = driver;
    state->context = nullptr;
    state->filter_memory = nullptr;

    state->filter_memory = static_cast<FILTER_MEMORY*>(QEB_mem_alloc_lock(sizeof(FILTER_MEMORY)));
    if (state->filter_memory == nullptr) {
        QEB_mem_free_lock(state);
        set_error_text("Out of memory");
        return nullptr;
    }

    state->context = static_cast<ENCODER_CONTEXT*>(QEB_mem_alloc_lock(sizeof(ENCODER_CONTEXT)));
    if (state->context == nullptr) {
        QEB_mem_free_lock(state->filter_memory);
        QEB_mem_free_lock(state);
        set_error_text("Out of memory");
        return nullptr;
    }

    init_encoder(*state->filter_memory, *state->context);
    return state;
}

std::int32_t ZAV_ENTRY_CALL FLT_close_driver(DRIVER_STATE* instance) {
    QEB_mem_free_lock(instance->context);
    QEB_mem_free_lock(instance->filter_memory);
    QEB_mem_free_lock(instance);
    return 0;
}

std::int32_t ZAV_ENTRY_CALL FLT_postmix_process(DRIVER_STATE* instance, std::int16_t* output) {
    ENCODER_FP_SCOPE fp;
    const HOST_DRIVER& driver = *instance->host_driver;
    const std::int32_t frame_count = driver.frame_count;
    if (frame_count <= 0)
        return 1;
    const MIX_BUFFERS buffers{driver.front_buffer, driver.center_lfe_buffer, driver.back_buffer,
                              driver.back_center_buffer};
    encode_mix_block(*instance->context, buffers, frame_count, output);
    return 1;
}
