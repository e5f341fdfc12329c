// SPDX-License-Identifier: Zlib
//
// The C API of include/zavostrel/zavostrel.h over the encoder library: an
// encoder is an encoder instance, and every call hands its frames to the
// block kernel as they are (interleaved frames or the mix buffers, read in
// place; 16-bit or float results written in place), through
// encode_interleaved or encode_mix_block, in blocks of at most API_BLOCK
// frames. Frame positions within a call are 64-bit, so any count up to
// INT32_MAX indexes correctly.
//
// A C library: it allocates with malloc and needs nothing of the C++ runtime
// (no exceptions, no run-time type information, no operator new).
#include "zavostrel/zavostrel.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new> // placement new only, which is inline

#include "fp_environment.h"
#include "instance.h"
#include "interleaved_block.h"
#include "mix_block.h"

namespace {

// Frames per kernel call: any length works; this one keeps the kernel's own
// indexing (7 * i, 2 * i in 32 bits) far from overflow, and its per-call
// costs (the floating-point scope, the kernel's set-up) negligible.
constexpr std::int32_t API_BLOCK = 1 << 16;

} // namespace

struct zavostrel_encoder {
    ENCODER_INSTANCE instance;
    // Non-zero when zavostrel_create allocated the encoder (zavostrel_destroy
    // frees it), zero when zavostrel_init made it in the caller's memory.
    std::int32_t allocated;
};

static_assert(alignof(zavostrel_encoder) <= ZAVOSTREL_ALIGNMENT);
static_assert(sizeof(zavostrel_encoder) == ZAVOSTREL_ENCODER_SIZE);

namespace {

// The three input forms.
struct S32_INPUT {
    const std::int32_t* frames; // interleaved, STREAM_CHANNEL order
};
struct F32_INPUT {
    const float* frames; // interleaved, STREAM_CHANNEL order, ±1.0 scale
};
struct MIX_INPUT {
    MIX_BUFFERS buffers;
};

// The API's channel order is the stream order of the encoder library.
constexpr bool same_channel(zavostrel_channel api, STREAM_CHANNEL stream) {
    return static_cast<int>(api) == static_cast<int>(stream);
}
static_assert(same_channel(ZAVOSTREL_FRONT_LEFT, STREAM_FRONT_LEFT) &&
              same_channel(ZAVOSTREL_FRONT_RIGHT, STREAM_FRONT_RIGHT) &&
              same_channel(ZAVOSTREL_CENTER, STREAM_CENTER) &&
              same_channel(ZAVOSTREL_LFE, STREAM_LFE) &&
              same_channel(ZAVOSTREL_BACK_LEFT, STREAM_BACK_LEFT) &&
              same_channel(ZAVOSTREL_BACK_RIGHT, STREAM_BACK_RIGHT) &&
              same_channel(ZAVOSTREL_BACK_CENTER, STREAM_BACK_CENTER) &&
              same_channel(ZAVOSTREL_INPUT_CHANNELS, STREAM_CHANNELS));

bool input_present(const S32_INPUT& in) {
    return in.frames != nullptr;
}
bool input_present(const F32_INPUT& in) {
    return in.frames != nullptr;
}
bool input_present(const MIX_INPUT& in) {
    const MIX_BUFFERS& b = in.buffers;
    return b.front != nullptr && b.center_lfe != nullptr && b.back != nullptr &&
           b.back_center != nullptr;
}

// The checks every encoding call makes before it touches anything.
template <typename INPUT>
std::int32_t check_call(const zavostrel_encoder* encoder, const INPUT& in, std::int32_t frame_count,
                        const void* out) {
    if (encoder == nullptr || out == nullptr || !input_present(in))
        return ZAVOSTREL_ERROR_NULL_POINTER;
    if (frame_count < 0)
        return ZAVOSTREL_ERROR_BAD_COUNT;
    return ZAVOSTREL_OK;
}

// Each input form as encode_interleaved or encode_mix_block takes it, from
// frame `first` of the call on.
const std::int32_t* source_of(const S32_INPUT& in, std::ptrdiff_t first) {
    return in.frames + first * STREAM_CHANNELS;
}
const float* source_of(const F32_INPUT& in, std::ptrdiff_t first) {
    return in.frames + first * STREAM_CHANNELS;
}
MIX_BUFFERS source_of(const MIX_INPUT& in, std::ptrdiff_t first) {
    const MIX_BUFFERS& b = in.buffers;
    return MIX_BUFFERS{b.front + 2 * first, b.center_lfe + 2 * first, b.back + 2 * first,
                       b.back_center + first};
}

void encode_block(ENCODER_CONTEXT& context, const std::int32_t* frames, std::int32_t count,
                  std::int16_t* out) {
    encode_interleaved(preferred_block_kernel(), context, frames, count, out);
}
void encode_block(ENCODER_CONTEXT& context, const float* frames, std::int32_t count,
                  std::int16_t* out) {
    encode_interleaved(preferred_block_kernel(), context, frames, count, out);
}
void encode_block(ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers, std::int32_t count,
                  std::int16_t* out) {
    encode_mix_block(context, buffers, count, out);
}
template <typename SOURCE>
void encode_block(ENCODER_CONTEXT& context, const SOURCE& source, std::int32_t count, float* out) {
    encode_interleaved(preferred_block_kernel(), context, source, count, out);
}

// The call in blocks: the kernel reads every input form in place and writes
// every output form itself.
template <typename INPUT, typename OUT>
std::int32_t encode_call(zavostrel_encoder* encoder, const INPUT& in, std::int32_t frame_count,
                         OUT* out) {
    const std::int32_t status = check_call(encoder, in, frame_count, out);
    if (status != ZAVOSTREL_OK)
        return status;
    for (std::ptrdiff_t done = 0; done < frame_count; done += API_BLOCK) {
        const std::ptrdiff_t left = frame_count - done;
        const std::int32_t count = left < API_BLOCK ? static_cast<std::int32_t>(left) : API_BLOCK;
        encode_block(encoder->instance.context, source_of(in, done), count, out + 2 * done);
    }
    return ZAVOSTREL_OK;
}

// A new encoder in memory (suitably sized and aligned), at silence.
zavostrel_encoder* new_encoder(void* memory, std::int32_t allocated) {
    auto* encoder = ::new (memory) zavostrel_encoder;
    init_instance(encoder->instance);
    encoder->allocated = allocated;
    return encoder;
}

MIX_INPUT mix_input(const zavostrel_mix_buffers* in) {
    if (in == nullptr)
        return MIX_INPUT{MIX_BUFFERS{nullptr, nullptr, nullptr, nullptr}};
    return MIX_INPUT{MIX_BUFFERS{in->front, in->center_lfe, in->back, in->back_center}};
}

} // namespace

extern "C" {

int32_t zavostrel_version(void) {
    return ZAVOSTREL_VERSION_NUMBER;
}

const char* zavostrel_version_string(void) {
    return ZAVOSTREL_VERSION_STRING;
}

const char* zavostrel_strerror(int32_t result) {
    switch (result) {
    case ZAVOSTREL_OK:
        return "no error";
    case ZAVOSTREL_ERROR_NULL_POINTER:
        return "a required pointer is null";
    case ZAVOSTREL_ERROR_BAD_COUNT:
        return "the frame count is negative";
    case ZAVOSTREL_ERROR_OUT_OF_MEMORY:
        return "out of memory";
    case ZAVOSTREL_ERROR_BAD_MEMORY:
        return "the memory is too small or not aligned";
    default:
        return "unknown result";
    }
}

size_t zavostrel_size(void) {
    return sizeof(zavostrel_encoder);
}

int32_t zavostrel_create(zavostrel_encoder** encoder) {
    if (encoder == nullptr)
        return ZAVOSTREL_ERROR_NULL_POINTER;
    void* memory = std::malloc(sizeof(zavostrel_encoder));
    *encoder = memory == nullptr ? nullptr : new_encoder(memory, 1);
    return *encoder == nullptr ? ZAVOSTREL_ERROR_OUT_OF_MEMORY : ZAVOSTREL_OK;
}

int32_t zavostrel_init(void* memory, size_t size, zavostrel_encoder** encoder) {
    if (memory == nullptr || encoder == nullptr)
        return ZAVOSTREL_ERROR_NULL_POINTER;
    if (size < sizeof(zavostrel_encoder) ||
        reinterpret_cast<std::uintptr_t>(memory) % ZAVOSTREL_ALIGNMENT != 0) {
        *encoder = nullptr;
        return ZAVOSTREL_ERROR_BAD_MEMORY;
    }
    *encoder = new_encoder(memory, 0);
    return ZAVOSTREL_OK;
}

int32_t zavostrel_copy(zavostrel_encoder* destination, const zavostrel_encoder* source) {
    if (destination == nullptr || source == nullptr)
        return ZAVOSTREL_ERROR_NULL_POINTER;
    if (destination != source)
        copy_instance(source->instance, destination->instance);
    return ZAVOSTREL_OK;
}

void zavostrel_destroy(zavostrel_encoder* encoder) {
    if (encoder != nullptr && encoder->allocated != 0) {
        encoder->~zavostrel_encoder();
        std::free(encoder);
    }
}

int32_t zavostrel_reset(zavostrel_encoder* encoder) {
    if (encoder == nullptr)
        return ZAVOSTREL_ERROR_NULL_POINTER;
    init_instance(encoder->instance);
    return ZAVOSTREL_OK;
}

int32_t zavostrel_encode_s32(zavostrel_encoder* encoder, const int32_t* in, int32_t frame_count,
                             int16_t* out) {
    return encode_call(encoder, S32_INPUT{in}, frame_count, out);
}

int32_t zavostrel_encode_f32(zavostrel_encoder* encoder, const float* in, int32_t frame_count,
                             int16_t* out) {
    return encode_call(encoder, F32_INPUT{in}, frame_count, out);
}

int32_t zavostrel_encode_mix(zavostrel_encoder* encoder, const zavostrel_mix_buffers* in,
                             int32_t frame_count, int16_t* out) {
    return encode_call(encoder, mix_input(in), frame_count, out);
}

int32_t zavostrel_encode_s32_float(zavostrel_encoder* encoder, const int32_t* in,
                                   int32_t frame_count, float* out) {
    return encode_call(encoder, S32_INPUT{in}, frame_count, out);
}

int32_t zavostrel_encode_f32_float(zavostrel_encoder* encoder, const float* in, int32_t frame_count,
                                   float* out) {
    return encode_call(encoder, F32_INPUT{in}, frame_count, out);
}

int32_t zavostrel_encode_mix_float(zavostrel_encoder* encoder, const zavostrel_mix_buffers* in,
                                   int32_t frame_count, float* out) {
    return encode_call(encoder, mix_input(in), frame_count, out);
}

} // extern "C"
