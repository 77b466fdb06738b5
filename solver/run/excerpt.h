// Short, printable excerpts of text read from files or command lines, for
// error messages: whatever the input holds, a message stays one line of
// plain characters that a terminal shows as they are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sie::solver {

// Characters of an excerpt before it is cut short.
inline constexpr std::size_t kExcerptLength = 40;

// The text with printable ASCII kept and every other byte written as an
// escape (\t, \r, \n, \0 or \xNN), cut after `length` characters of the
// input with "..." appended. Escaping an excerpt again changes nothing.
std::string escaped_excerpt(std::string_view text, std::size_t length = kExcerptLength);

}  // namespace sie::solver
