// SPDX-License-Identifier: Zlib
// A sound file in memory, through libsndfile's virtual I/O: for writing a
// short file to learn what a writer takes and keeps, without touching disk.
#pragma once

#include <sndfile.h>

#include <string>
#include <vector>

struct MEMORY_FILE {
    std::vector<unsigned char> bytes;
    sf_count_t position = 0;
};

// The virtual I/O over a MEMORY_FILE, given as sf_open_virtual's user data.
extern SF_VIRTUAL_IO MEMORY_FILE_IO;

// Opens memory for writing 16-bit stereo in format at rate; nullptr when the
// container's writer refuses, with reason set to why.
SNDFILE* open_memory_output(MEMORY_FILE& memory, int format, int rate, std::string& reason);
