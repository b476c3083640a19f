// Double-quoted texts with C escapes, as resource scripts, headless scripts and event lines use.
#pragma once
#include <string>

namespace w16 {

// Reads the text whose opening quote p points at: escapes \n \r \t \a \b \\ \" \' \xHH and octal
// \NNN; the text must end on its line. On success p is past the closing quote.
bool ReadQuoted(const char*& p, std::string& out, std::string& error);
// The text in double quotes, with escapes for quotes, backslashes and control bytes.
std::string Quote(const std::string& text);

} // namespace w16
