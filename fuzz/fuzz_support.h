// What the fuzz targets share: a finding ends the run with its reason, a
// message must stay one short line of printable characters, and the
// input's bytes reach the readers as a file through an anonymous memory
// file (memfd) named by its /proc/self/fd path, so no disk is touched.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace sie::fuzz {

// Longest message accepted: the path, the line and two short excerpts.
inline constexpr std::size_t kMaxMessageBytes = 1024;

[[noreturn]] inline void finding(const char* what, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", what, message.c_str());
    std::abort();
}

inline void check_message(const std::string& message) {
    if (message.size() > kMaxMessageBytes) finding("message too long", message.substr(0, 200));
    for (unsigned char c : message)
        if (c < 0x20 || c >= 0x7f) finding("raw byte in a message", message);
}

// The path of a memory file (one per target, `name`) that now holds the
// bytes.
inline std::string input_as_file(const char* name, const std::uint8_t* data, std::size_t size) {
    static const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) finding("memfd_create failed", "");
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        finding("cannot write the memory file", "");
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace sie::fuzz
