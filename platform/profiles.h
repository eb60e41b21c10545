// PRF_: the abstract base of settings the user stores under a name and recalls later, and
// PAYL, a registered class of four function slots that nothing derives from or creates.
//
// A subclass keeps its live settings as one block of ProfileSize bytes behind parameter
// PROFILE_SETTINGS (it serves that id itself) and sets ProfileSize at creation. PRF_ keeps
// the stored copies back to back in one Array; profile i's name is the text
// (class id of the node, 0x2000 + i) of the global text table, so the built-in profiles of
// a subclass can be named by its language texts. The per-profile ids are saved after
// "Count", so reading "config.xml" sizes the list before it fills it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/node.h"
#include "runtime/array.h"

inline constexpr FourCC CLASS_PRF = FCC("PRF_");
inline constexpr FourCC CLASS_PAYL = FCC("PAYL");

enum : int {
    PROFILE_SETTINGS = 0xF00,    // the live settings, served by the subclass
    PROFILE_CURRENT = 0xF01,     // "Profile"
    PROFILE_SAVE = 0xF02,        // "SaveProfile"
    PROFILE_DELETE = 0xF03,      // "DeleteProfile"
    PROFILE_COUNT = 0xF04,       // "Count"
    PROFILE_DATA = 0x1000,       // + index: the data of a profile
    PROFILE_NAME = 0x2000,       // + index: the name of a profile
    PROFILE_ID_RANGE = 0x1000,   // ids per range
};

// Choice values of "SaveProfile" are the names as texts of this many bytes.
inline constexpr int PROFILE_NAME_BYTES = 520;

struct ProfileNode {
    Node Base;
    Array Profiles;    // ProfileSize bytes per stored profile
    int ProfileSize;   // set by the subclass at creation
};

inline ProfileNode* AsProfile(Node* node) { return reinterpret_cast<ProfileNode*>(node); }

extern const NodeMeta PRF_ClassTable[];
extern const NodeMeta PAYLClassTable[];

int ProfileCount(Node* node);
int ProfileGetCount(Node* node, int id, void* out, size_t size);
int ProfileSetCount(Node* node, int id, const void* value, size_t size);
void ProfileEnum(Node* node, Array* ids);
uintptr_t ProfileMeta(Node* node, int id, int kind);
int ProfileGet(Node* node, int id, void* out, size_t size);
int ProfileSet(Node* node, int id, const void* value, size_t size);
int ProfileGetCurrent(Node* node, int id, void* out, size_t size);
int ProfileSelect(Node* node, int id, const void* value, size_t size);
int ProfileRemove(Node* node, int id, const void* value, size_t size);
int ProfileSave(Node* node, int id, const void* value, size_t size);
// The indices of every named profile, ordered by name ignoring case (locale-aware);
// classId is the class under which the names are kept. Returns 0, or ERR_OUTOFMEMORY.
int ProfileListNamed(Node* node, Array* out, FourCC classId);
int ProfileChoices(Node* node, int id, void* out, size_t size);
int ProfileSaveChoices(Node* node, int id, void* out, size_t size);
void ProfileDelete(Node* node);

// PAYL's slots after the node operations.
using PayloadCallbackFn = int (*)(void* object, intptr_t a, intptr_t b, intptr_t c, intptr_t d);
struct PayloadCallback {
    PayloadCallbackFn Fn;   // the object's first word
};
using PayloadSlotFn = int (*)(Node* node);
using PayloadInvokeFn = int (*)(Node* node, intptr_t a, intptr_t b, PayloadCallback* callback);
struct PayloadVtable {
    NodeVtable Base;
    PayloadSlotFn Slot6;          // answers ERR_NOTSUPPORTED
    PayloadSlotFn Slot7;          // answers 0
    PayloadInvokeFn Invoke;       // PayloadInvoke
    PayloadSlotFn Slot9;          // answers 0
};

int PayloadInvoke(Node* node, intptr_t a, intptr_t b, PayloadCallback* callback);
