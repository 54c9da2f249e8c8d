// Text as the set-up tool shows it to a person: words a shell takes back, and bytes of
// unknown content made readable.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tintdock::setup {

// `word` for a POSIX shell: as it is when it holds only characters no shell reads specially
// (letters, digits and _ . / : = @ % + , -), else in single quotes (a quote inside as '\'').
// The empty word is ''.
std::string shellWord(std::string_view word);

// The words of a command line, each as shellWord writes it, with a space between.
std::string shellCommand(const std::vector<std::string>& words);

// Bytes that may be anything (a program's output), quoted for a message: in single quotes,
// UTF-8 text as it is, a quote or backslash with a backslash before it, \n \r \t, and every
// other control character and every byte that is not part of valid UTF-8 as \xNN.
std::string quotedBytes(std::string_view bytes);

// The first line of `text` without its line break and surrounding white space.
std::string firstLine(std::string_view text);

}  // namespace tintdock::setup
