// SPDX-License-Identifier: Zlib
//
// The C API of include/zavostrel/zavostrel.h over the encoder library: an
// encoder instance with room to convert one block of input into the mix-buffer
// layouts, so that every input form runs through encode_mix_block (or, for
// float results, encode_mix_block_float) in blocks of at most API_BLOCK
// frames (mix buffers, read in place, in blocks of MIX_BLOCK). Frame positions
// within a call are 64-bit, so any count up to INT32_MAX indexes correctly.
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
#include "mix_block.h"

namespace {

// Frames converted per step: large enough that the per-call costs vanish,
// small enough that the converted block (7 KiB) is still in the L1 cache when
// the kernel reads it. Measured here against 1024 frames: 0.945 to 0.950 of
// encode_mix_block's throughput for interleaved 32-bit input, against 0.91.
constexpr std::int32_t API_BLOCK = 256;

// Frames of mix buffers per encode_mix_block call: any length works; this one
// keeps the kernel's own indexing (2 * i in 32 bits) far from overflow.
constexpr std::int32_t MIX_BLOCK = 1 << 16;

} // namespace

struct zavostrel_encoder {
    ENCODER_INSTANCE instance;
    // Non-zero when zavostrel_create allocated the encoder (zavostrel_destroy
    // frees it), zero when zavostrel_init made it in the caller's memory.
    std::int32_t allocated;
    // One block of input in the four mix-buffer layouts.
    std::int32_t front[2 * API_BLOCK];
    std::int32_t center_lfe[2 * API_BLOCK];
    std::int32_t back[2 * API_BLOCK];
    std::int32_t back_center[API_BLOCK];
    // One block of float results, before interleaving.
    float left[API_BLOCK];
    float right[API_BLOCK];
};

static_assert(alignof(zavostrel_encoder) <= ZAVOSTREL_ALIGNMENT);
static_assert(sizeof(zavostrel_encoder) == ZAVOSTREL_ENCODER_SIZE);

namespace {

// The three input forms, each as a way to present frames [first, first +
// count) as mix buffers.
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

MIX_BUFFERS scratch_buffers(const zavostrel_encoder& encoder) {
    return MIX_BUFFERS{encoder.front, encoder.center_lfe, encoder.back, encoder.back_center};
}

//   first: in, the block's first frame within the call
//   count: in, 1 to API_BLOCK
MIX_BUFFERS block_buffers(zavostrel_encoder& encoder, const S32_INPUT& in, std::ptrdiff_t first,
                          std::int32_t count) {
    split_stream(in.frames + first * STREAM_CHANNELS, count, encoder.front, encoder.center_lfe,
                 encoder.back, encoder.back_center);
    return scratch_buffers(encoder);
}

MIX_BUFFERS block_buffers(zavostrel_encoder& encoder, const F32_INPUT& in, std::ptrdiff_t first,
                          std::int32_t count) {
    split_float_stream(in.frames + first * STREAM_CHANNELS, count, encoder.front,
                       encoder.center_lfe, encoder.back, encoder.back_center);
    return scratch_buffers(encoder);
}

MIX_BUFFERS block_buffers(zavostrel_encoder&, const MIX_INPUT& in, std::ptrdiff_t first,
                          std::int32_t) {
    const MIX_BUFFERS& b = in.buffers;
    return MIX_BUFFERS{b.front + 2 * first, b.center_lfe + 2 * first, b.back + 2 * first,
                       b.back_center + first};
}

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

// Frames per encode_mix_block call: a converted block, or a long one for mix
// buffers, which are read in place.
constexpr std::int32_t s16_step(const S32_INPUT&) {
    return API_BLOCK;
}
constexpr std::int32_t s16_step(const F32_INPUT&) {
    return API_BLOCK;
}
constexpr std::int32_t s16_step(const MIX_INPUT&) {
    return MIX_BLOCK;
}

// The frames of the block that starts at done, of a call of frame_count.
std::int32_t block_count(std::ptrdiff_t done, std::int32_t frame_count, std::int32_t step) {
    const std::ptrdiff_t left = frame_count - done;
    return left < step ? static_cast<std::int32_t>(left) : step;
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

template <typename INPUT>
std::int32_t encode_to_s16(zavostrel_encoder* encoder, const INPUT& in, std::int32_t frame_count,
                           std::int16_t* out) {
    const std::int32_t status = check_call(encoder, in, frame_count, out);
    if (status != ZAVOSTREL_OK)
        return status;
    ENCODER_FP_SCOPE fp_scope;
    const std::int32_t step = s16_step(in);
    for (std::ptrdiff_t done = 0; done < frame_count; done += step) {
        const std::int32_t count = block_count(done, frame_count, step);
        encode_mix_block(encoder->instance.context, block_buffers(*encoder, in, done, count), count,
                         out + 2 * done);
    }
    return ZAVOSTREL_OK;
}

template <typename INPUT>
std::int32_t encode_to_float(zavostrel_encoder* encoder, const INPUT& in, std::int32_t frame_count,
                             float* out) {
    const std::int32_t status = check_call(encoder, in, frame_count, out);
    if (status != ZAVOSTREL_OK)
        return status;
    ENCODER_FP_SCOPE fp_scope;
    for (std::ptrdiff_t done = 0; done < frame_count; done += API_BLOCK) {
        const std::int32_t count = block_count(done, frame_count, API_BLOCK);
        encode_mix_block_float(encoder->instance.context, block_buffers(*encoder, in, done, count),
                               count, encoder->left, encoder->right);
        float* frame = out + 2 * done;
        for (std::int32_t i = 0; i < count; ++i, frame += 2) {
            frame[ZAVOSTREL_LEFT] = encoder->left[i];
            frame[ZAVOSTREL_RIGHT] = encoder->right[i];
        }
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
    return encode_to_s16(encoder, S32_INPUT{in}, frame_count, out);
}

int32_t zavostrel_encode_f32(zavostrel_encoder* encoder, const float* in, int32_t frame_count,
                             int16_t* out) {
    return encode_to_s16(encoder, F32_INPUT{in}, frame_count, out);
}

int32_t zavostrel_encode_mix(zavostrel_encoder* encoder, const zavostrel_mix_buffers* in,
                             int32_t frame_count, int16_t* out) {
    return encode_to_s16(encoder, mix_input(in), frame_count, out);
}

int32_t zavostrel_encode_s32_float(zavostrel_encoder* encoder, const int32_t* in,
                                   int32_t frame_count, float* out) {
    return encode_to_float(encoder, S32_INPUT{in}, frame_count, out);
}

int32_t zavostrel_encode_f32_float(zavostrel_encoder* encoder, const float* in, int32_t frame_count,
                                   float* out) {
    return encode_to_float(encoder, F32_INPUT{in}, frame_count, out);
}

int32_t zavostrel_encode_mix_float(zavostrel_encoder* encoder, const zavostrel_mix_buffers* in,
                                   int32_t frame_count, float* out) {
    return encode_to_float(encoder, mix_input(in), frame_count, out);
}

} // extern "C"
