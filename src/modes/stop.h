// Stopping the process with a message for the host's user.
//
// The only conditions the library reports are requests for coaxial modes
// other than TEM. The host's console expects the messages GBK-encoded, so
// they are stored here as their GBK bytes.
#pragma once

#include <string_view>

namespace sie {

// "同轴波导暂不支持高次模" (the coaxial guide does not yet support
// higher-order modes), 22 GBK bytes: COAX_TEM_FIELD with an index pair
// other than (0, 0).
inline constexpr std::string_view kCoaxHigherOrderUnsupported =
    "\xcd\xac\xd6\xe1\xb2\xa8\xb5\xbc\xd4\xdd\xb2\xbb\xd6\xa7\xb3\xd6\xb8\xdf\xb4\xce\xc4\xa3";

// "暂无同轴波导高次模计算" (no computation for higher-order coaxial modes
// yet), 22 GBK bytes: port set-up of a coaxial port whose mode is not TEM.
inline constexpr std::string_view kCoaxHigherOrderNotComputed =
    "\xd4\xdd\xce\xde\xcd\xac\xd6\xe1\xb2\xa8\xb5\xbc\xb8\xdf\xb4\xce\xc4\xa3\xbc\xc6\xcb\xe3";

// Writes the message bytes and a newline to standard output, flushes it and
// ends the process with EXIT_FAILURE: the computation asked for cannot be
// done, and the scripts that run the host must not take it for success.
[[noreturn]] void stop_with_message(std::string_view message);

}  // namespace sie
