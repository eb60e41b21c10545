// The settings file "config.xml" in the user data folder, and the node dumps.
//
// Saved settings are the PFLAG_SAVE parameters of singletons whose class has CFLAG_SAVE. The
// root element "CONFIG" carries the context's own saved parameters; each saved singleton is
// one child element named by its class id, with its parameters as attributes and, for tree
// nodes, its saved children nested in order. The file is written to a temporary file beside
// it and renamed over it only when the whole document reached the disk; a file that exists
// but could not be read is never overwritten during that run, and says so once on stderr. A
// file read up to a damage (cut off, followed by junk, holding a 0 byte) applies what was
// read, says so once, and is kept as "config.xml.bad" by the next save. A "config.xml" that
// is a symbolic link stays one: the save writes the file it leads to.
#pragma once

#include "framework/context.h"
#include "platform/text_reader.h"
#include "platform/xml_writer.h"

inline constexpr const WChar* CONFIG_FILE_NAME = u"config.xml";

// The settings reader: a text reader walked with the XML functions (xml_reader.h).
using XmlReader = TextReader;

// Opens "config.xml" and applies the root's attributes to the context; the reader stays open
// for ConfigApply (closed when the folder, the file or the root is missing). 1 when open.
int ConfigOpen(Context* ctx, TextReader* reader);
// Applies every element of the root to the first live node of its class, then closes the
// reader and its stream. Nothing for a closed reader.
void ConfigApply(Context* ctx, TextReader* reader);
// The current element's attributes applied to the node.
void ConfigReadAttributes(TextReader* reader, Node* node);
// The current element applied to the node, tree children created and appended in order;
// a null node skips the element with all it holds.
void ConfigReadNode(TextReader* reader, Node* node);

// Writes "config.xml" anew. 0 when written; a negative error when nothing was replaced
// (ERR_NOTNOW while saving is blocked because the file could not be read).
int ConfigSave(Context* ctx);
// One node as an element with its saved parameters and saved tree children.
void ConfigWriteNode(XmlWriter* writer, Node* node);

// Every live node (classes without CFLAG_NODUMP) as one flat element with its address
// ("Addr") and its non-private parameters, into an open document.
void NodeDumpAll(XmlWriter* writer);
