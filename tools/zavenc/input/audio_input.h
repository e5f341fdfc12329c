// SPDX-License-Identifier: Zlib
// Reading a multichannel audio file, block by block, into the encoder's mix
// buffers.
//
// Any file libsndfile reads is taken, and every sample reaches the 2^26 scale
// of the mix buffers by the encoder's own conversions (mix_block.h), so a file
// gives the integers that the module's mixer, the LV2 plug-in and the library
// give for the same audio. Integer samples are read at 32-bit full scale
// (libsndfile places a 16-bit sample s at s * 2^16, a 24-bit one at s * 2^8)
// and brought down by mix_sample_pcm32: exactly for 24 bits and fewer, rounded
// to nearest (ties to even) for 32-bit PCM. 16-bit PCM, the common case, is
// read as the stored samples themselves and multiplied by 2^11: the same
// integers with half the data moved and no conversion pass in libsndfile.
// Floating-point data (float, double and the lossy codecs libsndfile decodes
// to float) is read as doubles on the ±1.0 scale and converted by mix_sample:
// x * 2^26 rounded to nearest, saturated (NaN is silence). libsndfile's own
// float-to-int read is not used: unscaled it rounds ±1.0 to ±1, and scaled it
// normalises to the file's peak.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "channel_layout.h"
#include "mix_block.h"

// The four mix buffers for one block of up to capacity frames. Inputs that no
// file channel feeds stay zero: nothing writes them after allocation.
struct MIX_STORAGE {
    std::vector<std::int32_t> front;       // 2 * capacity: FL, FR
    std::vector<std::int32_t> center_lfe;  // 2 * capacity: C, LFE
    std::vector<std::int32_t> back;        // 2 * capacity: BL, BR
    std::vector<std::int32_t> back_center; // capacity: BC
    std::int32_t capacity;
};

// Allocates zeroed storage for capacity frames.
void init_mix_storage(MIX_STORAGE& mix, std::int32_t capacity);

// The storage as the encoder's read-only view.
MIX_BUFFERS mix_buffers(const MIX_STORAGE& mix);

// The storage as the scatter's target (mix_scatter.h).
MIX_PLANES mix_planes(MIX_STORAGE& mix);

// Frames per block: large enough that per-call costs vanish, small enough that
// a block of a many-channel file stays within a few MiB.
inline constexpr std::int32_t INPUT_BLOCK_FRAMES = 16384;
inline constexpr std::int32_t INPUT_BLOCK_SAMPLES = 1 << 20; // cap on frames * channels

// A byte range of a file that libsndfile reads as a whole file of its own
// (the samples of a W64 data chunk, as raw data of the format its fmt chunk
// names).
struct DATA_WINDOW {
    int fd;
    sf_count_t start;
    sf_count_t length;
    sf_count_t position;
};

// The sample rates open_input takes, those of real recordings: from the
// lowest speech rates to the highest studio rates. A rate outside is a
// damaged or hostile header, and resampled from it an output would be
// hundreds of times its input.
inline constexpr int MIN_INPUT_RATE = 1000;
inline constexpr int MAX_INPUT_RATE = 768000;

struct AUDIO_INPUT {
    int fd;        // the open file, owned (standard input, or the file it was copied into)
    SNDFILE* file; // reading through fd
    SF_INFO info;
    DATA_WINDOW window;                  // what file reads when it reads a window of fd
    bool spooled;                        // fd is a temporary copy of standard input
    bool layout_assumed;                 // a WAV or other container's default order: the
                                         // file has no map (FLAC's and Vorbis's orders are
                                         // the format's own, not assumed)
    double sample_scale;                 // factor on the doubles libsndfile reads: 1, or 32
                                         // for the host's mixes (2^26 scale, read as 2^31)
    bool float_samples;                  // read as doubles, see above
    bool short_samples;                  // 16-bit PCM: read as the stored samples
    double gain;                         // factor on every ±1.0 sample; 1.0 from open_input
    std::int64_t clipped;                // samples that reached the encoder beyond ±1.0
    bool length_known;                   // false: a stream that says it does not know
    CHANNEL_ROUTE route;                 // file channel to encoder input
    std::vector<SPEAKER> speakers;       // each file channel's speaker
    const char* layout_source;           // where they come from ("the file's channel mask", ...)
    std::int32_t block_frames;           // frames per read
    std::int64_t frames_read;            // the next frame to read: frames so far, or after a seek
    std::int64_t end_frame;              // reads end here (a segment of the file), -1: its end
    std::vector<std::int32_t> raw;       // one block of other PCM, interleaved, 32-bit full scale
    std::vector<std::int16_t> raw_short; // one block of 16-bit PCM, as stored
    std::vector<double> raw_float;       // one block of floating-point data, ±1.0
    // A short loop's frames, read once and then served from memory for each
    // pass over them (see cache_segment): [cache_start, cache_end) of the
    // file, as each of libsndfile's reads gives them, read at the first read
    // of that kind; in_cache while the segment selected lies inside it.
    std::int64_t cache_start, cache_end;
    bool in_cache;
    std::vector<double> cache_double;
    std::vector<std::int16_t> cache_short;
    std::vector<std::int32_t> cache_int;
};

// libsndfile's virtual I/O over a DATA_WINDOW (its user pointer), read with
// positioned reads, so that it shares no file offset with other streams on
// the same descriptor.
SF_VIRTUAL_IO& data_window_io();

// Opens path and checks that it can be encoded: a readable audio file, not
// truncated, with at least one frame and a layout that maps to the encoder's
// inputs (from speakers when not null, else the file's channel map, else the
// default for its channel count).
//   path:     in, a file name, or "-" for standard input
//   speakers: in, the --channels list, or nullptr
//   input:    out, open when it returns true
//   error:    out, the problem (without the file name) when it returns false
//   host_mix: in, the file is raw little-endian 32-bit frames of the host's
//             seven mix channels (FL FR FC LFE BL BR BC) on the 2^26 scale at
//             48 kHz, as zavhost and the reference vectors hold them
// Standard input from a pipe streams when it holds WAV, AU or the host's
// mixes; any other format, which libsndfile reads only from a file it can
// seek in, is first copied into an unnamed temporary file (in TMPDIR, else
// /tmp), which goes when the input is closed or the process ends.
// input must stay where it is (not be copied) until close_input.
bool open_input(const char* path, const std::vector<SPEAKER>* speakers, AUDIO_INPUT& input,
                std::string& error, bool host_mix = false);

// Serves every later select_segment inside frames [start, end) from memory:
// the segment is read from the file once, for each kind of read, and passes
// over it (a short loop's pre-roll, its circle when resampled) copy it, so
// that their cost is that of the frames they give, not of a seek and a read
// each. A segment of more than MAX_CACHED_SAMPLES samples is not cached.
inline constexpr std::int64_t MAX_CACHED_SAMPLES = std::int64_t{1} << 22;
void cache_segment(AUDIO_INPUT& input, std::int64_t start, std::int64_t end);
// Selects the cached segment passes times over, as one segment that the reads
// go through without a break (frames_read counts on past the cache's end).
// False where nothing is cached.
bool select_repeats(AUDIO_INPUT& input, std::int64_t passes);

// Sets the factor every sample is multiplied by (in double precision, on the
// ±1.0 scale) before it is brought onto the 2^26 scale. Any gain other than
// 1.0 reads every format as doubles, which gives integer files exactly the
// samples of their own reads when the gain is 1.0.
//   gain: in, linear, finite and above 0
void set_input_gain(AUDIO_INPUT& input, double gain);

// Reads the next block, routed and scaled, into mix.
//   input: in/out
//   mix:   out, capacity at least input.block_frames
//   error: out, when it returns -1
// Returns the number of frames (0 at the end of a complete file) or -1 on a
// read error or a file that ends before its header says.
std::int32_t read_input_block(AUDIO_INPUT& input, MIX_STORAGE& mix, std::string& error);

// The same into buffers held elsewhere, each with room for
// input.block_frames frames.
std::int32_t read_input_block(AUDIO_INPUT& input, const MIX_PLANES& mix, std::string& error);

// Reads up to count frames of the file's own interleaved channels as doubles
// on the ±1.0 scale, unrouted and without the gain, for a stage that works on
// the file's samples before they are routed (resampling).
//   frames: out, count * info.channels samples
// Returns the frames read (0 at the end of a complete file) or -1 with error
// set, as read_input_block.
std::int32_t read_input_doubles(AUDIO_INPUT& input, double* frames, std::int32_t count,
                                std::string& error);

// The same for a 16-bit PCM file (short_samples), its samples as stored: s
// stands for s / 32768 on the ±1.0 scale, which is what read_input_doubles
// gives for it.
//   frames: out, count * info.channels samples
std::int32_t read_input_shorts(AUDIO_INPUT& input, std::int16_t* frames, std::int32_t count,
                               std::string& error);

// Makes the following reads cover frames start to end - 1 of the file (end -1
// for its end), as if the file held only those.
// Returns false with error set when the file cannot seek (a stream).
bool select_segment(AUDIO_INPUT& input, std::int64_t start, std::int64_t end, std::string& error);

// Closes the file; safe on an input that failed to open.
void close_input(AUDIO_INPUT& input);

// Frames the header announces, or -1 when it does not say (a stream).
std::int64_t input_frames(const AUDIO_INPUT& input);

// Routes count interleaved frames of 32-bit full-scale samples into mix,
// each brought onto the 2^26 scale by mix_sample_pcm32. Inputs without a
// source are left as they are.
//   frames: in, count * route.file_channels samples
//   route:  in
//   count:  in, at most mix.capacity
//   mix:    out
void route_block(const std::int32_t* frames, const CHANNEL_ROUTE& route, std::int32_t count,
                 const MIX_PLANES& mix);

// The same for 16-bit samples as a 16-bit PCM file stores them: each sample s
// becomes s * 2^11, exactly what the 32-bit read (s * 2^16) shifted by 5 gives.
void route_block_16(const std::int16_t* frames, const CHANNEL_ROUTE& route, std::int32_t count,
                    const MIX_PLANES& mix);

// The same for ±1.0-scale floating-point samples: each is multiplied by gain
// (in double precision) and converted by mix_sample, and a product beyond
// ±1.0, which the input rule clips, is counted in clipped.
//   gain:    in, linear
//   clipped: in/out, increased by the overs among the routed samples
void route_block_double(const double* frames, const CHANNEL_ROUTE& route, std::int32_t count,
                        double gain, const MIX_PLANES& mix, std::int64_t& clipped);

// The same for 16-bit samples as stored, each taken as s / 32768 (what
// libsndfile's double read gives) before the gain: with any gain the same
// integers as reading the file as doubles and calling route_block_double.
void route_block_16_gain(const std::int16_t* frames, const CHANNEL_ROUTE& route, std::int32_t count,
                         double gain, const MIX_PLANES& mix, std::int64_t& clipped);

// route_block_double one sample at a time: the definition the two above, two
// frames at a time, are tested against.
void route_block_double_reference(const double* frames, const CHANNEL_ROUTE& route,
                                  std::int32_t count, double gain, const MIX_PLANES& mix,
                                  std::int64_t& clipped);
