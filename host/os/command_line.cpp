// A command line split into arguments: blanks and double quotes, nothing else special.
#include "host/os/command_line.h"

namespace host {

namespace {

bool IsCommandBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Skips the blanks at *cursor, then hands each character of the token to put.
template <typename Put>
bool ReadCommandToken(const char16_t** cursor, Put put)
{
    if (!cursor || !*cursor)
        return false;
    const char16_t* p = *cursor;
    while (IsCommandBlank(*p))
        ++p;
    if (!*p) {
        *cursor = p;
        return false;
    }
    bool quoted = false;
    for (; *p && (quoted || !IsCommandBlank(*p)); ++p) {
        if (*p == u'"')
            quoted = !quoted;
        else
            put(*p);
    }
    *cursor = p;
    return true;
}

}  // namespace

bool CommandLineNextToken(const char16_t** cursor, char16_t* buffer, size_t capacity)
{
    size_t length = 0;
    const bool found = ReadCommandToken(cursor, [&](char16_t c) {
        if (length + 1 < capacity)
            buffer[length++] = c;
    });
    if (capacity)
        buffer[length] = 0;
    return found;
}

bool CommandLineNextToken(const char16_t** cursor, std::u16string* token)
{
    token->clear();
    return ReadCommandToken(cursor, [&](char16_t c) { token->push_back(c); });
}

std::vector<std::u16string> CommandLineSplit(const char16_t* text)
{
    std::vector<std::u16string> tokens;
    std::u16string token;
    while (CommandLineNextToken(&text, &token))
        tokens.push_back(token);
    return tokens;
}

}  // namespace host
