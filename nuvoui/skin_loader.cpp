// The skin loader: zip archive or plain document, the two passes over the document, data
// nodes and the clean-up after loading.
#include "nuvoui/skin_loader.h"

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/expr.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "nuvoui/desktop.h"
#include "nuvoui/hotkey.h"
#include "nuvoui/template.h"
#include "platform/xml_params.h"
#include "platform/xml_reader.h"
#include "runtime/errors.h"
#include "runtime/value_text.h"

// What an element name in the document stands for: a widget class, or an instance of a template
// defined earlier. For an instance, Class is CLASS_UIIN and Template is set.
struct SkinElementEntry {
    std::u16string Name;
    FourCC Class;
    Node* Template;   // the template an instance element names, else null
};

// The state of one SkinParseXml call. Pass 1 creates the nodes and records them in Replay. Pass 2
// reads the same document again and applies the attributes to the recorded nodes, so a value can
// refer to an element that comes later in the document. Both passes must visit the elements in the
// same order.
struct SkinLoader {
    TextReader Reader;
    ParamTextContext Names;            // the shared name table (Current and scale unused)
    // A deque, because adding to its end leaves the existing strings in place. A vector could move
    // them and leave the name table with dangling pointers.
    std::deque<std::u16string> NameTexts;   // the table's names: entries point into these
    std::vector<SkinElementEntry> Elements;   // sorted by name, ASCII case ignored
    // One slot for each element pass 1 visited, in document order, null where the element was left
    // out. Elements inside a left-out one get no slot.
    std::vector<Node*> Replay;
    // The slot pass 2 takes next; reset to 0 before each pass.
    size_t ReplayAt;
    // The hot-key lists the parent had before the load (kept from the settings or a reload):
    // their hot keys are the user's, so the skin's hot keys inside them are left out.
    std::vector<Node*> KeptLists;
    int Pass;
    int ScreenDpiX;
    int ScreenDpiY;
};

namespace {

// The diagnostics hook: set only by the skin linter.
SkinDiagnosticFn g_diagnostics = nullptr;
// Handed back unchanged as the hook's first argument.
void* g_diagnosticsUser = nullptr;

// The strings are passed on as bare pointers into the loader's buffers, so a hook that wants to
// keep them must copy them.
void SkinTell(int kind, Node* element, const WChar* elementName, const WChar* attribute,
              const WChar* value) {
    if (!g_diagnostics)
        return;
    const SkinDiagnostic diagnostic{kind, element, elementName, attribute, value};
    g_diagnostics(g_diagnosticsUser, &diagnostic);
}

// Types whose text names another node, pin or parameter. SkinApplyValue uses this to report an
// unresolved name as a bad reference, not as a bad value.
bool SkinIsReferenceType(uint32_t type) {
    const int code = int(type & TYPE_MASK);
    return code == TYPE_NODE || code == TYPE_PIN || code == TYPE_PARAMREF;
}

// Must order names just as the sort in SkinBuildElementTable does, or the binary searches would
// miss entries.
int SkinElementCompare(const std::u16string& a, const WChar* b) {
    return StrCompareNoCaseAscii(a.c_str(), b);
}

// Returns the first entry of that name, or null. The pointer goes into Elements, so it is good
// only until SkinAddElement next inserts.
const SkinElementEntry* SkinFindElement(const SkinLoader* loader, const WChar* name) {
    auto at = std::lower_bound(loader->Elements.begin(), loader->Elements.end(), name,
                               [](const SkinElementEntry& e, const WChar* key) {
                                   return SkinElementCompare(e.Name, key) < 0;
                               });
    if (at == loader->Elements.end() || SkinElementCompare(at->Name, name) != 0)
        return nullptr;
    return &*at;
}

void SkinAddElement(SkinLoader* loader, const WChar* name, FourCC cls, Node* templ) {
    // Before any entry of the same name, so a template is found ahead of a class.
    auto at = std::lower_bound(loader->Elements.begin(), loader->Elements.end(), name,
                               [](const SkinElementEntry& e, const WChar* key) {
                                   return SkinElementCompare(e.Name, key) < 0;
                               });
    // A later template of the same name also lands ahead of an earlier one, so elements after it
    // resolve to the newer template.
    loader->Elements.insert(at, SkinElementEntry{std::u16string(name), cls, templ});
}

// Class string 0 from the class's own table: a language file never renames an element.
const WChar* SkinOwnElementName(const NodeClass* cls) {
    for (const NodeMeta* e = cls->Meta; e && MetaKind(e->Key) != META_END; ++e)
        if (MetaKind(e->Key) == META_STRING && MetaId(e->Key) == CLASS_STRING_NAME)
            return reinterpret_cast<const WChar*>(e->Data);
    return nullptr;
}

// Lists the classes derived from CLASS_UIGD that carry a name of their own. Classes without one
// cannot be written as elements.
void SkinBuildElementTable(SkinLoader* loader, Node* parent) {
    Context* ctx = NodeGetContext(parent);
    Array ids{};
    ClassListDerived(parent, &ids, CLASS_UIGD);
    for (size_t i = 0; i < ArrayCount<FourCC>(&ids); ++i) {
        const FourCC id = ArrayBegin<FourCC>(&ids)[i];
        const NodeClass* cls = ClassFind(ctx, id);
        const WChar* name = cls ? SkinOwnElementName(cls) : nullptr;
        if (name && *name)
            loader->Elements.push_back({std::u16string(name), id, nullptr});
    }
    ArrayFree(&ids);
    // A stable sort, so classes whose names differ only in case keep the order of
    // ClassListDerived, and the first of them is the one found.
    std::stable_sort(loader->Elements.begin(), loader->Elements.end(),
                     [](const SkinElementEntry& a, const SkinElementEntry& b) {
                         return StrCompareNoCaseAscii(a.Name.c_str(), b.Name.c_str()) < 0;
                     });
}

void SkinAddName(SkinLoader* loader, Node* node, const WChar* name) {
    if (!name || !*name)
        return;
    // The text is copied first because the table entry points at the copy, not at the caller's
    // buffer.
    loader->NameTexts.emplace_back(name);
    ParamTextContextAddName(&loader->Names, node, loader->NameTexts.back().c_str());
}

// A bitmap that replaced a same-named one takes over its entry of the name table.
void SkinRetargetName(SkinLoader* loader, Node* from, Node* to, const WChar* name) {
    // Both target and name must match, so an entry that lists the old node under another name
    // stays with it.
    const size_t count = ArrayCount<ParamTextName>(&loader->Names.Names);
    ParamTextName* names = ArrayBegin<ParamTextName>(&loader->Names.Names);
    for (size_t i = 0; i < count; ++i)
        if (names[i].Target == from && StrCompareNoCaseAscii(names[i].Name, name) == 0)
            names[i].Target = to;
}

// The element's working context with the loader's current name table.
ParamTextContext SkinTextContext(const SkinLoader* loader, const SkinElementContext* context) {
    ParamTextContext text = context->Text;
    // Taken afresh at each use: the table grows during pass 1, so the array copied into the
    // context earlier may be out of date.
    text.Names = loader->Names.Names;
    text.RequiredClass = 0;
    text.EnumNames = nullptr;
    return text;
}

void SkinReadName(TextReader* reader, WChar* name) {
    // Leaves an empty name if the value cannot be read.
    name[0] = 0;
    XmlReadAttrValue(reader, name, SKIN_NAME_CHARS);
}

// The ratio of the screen's dpi to the skin's in 16.16 fixed point, rounded by adding half the
// divisor. Screen 144 and skin 96 give (144 * 65536 + 48) / 96 = 98304, or 0x18000, which is 1.5.
// The caller must rule out a dpi of 0.
int32_t SkinScaleFor(int screenDpi, int dpi) {
    const int64_t scale = (int64_t(screenDpi) * 65536 + dpi / 2) / dpi;
    return int32_t(std::clamp<int64_t>(scale, INT32_MIN, INT32_MAX));
}

// A node that does not answer leaves both scales at 0.
void SkinGetScale(Node* node, int id, int32_t scale[2]) {
    scale[0] = scale[1] = 0;
    NodeGet(node, id, scale, 2 * sizeof(int32_t));
}

// For these two kinds, attributes are arguments to be stored as text, not parameters to be set.
int SkinIsTemplateOrInstance(Node* node) {
    return NodeIsA(node, CLASS_UITE) || NodeIsA(node, CLASS_UIIN);
}

// --- Pass 1 ---

Node* SkinCreateElement(SkinLoader* loader, Node* parent, SkinElementContext* context,
                        const SkinElementEntry* element, const WChar* name) {
    const bool bitmap = ClassIdIsA(NodeGetContext(parent), element->Class, CLASS_UIBM);
    // A name in the table may belong to a node elsewhere. Only a match found under this parent is
    // reused; otherwise a new node is created below.
    if (name[0] && ParamTextContextHasName(&loader->Names, name)) {
        if (Node* existing = WidgetFindChild(parent, name, 0, 0)) {
            // The existing child is reused whatever its class, and pass 2 applies this element's
            // attributes to it. Two bitmaps of one name instead compete on scale.
            if (!bitmap || !NodeIsA(existing, CLASS_UIBM))
                return existing;
            int32_t had[2];
            SkinGetScale(existing, UIBM_SCALE, had);
            // The smaller key is the better fit. An existing bitmap at 0x18000 has key 98304 and a
            // new one at 0x10000 has key -0x100000, so the new one replaces it.
            const int key = SkinBitmapDpiKey(context->Text.ScaleX);
            const int existingKey = SkinBitmapDpiKey(had[0]);
            if (key == existingKey)
                return existing;
            // A worse fit is left out rather than read over the better one.
            if (key > existingKey)
                return nullptr;
            // The displaced bitmap gives up its name but is not deleted, because Replay may
            // already point to it and pass 2 will still visit it.
            NodeSet(existing, UIGD_NAME, u"", sizeof(WChar));
            Node* better = WidgetCreateChild(parent, name, element->Class);
            if (better) {
                const int32_t scale[2] = {context->Text.ScaleX, context->Text.ScaleY};
                NodeSet(better, UIBM_SCALE, scale, sizeof(scale));
                SkinRetargetName(loader, existing, better, name);
            }
            return better;
        }
    }
    Node* node = WidgetCreateChild(parent, name, element->Class);
    if (!node)
        return nullptr;
    SkinAddName(loader, node, name);
    const int32_t scale[2] = {context->Text.ScaleX, context->Text.ScaleY};
    if (element->Template) {
        // The element name was that of a template, so the new node is an instance and is told
        // which template to use.
        NodeSet(node, UIIN_TEMPLATE, &element->Template, sizeof(Node*));
    } else if (NodeIsA(node, CLASS_UITE)) {
        // A named template becomes an element name from here on. An element that uses the name
        // earlier in the document is not recognised as its instance.
        NodeSet(node, UITE_SCALE, scale, sizeof(scale));
        if (name[0])
            SkinAddElement(loader, name, CLASS_UIIN, node);
    } else if (bitmap) {
        NodeSet(node, UIBM_SCALE, scale, sizeof(scale));
    }
    return node;
}

// Reads all attributes before creating anything, since "name", "skip" and "dpi" may come in any
// order. Returns null when the element is to be left out along with its children.
Node* SkinFirstPass(SkinLoader* loader, Node* parent, SkinElementContext* context,
                    const WChar* elementName) {
    TextReader* reader = &loader->Reader;
    const SkinElementEntry* element = SkinFindElement(loader, elementName);
    if (!element) {
        SkinTell(SKIN_DIAG_ELEMENT, parent, elementName, nullptr, nullptr);
        return nullptr;
    }
    const SkinElementEntry found = *element;   // the table may grow below
    // On a template or an instance, "skip" is an argument like the others: it is not evaluated
    // here, and pass 2 stores it.
    const bool argsOnly =
        found.Template || ClassIdIsA(NodeGetContext(parent), found.Class, CLASS_UITE);
    WChar name[SKIN_NAME_CHARS] = {};
    WChar attr[SKIN_NAME_CHARS];
    bool skipped = false;
    while (XmlReadAttrName(reader, attr, SKIN_NAME_CHARS)) {
        if (StrCompareNoCaseAscii(attr, u"name") == 0) {
            SkinReadName(reader, name);
        } else if (!argsOnly && StrCompareNoCaseAscii(attr, u"skip") == 0) {
            // Names resolve against what has been read so far, so a skip condition cannot refer to
            // an element further on.
            const ParamTextContext text = SkinTextContext(loader, context);
            if (SkinEvalSkip(reader, &text))
                skipped = true;
        } else if (StrCompareNoCaseAscii(attr, u"dpi") == 0) {
            SkinSetDpi(reader, &context->Text, loader->ScreenDpiX, loader->ScreenDpiY);
        } else {
            // Left for pass 2, when the nodes the value may refer to exist.
            XmlSkipAttrValue(reader);
        }
    }
    // A template defined inside another template is left out.
    if (context->Template && ClassIdIsA(NodeGetContext(parent), found.Class, CLASS_UITE))
        skipped = true;
    if (ClassIdIsA(NodeGetContext(parent), found.Class, CLASS_UIHK) &&
        std::find(loader->KeptLists.begin(), loader->KeptLists.end(), parent) != loader->KeptLists.end())
        skipped = true;
    if (skipped)
        return nullptr;
    return SkinCreateElement(loader, parent, context, &found, name);
}

// --- Pass 2 ---

// A value applied to a parameter: what did not go in is told to the diagnostics hook. Inside a
// template a value may wait for its instance's arguments, so only texts are told there.
void SkinApplyValue(Node* node, const WChar* elementName, const WChar* attr,
                    const ParamDesc* desc, ParamTextContext* text, int mode, const WChar* value) {
    const int result = XmlApplyNodeParam(node, desc, text, mode, value);
    if (!g_diagnostics)
        return;
    // A string is reported even though it went in, so the hook gets to see the texts of the skin.
    if (result == XMLPARAM_APPLIED) {
        if (int(desc->Type & TYPE_MASK) == TYPE_STRING)
            SkinTell(SKIN_DIAG_TEXT, node, elementName, attr, value);
    } else if (mode != XMLPARAM_KEEPTEXT) {
        const bool reference = result == XMLPARAM_NOT_APPLIED && SkinIsReferenceType(desc->Type);
        SkinTell(reference ? SKIN_DIAG_REFERENCE : SKIN_DIAG_VALUE, node, elementName, attr, value);
    }
}

// Applies attributes in written order, so "base" and "dpi" affect only the attributes after them
// on this element, and then its children.
void SkinSecondPass(SkinLoader* loader, Node* node, SkinElementContext* context,
                    const WChar* elementName) {
    TextReader* reader = &loader->Reader;
    const bool args = SkinIsTemplateOrInstance(node);
    WChar attr[SKIN_NAME_CHARS];
    while (XmlReadAttrName(reader, attr, SKIN_NAME_CHARS)) {
        if (StrCompareNoCaseAscii(attr, u"base") == 0) {
            WChar path[NODE_PATH_ELEMENT_CAPACITY] = {};
            XmlReadAttrValue(reader, path, NODE_PATH_ELEMENT_CAPACITY);
            ParamTextContext text = SkinTextContext(loader, context);
            text.RequiredClass = CLASS_UIGD;
            Node* base = nullptr;
            const WChar* cursor = path;
            if (!NodeRefParse(&base, &text, 0, &cursor) || !base) {
                SkinTell(SKIN_DIAG_REFERENCE, node, elementName, attr, path);
                // A base that cannot be resolved falls back to the element itself, so the
                // attributes that follow still have a node to resolve against.
                base = node;
            }
            context->Text.Current = base;
        } else if (StrCompareNoCaseAscii(attr, u"name") == 0) {
            // Already used in pass 1 to create or find the node.
            XmlSkipAttrValue(reader);
        } else if (StrCompareNoCaseAscii(attr, u"dpi") == 0) {
            // Set again because each pass starts from a fresh context, and the scale from pass 1
            // is gone.
            SkinSetDpi(reader, &context->Text, loader->ScreenDpiX, loader->ScreenDpiY);
        } else if (args) {
            SkinStoreInstanceArg(reader, node, attr);
        } else {
            ParamDesc desc;
            // The value stays text inside a template, and is otherwise compiled as an expression.
            // An unknown attribute is reported and its value skipped, to bring the reader to the
            // next attribute.
            if (NodeParamByName(node, attr, &desc)) {
                ParamTextContext text = SkinTextContext(loader, context);
                XmlValueBuffer value;
                if (value.Text && XmlReadAttrValue(reader, value.Text.get(), XML_VALUE_CHARS + 1))
                    SkinApplyValue(node, elementName, attr, &desc, &text,
                                   context->Template ? XMLPARAM_KEEPTEXT : XMLPARAM_EXPR,
                                   value.Text.get());
            } else {
                SkinTell(SKIN_DIAG_ATTRIBUTE, node, elementName, attr, nullptr);
                XmlSkipAttrValue(reader);
            }
        }
    }
}

// Runs on both ways out of a pass, so the next pass opens the document with a blank reader and the
// stream is no longer in use by this one.
void SkinCloseReader(SkinLoader* loader, Context* ctx) {
    TextReaderOpen(&loader->Reader, nullptr, ctx);
    loader->Reader = TextReader{};
}

// The root "SKIN": "dpi" sets the scale; the other attributes are skipped.
void SkinReadRoot(SkinLoader* loader, SkinElementContext* context) {
    WChar attr[SKIN_NAME_CHARS];
    while (XmlReadAttrName(&loader->Reader, attr, SKIN_NAME_CHARS)) {
        if (StrCompareNoCaseAscii(attr, u"dpi") == 0)
            SkinSetDpi(&loader->Reader, &context->Text, loader->ScreenDpiX, loader->ScreenDpiY);
        else
            XmlSkipAttrValue(&loader->Reader);
    }
}

int SkinIsXmlMember(const WChar* name) {
    const size_t length = StrLen(name);
    // The length check keeps the pointer from starting before the name: "a.xml" compares from its
    // second character, while "xml" is rejected outright.
    return length >= 4 && StrCompareNoCaseAscii(name + length - 4, u".xml") == 0;
}

}  // namespace

const NodeMeta SkinDataClassTable[] = {
    SKIN_DATA_CLASS,
};

// The dpi of the nearest desktop at or above parent, else of the context's desktop. It stays at 96
// by 96 if none is found or either of its values is not positive.
void SkinScreenDpi(Node* parent, int* dpiX, int* dpiY) {
    *dpiX = *dpiY = 96;
    Node* desktop = nullptr;
    for (Node* at = parent; at && !desktop; at = WidgetParent(at))
        if (NodeIsA(at, CLASS_UDSK))
            desktop = at;
    if (!desktop)
        desktop = ContextFindNode(NodeGetContext(parent), CLASS_DESK);
    // The node found through the context may be another kind of desktop, so its class is checked
    // before the cast.
    if (desktop && NodeIsA(desktop, CLASS_UDSK) && AsDesktop(desktop)->DpiX > 0 &&
        AsDesktop(desktop)->DpiY > 0) {
        *dpiX = AsDesktop(desktop)->DpiX;
        *dpiY = AsDesktop(desktop)->DpiY;
    }
}

void SkinSetDiagnostics(SkinDiagnosticFn fn, void* user) {
    g_diagnostics = fn;
    g_diagnosticsUser = user;
}

// A sort key where smaller is better: scale 1 comes first, then one half (-0xF8000), then double
// (-0xE0000), then the rest in rising order of scale. Subtracting 0x100000 puts the two exact
// factors below any scale that is not negative.
int SkinBitmapDpiKey(int scale) {
    if (scale == 0x10000)
        return -0x100000;
    if (scale == 0x8000 || scale == 0x20000)
        return scale - 0x100000;
    return scale;
}

int SkinEvalSkip(TextReader* reader, const ParamTextContext* context) {
    std::vector<WChar> value(SKIN_SKIP_CHARS + 1, 0);
    if (!XmlReadAttrValue(reader, value.data(), value.size()))
        return 0;
    const ParamDesc desc{UIGD_SKIP, TYPE_BOOL};
    int result = 0;
    const int r = ExprCompile(nullptr, &desc, context, value.data(), &result);
    // ERR_EXPR_WATCHED counts as success, so the result is taken as it stands during the load. Any
    // other error means the element is kept.
    return (r == 0 || r == ERR_EXPR_WATCHED) && result != 0;
}

void SkinSetDpi(TextReader* reader, ParamTextContext* context, int screenDpiX, int screenDpiY) {
    WChar value[SKIN_NAME_CHARS] = {};
    XmlReadAttrValue(reader, value, SKIN_NAME_CHARS);
    const int dpi = StrToInt(value, 0);
    // Zero is handled apart, since SkinScaleFor divides by it. Both scales become 0.
    if (dpi == 0) {
        context->ScaleX = context->ScaleY = 0;
        return;
    }
    // The axes are scaled separately: a dpi of 96 on a screen of 192 by 144 gives 0x20000 and
    // 0x18000.
    context->ScaleX = SkinScaleFor(screenDpiX, dpi);
    context->ScaleY = SkinScaleFor(screenDpiY, dpi);
}

// Keeps the attribute as one text, "name:value". Width="20" is stored as "Width:20", for use when
// the template is instantiated.
void SkinStoreInstanceArg(TextReader* reader, Node* node, const WChar* name) {
    std::vector<WChar> text(SKIN_ARG_CHARS + 1, 0);
    StrCopy(text.data(), text.size(), name);
    StrConcat(text.data(), text.size(), u":");
    const size_t used = StrLen(text.data());
    // The value is read straight in behind the colon, so name and value share the limit of
    // SKIN_ARG_CHARS.
    if (!XmlReadAttrValue(reader, text.data() + used, text.size() - used))
        return;
    NodeDataAdd(node, 0, TYPE_NODETEXT, text.data());
}

// Handles the children of the current element and recurses into each. Returns 0 only when pass 2
// finds a node under another parent, and that result travels up to end the whole pass.
int SkinReadElement(SkinLoader* loader, Node* parent, const SkinElementContext* context,
                    int depth) {
    WChar elementName[SKIN_NAME_CHARS];
    while (XmlNextChild(&loader->Reader, elementName, SKIN_NAME_CHARS)) {
        // Skipped before a slot is written or taken, so both passes treat it alike and stay in
        // step.
        if (depth > SKIN_MAX_DEPTH) {
            XmlSkipElement(&loader->Reader);
            continue;
        }
        // A copy for each element: changes to scale, base or template reach its children but not
        // its siblings.
        SkinElementContext local = *context;
        Node* node = nullptr;
        if (loader->Pass == 1) {
            node = SkinFirstPass(loader, parent, &local, elementName);
            // Null is recorded as well, so that pass 2 leaves out the same element without
            // evaluating its "skip" again.
            loader->Replay.push_back(node);
        } else {
            if (loader->ReplayAt < loader->Replay.size())
                node = loader->Replay[loader->ReplayAt];
            ++loader->ReplayAt;
            // A recorded node under a different parent means the passes are out of step, and going
            // on would give attributes to the wrong nodes.
            if (node && WidgetParent(node) != parent)
                return 0;
            if (node) {
                // With no "base" in force, names resolve against the element itself. A base set
                // further up differs from parent here and is inherited unchanged.
                if (local.Text.Current == parent)
                    local.Text.Current = node;
                SkinSecondPass(loader, node, &local, elementName);
            }
        }
        if (!node) {
            // The children go with it, which is why they have no slots of their own.
            XmlSkipElement(&loader->Reader);
            continue;
        }
        // Tells everything below that it is inside a template: values stay text, and nested
        // templates are dropped.
        if (NodeIsA(node, CLASS_UITE))
            local.Template = node;
        if (!SkinReadElement(loader, node, &local, depth + 1))
            return 0;
    }
    return 1;
}

// Runs both passes over one document and returns 1 once pass 1 has opened and read it, even if
// pass 2 stops early.
int SkinParseXml(Node* parent, Node* stream) {
    Context* ctx = NodeGetContext(parent);
    SkinLoader loader{};
    ParamTextContextIndexNodes(&loader.Names, ctx);
    for (Node* c = WidgetFirstChild(parent); c; c = WidgetNext(c)) {
        WChar name[NODE_PATH_ELEMENT_CAPACITY] = {};
        // Children already present, such as the data nodes made by SkinParse, enter the table so
        // that the skin can refer to them by name.
        if (NodeGet(c, UIGD_NAME, name, sizeof(name)) == 0)
            SkinAddName(&loader, c, name);
        if (NodeIsA(c, CLASS_UIHK))
            loader.KeptLists.push_back(c);
    }
    SkinBuildElementTable(&loader, parent);
    SkinScreenDpi(parent, &loader.ScreenDpiX, &loader.ScreenDpiY);

    int read = 0;
    for (loader.Pass = 1; loader.Pass <= 2; ++loader.Pass) {
        loader.ReplayAt = 0;
        // Each pass reads from the start, so the stream must be seekable.
        if (StreamSeek(stream, 0, 0) != 0 ||
            !XmlOpenDocument(&loader.Reader, stream, ctx, u"SKIN", 1)) {
            SkinCloseReader(&loader, ctx);
            break;
        }
        SkinElementContext context{};
        context.Text.Current = parent;
        SkinReadRoot(&loader, &context);
        const int whole = SkinReadElement(&loader, parent, &context, 1);
        SkinCloseReader(&loader, ctx);
        if (loader.Pass == 1)
            read = 1;
        if (!whole)
            break;
    }
    // Frees the table only after both passes, since each context borrows its array.
    ParamTextContextFree(&loader.Names);
    return read;
}

int SkinParse(Node* parent, Node* stream) {
    if (!parent || !stream)
        return 0;
    ZipArchive archive;
    // Anything that does not open as a zip archive is read as a plain document. SkinParseXml seeks
    // to the start itself, so the position left by this attempt does not matter.
    if (StreamSeek(stream, 0, 0) != 0 || !ZipOpen(&archive, stream, 1))
        return SkinParseXml(parent, stream);

    struct Member {
        std::u16string Name;
        ZipEntry Entry;
    };
    std::vector<Member> members;
    int document = -1;
    WChar name[STREAM_NAME_CHARS];
    ZipEntry entry;
    while (ZipReadEntry(&archive, name, STREAM_NAME_CHARS, &entry)) {
        // With several .xml members the last one becomes the document, and the others turn into
        // data nodes.
        if (SkinIsXmlMember(name))
            document = int(members.size());
        members.push_back({std::u16string(name), entry});
    }
    // Checked before any node is created, so an archive without a document leaves parent
    // untouched.
    if (document < 0)
        return 0;
    // The data nodes are created before the document is parsed, so that its attributes can find
    // them.
    for (size_t i = 0; i < members.size(); ++i) {
        if (int(i) == document)
            continue;
        Node* data = WidgetCreateChild(parent, members[i].Name.c_str(), CLASS_UIDT);
        if (!data)
            continue;
        // The plain pointer takes no reference: the caller must keep the stream open until
        // SkinFinish has deleted these nodes.
        reinterpret_cast<SkinDataNode*>(data)->Archive = stream;
        reinterpret_cast<SkinDataNode*>(data)->Entry = members[i].Entry;
    }
    Node* member = ZipOpenEntry(stream, &members[size_t(document)].Entry);
    if (!member)
        return 0;
    const int read = SkinParseXml(parent, member);
    StreamRelease(member);
    return read;
}

// Walks the whole tree under node, deleting data nodes and binding hot keys. The next sibling is
// fetched first, since c may be deleted.
void SkinFinish(Node* node) {
    for (Node* c = WidgetFirstChild(node); c;) {
        Node* next = WidgetNext(c);
        if (NodeIsA(c, CLASS_UIDT)) {
            NodeDelete(c);
        } else {
            SkinFinish(c);
            // A mode's hot keys take their commands against the mode's window.
            Node* list = NodeIsA(c, CLASS_UIMD) ? AsMode(c)->HotKey : nullptr;
            // A mode without a hot-key list, or whose HotKey is of another class, gives a null
            // start and the loop does nothing.
            for (Node* k = list && NodeIsA(list, CLASS_UIHK) ? WidgetFirstChild(list) : nullptr; k;
                 k = WidgetNext(k))
                HotKeyBindCommand(k, WidgetFindWindow(c));
        }
        c = next;
    }
}
