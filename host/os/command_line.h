// Splitting a command line into its arguments. One set of rules serves the program's own
// command line, a text handed over by another instance and the arguments of a program this
// one starts:
// - blanks are space, tab, CR and LF; blanks before a token are skipped;
// - a token runs to the next blank outside double quotes; each double quote switches the
//   quoted state and is not part of the token, so quotes may stand anywhere inside a token
//   and "" alone is an empty token;
// - an unterminated quote runs to the end of the text.
// No other character is special: there is no escape, and ";", "|", "$" and the like are
// ordinary characters of a token.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace host {

// Reads the token at *cursor into buffer, which keeps at most capacity - 1 characters (the
// rest of a longer token is consumed and dropped) and is always terminated when capacity is
// nonzero. True when a token was read; false at the end of the text (buffer then empty).
// *cursor is left at the blank after the token or at the end of the text.
bool CommandLineNextToken(const char16_t** cursor, char16_t* buffer, size_t capacity);
// The same without a length limit.
bool CommandLineNextToken(const char16_t** cursor, std::u16string* token);

// Every token of text (null: none).
std::vector<std::u16string> CommandLineSplit(const char16_t* text);

}  // namespace host
