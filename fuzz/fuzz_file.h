// SPDX-License-Identifier: Zlib
// The fuzz targets' input as a file that zavenc's input path opens by name: the
// bytes in an anonymous memory file, named through /proc/self/fd.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

// A memory file holding data[0, size), or -1 when one cannot be made.
inline int memory_file_of(const char* name, const std::uint8_t* data, std::size_t size) {
    const int fd = memfd_create(name, MFD_CLOEXEC);
    for (std::size_t done = 0; fd >= 0 && done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) {
            close(fd);
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return fd;
}

// The name open_input takes for the file.
inline std::string memory_file_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}
