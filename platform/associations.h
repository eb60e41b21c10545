// File associations: the singleton ASSO makes this program the shell's handler for the file
// types and URL protocols of its media classes (every class derived from FMTM). Each such
// class is a virtual boolean parameter of ASSO whose id is the class id: reading it tells
// whether all of the class's extensions (or URL schemes) open with this program, setting it
// associates or releases them in the registry. Handlers of other programs are kept in backup
// values ("NuvoPlayer.bak") and put back on release.
//
// User-interface thread only. Registry failures leave that value as it was and the rest go on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/node.h"
#include "runtime/array.h"
#include "runtime/str.h"

inline constexpr FourCC CLASS_ASSO = FCC("ASSO");

// Ids of ASSO besides the per-class ones.
enum : int {
    ASSOC_PAGE = 0x0c,              // page item
    ASSOC_ASSOCIATE_ALL = 0x0e,     // page button: associate every shown class
    ASSOC_RELEASE_ALL = 0x0f,       // page button: release every shown class
    ASSOC_CLAIM_UNCLAIMED = 0x10,   // installation: claim the types no other program handles
    ASSOC_UNINSTALL = 0x11,         // uninstallation: the associations stay
};

// Type words of a per-class parameter: shown on the page, or kept off it.
inline constexpr uint32_t ASSOC_TYPE_SHOWN = 0x06024c01;
inline constexpr uint32_t ASSOC_TYPE_HIDDEN = 0x06024401;

// The node operations of ASSO.
void AssocEnum(Node* node, Array* ids);
uintptr_t AssocMeta(Node* node, int id, int kind);
int AssocGet(Node* node, int id, void* out, size_t size);
int AssocSet(Node* node, int id, const void* value, size_t size);

// 1 when the class (at index `index` of the priority-ordered list of FMTM classes) has types
// of its own: an extension list no class before it has, or a network scheme other than
// http, tcp and udp.
int AssocClassHasNewTypes(const FourCC* classes, size_t index);

// The open command of a program: its path, a blank and "%1" in double quotes; the path is
// quoted too when it holds a blank. 1 when formed; 0 for an empty path, one that does not
// fit, or one with a double quote, which no quoting could keep apart from the argument.
int AssocFormatOpenCommand(const WChar* program, WChar* out, size_t capacity);
// The open command of this program (its module file), as above.
int AssocOpenCommand(WChar* out, size_t capacity);

// Writes (associate 1) or releases (0) one file extension (protocol 0, kind = the kind letter)
// or URL scheme (protocol 1, kind 0).
void AssocWriteExtension(const WChar* name, int associate, int protocol, WChar kind);
// One string value below HKEY_CLASSES_ROOT (name null: the default value), with backup of
// another program's data when associating and its restore when releasing.
void AssocWriteKeyValue(const WChar* keyPath, const WChar* data, int associate,
                        const WChar* valueName);
void AssocWriteUrlProtocol(const WChar* scheme, int associate);
void AssocWriteEditFlags(const WChar* keyPath, uint32_t flags);
// 1 when the key's default value is a string equal to text ignoring case.
int AssocKeyValueEquals(const WChar* keyPath, const WChar* text);
// 1 when the key's default value is a non-empty string; it is copied to out (capacity in bytes).
int AssocReadKeyValue(const WChar* keyPath, WChar* out, size_t capacityBytes);
// 1 when no program handles the extension (or scheme): no open command, or an empty one.
int AssocIsUnclaimed(const WChar* name, int protocol);
// Associates every class none of whose extensions another program handles.
void AssocClaimUnclaimed(Node* node);

extern const NodeMeta ASSOClassTable[];
