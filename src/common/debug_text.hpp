// Texts that show a value the way a debug print does, for error messages that quote what was
// found: 'x' for a character, "x" for a string, 1.0 for a floating-point number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// Byte `b` read as a Latin-1 code point, in single quotes: 'a', '\n', '\'', '\u{7f}'.
std::string debug_quoted_char(std::uint8_t b);

// A well-formed UTF-8 text in double quotes, with \" \\ \t \r \n \0 and \u{..} for the
// code points a debug print escapes (controls, no-break space, soft hyphen).
std::string debug_quoted_string(std::string_view text);

// A finite number in plain decimal notation, always with a point: 1000.0, 0.5, -2.25.
std::string float_numeral(double value);

}  // namespace corvane
