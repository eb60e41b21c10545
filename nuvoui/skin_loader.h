// The skin loader: a skin document ("skin.xml", alone or as the "xml" member of a ".vsk" zip
// archive) becomes the widget tree under a parent node, the desktop in the program.
//
// The document is read twice. The first pass creates the nodes, evaluating "skip" and
// reading "name" and "dpi", and records the node of every element in a replay buffer; the
// second walks the same elements again and reads all other attributes into the nodes' parameters,
// so values may name nodes that come later in the document. Element names are the element
// names of the widget classes (class string 0 of their own tables) and of templates defined
// earlier; unknown elements are skipped with their subtrees, as is anything more than
// SKIN_MAX_DEPTH levels below the root.
#pragma once

#include <cstdint>

#include "framework/node_path.h"
#include "nuvoui/widget.h"
#include "platform/text_reader.h"
#include "platform/zip_archive.h"

inline constexpr FourCC CLASS_UIDT = FCC("UIDT");
inline constexpr FourCC CLASS_UIBM = FCC("UIBM");

// The scale factors a bitmap was read at (two int32 16.16 values).
inline constexpr int UIBM_SCALE = 0x100;

// Element and attribute names, and "name" values, are kept to 31 characters.
inline constexpr size_t SKIN_NAME_CHARS = 32;
// Elements deeper than this below the root are skipped with their subtrees.
inline constexpr int SKIN_MAX_DEPTH = 64;
// The longest "skip" value read, and the longest "name:value" argument text kept.
inline constexpr size_t SKIN_SKIP_CHARS = 584;
inline constexpr size_t SKIN_ARG_CHARS = 520;

// A data node: an archive member published to the skin by its name. Archive is null for a
// name-only node (the file then lies beside the skin document).
struct SkinDataNode {
    WidgetNode Widget;
    Node* Archive;   // not owned: the loader's caller keeps the archive open
    ZipEntry Entry;
};

// UIDT's entries, which the desktop's table (UDSK+UIDT) declares after UDSK.
#define SKIN_DATA_CLASS                                                                      \
    NM_CLASS(CLASS_UIDT), NM_SIZE(sizeof(SkinDataNode)), NM_FLAGS(CFLAG_NODUMP),               \
        NM_STRING(0, u"UI_data"), NM_END(CLASS_UIGD)
// UIDT alone, for tests that bring their own desktop.
extern const NodeMeta SkinDataClassTable[];

// Loads the stream under the parent: a zip archive's last "xml" member is the document and
// every other member becomes a data node; any other stream is the document itself. 1 when a
// document was read, 0 when none was found.
int SkinParse(Node* parent, Node* stream);
// Both passes over the document in the stream. 1 when the first pass ran; the nodes it made
// stay even when the second pass stops early.
int SkinParseXml(Node* parent, Node* stream);

// The loader's state while it walks one element's children.
struct SkinElementContext {
    ParamTextContext Text;   // the path node, the scale factors; names come from the loader
    Node* Template;          // the template whose subtree is being read, or null
};
struct SkinLoader;

// One child level of the open element (see the two passes above). 0 aborts the pass.
int SkinReadElement(SkinLoader* loader, Node* parent, const SkinElementContext* context,
                    int depth);
// The "skip" value as a boolean expression evaluated once; false when it does not compile.
int SkinEvalSkip(TextReader* reader, const ParamTextContext* context);
// The "dpi" value: scale factors from the screen's dots per inch, or none for 0.
void SkinSetDpi(TextReader* reader, ParamTextContext* context, int screenDpiX, int screenDpiY);
// The attribute as an argument text "name:value" in the node's data list (id 0).
void SkinStoreInstanceArg(TextReader* reader, Node* node, const WChar* name);
// The ranking of a bitmap's scale factor: the exact size first, then half or double, then the
// smallest factor.
int SkinBitmapDpiKey(int scale);
// What the loader passes over silently, told to a diagnostics hook (the skin linter's); the
// loader itself behaves the same with or without one.
enum : int {
    SKIN_DIAG_ELEMENT = 1,   // an element that names neither a widget class nor a template
    SKIN_DIAG_ATTRIBUTE,     // an attribute that names no parameter of its element
    SKIN_DIAG_VALUE,         // a value that does not convert, or an expression that does not compile
    SKIN_DIAG_REFERENCE,     // a BASE, node, pin or parameter reference that names no node
    SKIN_DIAG_TEXT,          // no fault: a text read into a string parameter, for its "#KEY"
};
struct SkinDiagnostic {
    int Kind;
    Node* Element;            // the element's node; for an unknown element, its parent
    const WChar* ElementName;
    const WChar* Attribute;   // null for an element
    const WChar* Value;       // null for an element or an unknown attribute
};
using SkinDiagnosticFn = void (*)(void* user, const SkinDiagnostic* diagnostic);
// Installs the hook for the loads that follow (null removes it).
void SkinSetDiagnostics(SkinDiagnosticFn fn, void* user);

// After loading: data nodes are deleted, recursively.
void SkinFinish(Node* node);
// The screen's dots per inch the loader scales to: the desktop's, 96 without one.
void SkinScreenDpi(Node* parent, int* dpiX, int* dpiY);
