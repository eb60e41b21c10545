// FMTL, the base of the playlist formats. One node reads a playlist entry by entry (the player
// and the media library open playlists with it) or writes one (the player saves its list).
// The base owns the Stream parameter, the text reader on that stream (whose charset word
// serves reading and writing), the writer that shares the stream, the entry counter and the
// tag callback through which readers report entry and playlist facts. Each format fills the
// three object functions with META_DEFAULT entries in slot order.
//
// A reader's user creates the node, sets the tag callback, sets Stream and calls
// PlaylistReadEntry until ERR_ENDOFFILE. A writer's user sets Stream to an output stream, calls
// PlaylistWriteEntry per entry and once with a null url, then releases the stream. A playlist
// node is used by one thread at a time; the stream belongs to the user.
#pragma once

#include <cstddef>

#include "framework/node.h"
#include "platform/text_reader.h"
#include "platform/xml_writer.h"
#include "runtime/tick.h"

inline constexpr FourCC CLASS_FMTL = FCC("FMTL");

// Parameter ids.
enum : int {
    PLAYLIST_STREAM = 0x100,     // "Stream": a set (null included) restarts at the first entry
    PLAYLIST_FEED = 0x101,       // set only: bytes appended to the reader's buffer; fed before
                                 // Stream (the probe a player read already), they come first
    PLAYLIST_META = 0x102,       // the tag callback (MetadataRecord)
    // Answered 1 (PlaylistFlagTrue) only by the formats that declare them:
    PLAYLIST_ENTRY_SOURCE = 0x103,  // the library marks the entries with the playlist as source
    PLAYLIST_NO_STORED_LIST = 0x104,  // the library keeps no stored list of the entries
};

// The entry index of tags about the playlist as a whole.
inline constexpr int PLAYLIST_WHOLE = -1;
// Tag of a feed's refresh interval in seconds (the entry count goes as TAG_TRACK_TOTAL).
inline constexpr FourCC TAG_REFRESH = FCC("RFSH");

struct PlaylistNode;

// The next entry: its url as the file has it, its title (empty when none) and duration (-1
// unknown); title and duration may be null. 0, or ERR_ENDOFFILE after the last entry.
using PlaylistReadEntryFn = int (*)(PlaylistNode* playlist, WChar* url, size_t urlCapacity,
                                    WChar* title, size_t titleCapacity, Tick* duration);
// Appends one entry; a null url finishes the file. 0 or an error.
using PlaylistWriteEntryFn = int (*)(PlaylistNode* playlist, const WChar* url,
                                     const WChar* title, Tick duration);
// Runs after Stream was set, for reading and for writing. An error tells the user that the
// stream is not of this format.
using PlaylistInitFn = int (*)(PlaylistNode* playlist);

struct PlaylistNode {
    Node Base;
    PlaylistReadEntryFn ReadEntry;
    PlaylistWriteEntryFn WriteEntry;
    MetadataRecord Meta;
    PlaylistInitFn Init;     // may stay null
    TextReader Text;         // Text.Stream is the Stream parameter
    int Entry;               // the formats' entry counter, -1 before the first entry
    XmlWriter Writer;        // the same stream, written in Text's charset
    int FedFirst;            // bytes fed while no stream was set: read before the stream's
    // A format's larger record continues here.
};

inline PlaylistNode* AsPlaylist(Node* node) { return reinterpret_cast<PlaylistNode*>(node); }

inline int PlaylistReadEntry(PlaylistNode* playlist, WChar* url, size_t urlCapacity, WChar* title,
                             size_t titleCapacity, Tick* duration) {
    return playlist->ReadEntry(playlist, url, urlCapacity, title, titleCapacity, duration);
}
inline int PlaylistWriteEntry(PlaylistNode* playlist, const WChar* url, const WChar* title,
                              Tick duration) {
    return playlist->WriteEntry(playlist, url, title, duration);
}

// Hands a fact to the tag callback, when one is set; entry PLAYLIST_WHOLE for the playlist.
void PlaylistReportTag(PlaylistNode* playlist, FourCC tag, int entry, const WChar* text);

// Writing, for the formats. A line is made of short program-made pieces (PlaylistWritef, at
// most 511 characters once formatted) and texts of any length (PlaylistWrite): urls and
// titles go whole, so a long path is never saved cut to name another file. LF becomes CR LF.
void PlaylistWrite(PlaylistNode* playlist, const WChar* text);
void PlaylistWritef(PlaylistNode* playlist, const WChar* format, ...);
// A title inside a line, each control character written as a blank: a CR or LF in it would
// split the line, and its rest would read back as an entry of its own.
void PlaylistWriteTitle(PlaylistNode* playlist, const WChar* title);
// An XML text or attribute value, with & < > and " written as entities.
void PlaylistWriteXmlText(PlaylistNode* playlist, const WChar* text);
// The first write error since Stream was set, 0 while every write succeeded.
int PlaylistWriteFailed(const PlaylistNode* playlist);

// Whole seconds read from a playlist as a duration, held within what a Tick holds.
Tick PlaylistSecondsToTicks(int seconds);

// The getter of PLAYLIST_ENTRY_SOURCE and PLAYLIST_NO_STORED_LIST: 1.
int PlaylistFlagTrue(Node* node, int id, void* out, size_t size);

// FMTL.
extern const NodeMeta PlaylistClassTable[];
