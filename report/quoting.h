// Words made safe for where they are written: a path on a message line, a
// word of a shell command, a JSON string or number. A path is a string of
// bytes that need not be UTF-8 and may hold control characters; each form
// here keeps it readable and, where it can be read back, exact.
#pragma once

#include <string>
#include <string_view>

namespace weftor::probe {

enum class shell { posix, windows };

// `word` as one word that the shell reads back byte for byte. POSIX: bare
// when made only of safe characters, else in single quotes; $'...' with
// escapes when it holds control characters or bytes that are not UTF-8,
// which a terminal cannot paste faithfully. Windows (cmd.exe and
// PowerShell): bare when safe, else in double quotes.
std::string shellquote(std::string_view word, shell s);

// `path` for a message line: as given, unless it holds control characters
// (a line feed, a terminal escape) that would break the line or the
// terminal; then in $'...' as shellquote writes it.
std::string displaypath(std::string_view path);

// `text` as a JSON string with its quotes: '"', '\\' and control characters
// escaped, every byte that is not part of valid UTF-8 written as U+FFFD.
std::string jsonstring(std::string_view text);

// `value` as a JSON number that reads back as the same double; infinities
// become the largest finite numbers and NaN the lowest, so that the output
// stays valid JSON.
std::string jsonnumber(double value);

}  // namespace weftor::probe
