/*
 * Copies the start of a text byte by byte, writing what is not printable ASCII as an escape, so a
 * UTF-8 letter becomes several \xNN.
 */
#include "solver/run/excerpt.h"

#include <cstdio>

namespace sie::solver {

std::string escaped_excerpt(std::string_view text, std::size_t length) {
    std::string out;
    const std::size_t shown = text.size() > length ? length : text.size();
    for (std::size_t i = 0; i < shown; ++i) {
        // A signed char would widen 0xe9 to ffffffe9 in the format below.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c >= 0x20 && c < 0x7f) {
                out += static_cast<char>(c);
            } else {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            }
        }
    }
    // The length counts input bytes; escapes can make the result longer.
    if (shown < text.size()) out += "...";
    return out;
}

}  // namespace sie::solver
