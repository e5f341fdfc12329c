// SPDX-License-Identifier: Zlib
#include "stream_extent.h"

#include <algorithm>
#include <string>

#include "sound_file.h"

namespace {

// Whether a stream of its own on the whole of fd decodes frame at.
bool decodes_frame(int fd, std::int64_t length, std::int64_t at, int channels) {
    DATA_WINDOW window{fd, 0, length, 0};
    SF_INFO info{};
    std::string ignored;
    SNDFILE* file = open_sound_virtual(data_window_io(), SFM_READ, info, &window, ignored);
    if (file == nullptr)
        return false;
    bool decoded = false;
    // Reading one frame writes info.channels floats, so the match with channels, which
    // stream_cut_at holds to 1024, keeps the read inside the buffer.
    if (info.channels == channels && sf_seek(file, at, SEEK_SET) == at) {
        float frame[1024]; // libsndfile's channel limit
        decoded = sf_readf_float(file, frame, 1) == 1 && sf_error(file) == SF_ERR_NO_ERROR;
    }
    sf_close(file);
    return decoded;
}

} // namespace

std::int64_t stream_cut_at(const AUDIO_INPUT& input) {
    const int major = input.info.format & SF_FORMAT_TYPEMASK;
    const std::int64_t frames = input_frames(input);
    FILE_STATUS st;
    if ((major != SF_FORMAT_FLAC && major != SF_FORMAT_OGG) || frames <= 0 || input.fd < 0 ||
        !fd_status(input.fd, st) || st.kind != FILE_REGULAR || input.info.channels > 1024)
        return -1;
    const int channels = input.info.channels;
    // A whole stream is settled by this single probe, and the bisection runs only when its last
    // announced frame does not decode.
    if (decodes_frame(input.fd, st.size, frames - 1, channels))
        return -1;
    // decoding reaches low and not high
    std::int64_t low = 0;
    std::int64_t high = frames - 1;
    if (!decodes_frame(input.fd, st.size, 0, channels))
        return 0;
    // At 48000 Hz the search stops once the gap is 4800 frames or less. The floor of 1 matters for
    // rates below 10, where the division gives 0: with a gap of 1, middle would equal low and the
    // loop would never end.
    const std::int64_t close_enough = std::max<std::int64_t>(1, input.info.samplerate / 10);
    while (high - low > close_enough) {
        const std::int64_t middle = low + (high - low) / 2;
        if (decodes_frame(input.fd, st.size, middle, channels))
            low = middle;
        else
            high = middle;
    }
    // low has itself been decoded, so the answer errs towards the start.
    return low;
}
