// Text forms of numbers, colours, media times, fractions, hot keys and dates: one writer
// and one reader each, so that what is stored reads back unchanged. Writers take the
// destination and its capacity in characters and truncate; readers give 0 (or a zero
// value) for text they cannot read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/date.h"
#include "runtime/fraction.h"
#include "runtime/pixel_format.h"
#include "runtime/str.h"
#include "runtime/tick.h"

// "%d", or "0x%08X" with the hex flag.
void IntToStr(WChar* dst, size_t capacity, int value, int hex);
// mode 0 decimal, > 0 hexadecimal, < 0 hexadecimal after "0x" else decimal.
int StrToInt(const WChar* text, int mode);
// "0x" and sixteen lower-case hex digits.
void Int64ToStr(WChar* dst, size_t capacity, int64_t value);
int64_t StrToInt64(const WChar* text);

// "#RRGGBB", or "#RRGGBBAA" when the fourth byte is not 0.
void ColorToStr(WChar* dst, size_t capacity, Rgba colour);
Rgba StrToColor(const WChar* text);
int ScanColor(const WChar** cursor, Rgba* colour);

// h:mm:ss, m:ss or (two-digit flag) mm:ss, with ".mmm" under the fraction flag (which alone
// also drops a zero minute); or milliseconds "1000.00 ms" with the ms flag.
void TimeToStr(WChar* dst, size_t capacity, Tick time, int ms, int fraction, int twoDigit);
Tick StrToTime(const WChar* text);

// A positive percent argument writes the value x 100 and "%"; a negative one scales only.
void FractionToStr(WChar* dst, size_t capacity, const Fraction* f, int percent, int decimals);
int StrToFraction(const WChar* text, Fraction* f, int percent);
int ScanFraction(const WChar** cursor, Fraction* f);
// "( a , b )" into pair[0] and pair[1].
int ScanPair(const WChar** cursor, int* pair);

// Hot-key codes: bits 0-15 the key, then the modifiers.
enum : uint32_t {
    HOTKEY_SHIFT = 0x10000,
    HOTKEY_CTRL = 0x20000,
    HOTKEY_ALT = 0x40000,
    HOTKEY_WIN = 0x80000,
    HOTKEY_HOLD = 0x100000,
    HOTKEY_KEY_MASK = 0xFFFF,
};
// english set: the fixed names that settings files store; clear: the display texts.
void HotKeyToText(WChar* dst, size_t capacity, uint32_t code, int english);
uint32_t HotKeyFromText(const WChar* text, int english);

// Both give UTC; 0 when the text holds no valid date.
DateTime DateParseRfc822(const WChar* text);
DateTime DateParseIso8601(const WChar* text);
