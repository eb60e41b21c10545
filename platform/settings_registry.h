// Numbered settings kept in the registry rather than in "config.xml": values read before the
// settings are loaded, and system values saved so that a later run can put them back even
// after a crash. Key: HKLM "SOFTWARE\" + the product name ("ProjName"), and "\" + the class id
// as text when one is given; value name: the id in decimal; data: a REG_DWORD.
#pragma once

#include <cstddef>

#include "host/device/registry.h"
#include "runtime/str.h"

// Value types: a bool stored as 0 or 1, or an int.
enum : int { SETTING_BOOL = 1, SETTING_INT = 2 };

// Returns 1, or 0 when the context has no product name (or the path does not fit).
int SettingsKeyPath(FourCC classId, WChar* path, size_t capacity);

// Returns 1 and stores the value when the key holds a REG_DWORD of that name; 0 otherwise, the
// output left alone (also for another type, or size other than 4).
int SettingsRead(FourCC classId, int valueId, void* out, size_t size, int type);

// Creates or opens the key and writes the value; a null value (size 0) deletes it. Nothing
// happens when the key cannot be created.
void SettingsWrite(FourCC classId, int valueId, const void* value, size_t size, int type);
void SettingsWriteValue(host::HKEY key, int valueId, const void* value, size_t size, int type);
