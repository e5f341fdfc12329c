// SPDX-License-Identifier: Zlib
// The encoder from C++: one encoder owned by a std::unique_ptr, raw 32-bit
// seven-channel frames (2^26 full scale, the order of zavostrel_channel) read
// from standard input block after block and encoded to raw 16-bit stereo on
// standard output.
//
//     encode_raw < IN.raw > OUT.raw
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include <zavostrel/zavostrel.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

struct encoder_deleter {
    void operator()(zavostrel_encoder* encoder) const { zavostrel_destroy(encoder); }
};
using encoder_ptr = std::unique_ptr<zavostrel_encoder, encoder_deleter>;

// A new encoder, or null with the reason on standard error.
encoder_ptr make_encoder() {
    zavostrel_encoder* encoder = nullptr;
    const std::int32_t result = zavostrel_create(&encoder);
    if (result != ZAVOSTREL_OK)
        std::fprintf(stderr, "encode_raw: %s\n", zavostrel_strerror(result));
    return encoder_ptr(encoder);
}

} // namespace

int main() {
#ifdef _WIN32
    // Windows opens the standard streams in text mode, which would turn bytes
    // 0x0A into 0x0D 0x0A on output and end the input at a byte 0x1A.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    constexpr std::size_t block_frames = 4096;
    const encoder_ptr encoder = make_encoder();
    if (!encoder)
        return 1;
    std::vector<std::int32_t> in(block_frames * ZAVOSTREL_INPUT_CHANNELS);
    std::vector<std::int16_t> out(block_frames * ZAVOSTREL_OUTPUT_CHANNELS);
    for (;;) {
        const std::size_t frames = std::fread(
            in.data(), sizeof(std::int32_t) * ZAVOSTREL_INPUT_CHANNELS, block_frames, stdin);
        if (frames == 0)
            break;
        const std::int32_t result = zavostrel_encode_s32(
            encoder.get(), in.data(), static_cast<std::int32_t>(frames), out.data());
        if (result != ZAVOSTREL_OK) {
            std::fprintf(stderr, "encode_raw: %s\n", zavostrel_strerror(result));
            return 1;
        }
        if (std::fwrite(out.data(), sizeof(std::int16_t) * ZAVOSTREL_OUTPUT_CHANNELS, frames,
                        stdout) != frames) {
            std::fprintf(stderr, "encode_raw: cannot write standard output\n");
            return 1;
        }
    }
    if (std::ferror(stdin)) {
        std::fprintf(stderr, "encode_raw: cannot read standard input\n");
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
