/*
 * Ends the process after printing a message by its length, needing no terminating null.
 */
#include "modes/stop.h"

#include <cstdio>
#include <cstdlib>

namespace sie {

void stop_with_message(std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    std::exit(EXIT_FAILURE);
}

}  // namespace sie
