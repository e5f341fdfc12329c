// SPDX-License-Identifier: Zlib
// What zavdec's end-to-end tests share: a scratch folder, a run of the tool,
// and WAV files written and read back with libsndfile.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// A folder of the test's own under /tmp, removed with everything in it.
struct SCRATCH {
    std::string path;
    explicit SCRATCH(const std::string& prefix) {
        std::string name = "/tmp/" + prefix + "-XXXXXX";
        path = mkdtemp(name.data());
    }
    ~SCRATCH() { std::filesystem::remove_all(path); }
};

// zavdec -q with arguments, through the shell: its exit status, or -1 when
// it did not exit.
inline int zavdec(const std::string& arguments) {
    const int status = std::system((std::string(ZAV_ZAVDEC) + " -q " + arguments).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes interleaved stereo samples on the ±1.0 scale as a 16-bit WAV.
inline void write_stereo_wav(const std::string& path, const std::vector<float>& stereo, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << path;
    std::vector<short> pcm(stereo.size());
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<short>(std::lround(stereo[i] * 32767.0));
    sf_write_short(f, pcm.data(), static_cast<sf_count_t>(pcm.size()));
    sf_close(f);
}

// A file as libsndfile reads it back: its header, channel map and frames.
struct Decoded {
    SF_INFO info{};
    int map[7] = {};
    std::vector<float> frames;
};

inline Decoded read_decoded(const std::string& path) {
    Decoded d;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &d.info);
    EXPECT_NE(f, nullptr) << path;
    if (f == nullptr)
        return d;
    sf_command(f, SFC_GET_CHANNEL_MAP_INFO, d.map, static_cast<int>(sizeof(int)) * d.info.channels);
    d.frames.resize(static_cast<std::size_t>(d.info.frames) * d.info.channels);
    sf_readf_float(f, d.frames.data(), d.info.frames);
    sf_close(f);
    return d;
}
