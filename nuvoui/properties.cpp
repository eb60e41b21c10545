// UIPR, the property editor, and UIST, the settings page.
#include "nuvoui/properties.h"

#include <algorithm>
#include <vector>

#include "engine/equalizer_ids.h"
#include "framework/class_registry.h"
#include "framework/expr.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "framework/node_path.h"
#include "framework/param_text.h"
#include "nuvoui/batch.h"
#include "nuvoui/control.h"
#include "nuvoui/draw.h"
#include "nuvoui/edit_box.h"
#include "nuvoui/file_dialog.h"
#include "nuvoui/native_window.h"
#include "nuvoui/slider.h"
#include "nuvoui/style.h"
#include "nuvoui/template.h"
#include "nuvoui/window_base.h"
#include "player/player.h"
#include "runtime/errors.h"
#include "runtime/lang_text.h"
#include "runtime/str.h"

namespace {

constexpr size_t kBrowseChars = 260;
constexpr size_t kValueChars = 260;

// Skin lengths of the rows.
constexpr int kSpacerHeight = 10;
constexpr int kRowMinHeight = 20;
constexpr int kLabelGap = 8;
constexpr int kEditWidth = 52;
constexpr int kUnitGap = 2;
constexpr int kCheckLeft = 5;
constexpr int kCheckTextLeft = 22;
constexpr int kCheckTextRight = -2;
constexpr int kCheckTop = 2;
constexpr int kLabelLeft = 2;
constexpr int kControlRight = -5;

SettingsNode* AsSettingsPage(Node* node) { return reinterpret_cast<SettingsNode*>(node); }

uint32_t Unit(uint32_t type) { return ParamTypeUnit(type); }
int TypeCode(uint32_t type) { return int(type & TYPE_MASK); }

struct PropTemplates {
    Node* CheckBox = nullptr;
    Node* Slider = nullptr;
    Node* Enum = nullptr;
    Node* Button = nullptr;
};

// The skin's templates among the desktop's children; the desktop is the editor's root.
PropTemplates FindTemplates(Node* editor) {
    Node* desktop = editor;
    while (WidgetParent(desktop))
        desktop = WidgetParent(desktop);
    PropTemplates t;
    t.CheckBox = WidgetFindChild(desktop, u"PropCheckBox", CLASS_UITE, 0);
    t.Slider = WidgetFindChild(desktop, u"PropSlider", CLASS_UITE, 0);
    t.Enum = WidgetFindChild(desktop, u"PropEnum", CLASS_UITE, 0);
    t.Button = WidgetFindChild(desktop, u"PropButton", CLASS_UITE, 0);
    return t;
}

// The node itself or the first of its subtree (depth first) of that class.
Node* FindInTree(Node* node, FourCC cls) {
    if (!node || NodeIsA(node, cls))
        return node;
    for (Node* c = WidgetFirstChild(node); c; c = WidgetNext(c))
        if (Node* found = FindInTree(c, cls))
            return found;
    return nullptr;
}

// The display name of a parameter: its text, else its name.
void ParamLabel(Node* src, int id, WChar* out, size_t capacity) {
    if (id == PROP_ID_SELECTALL || id == PROP_ID_SELECTNONE) {
        StrCopy(out, capacity, LangGetText(CLASS_UIPR, id == PROP_ID_SELECTALL ? UIPR_TEXT_SELECTALL
                                                                               : UIPR_TEXT_SELECTNONE));
        return;
    }
    const auto* text = reinterpret_cast<const WChar*>(NodeGetMeta(src, id, META_STRING));
    if (text && *text) {
        StrCopy(out, capacity, text);
        return;
    }
    NodeParamName(src, id, out, capacity);
}

void SetEdge(Node* widget, int id, int value) { NodeSetInt(widget, id, value); }

void SetStyle(Node* widget, Node* style) {
    if (style)
        NodeSet(widget, UIDR_STYLE, &style, sizeof(style));
}

// A standalone text widget in the label style.
Node* MakeText(Node* editor, const WChar* text) {
    Node* w = WidgetCreate(nullptr, nullptr, CLASS_UITX, nullptr);
    if (!w)
        return nullptr;
    SetStyle(w, AsProperties(editor)->StyleLabel);
    NodeSet(w, UITX_TEXT, text, StrByteSize(text));
    return w;
}

// A standalone copy of a template's first child.
Node* CopyTemplate(Node* templ) { return templ ? WidgetCloneTree(templ, nullptr, nullptr, nullptr) : nullptr; }

// Links a standalone widget under the row: first in the child list (last in document order),
// or last in the list (painted beneath the others).
void Link(Node* row, Node* child, bool beneath) {
    if (child)
        TreeSetParent(child, row, beneath ? nullptr : WidgetFirstChild(row));
}

enum class RowKind { Spacer, Button, Enum, CheckBox, Edit, Slider, Text, Label };

RowKind KindOf(Node* src, const ParamDesc& p, const PropTemplates& t) {
    const uint32_t unit = Unit(p.Type);
    const int type = TypeCode(p.Type);
    if (p.Id == PROP_ID_SPACER)
        return RowKind::Spacer;
    if ((p.Id == PROP_ID_SELECTALL || p.Id == PROP_ID_SELECTNONE || unit == PROP_UNIT_FOLDER) && t.Button)
        return RowKind::Button;
    if (unit == PROP_UNIT_CHOICES && t.Enum)
        return RowKind::Enum;
    if (type == TYPE_BOOL && t.CheckBox)
        return RowKind::CheckBox;
    if (((type == TYPE_INT || type == TYPE_FRACTION) &&
         (unit == PROP_UNIT_PERCENT || unit == PROP_UNIT_KILOBYTES || unit == PROP_UNIT_NUMBER)) ||
        type == TYPE_TICK)
        return RowKind::Edit;
    if (type == TYPE_INT && int(NodeGetMeta(src, p.Id, META_MAX)) != 0 && t.Slider)
        return RowKind::Slider;
    // A value the user reads and does not set: a text, or a number such as the clock speed.
    if ((type == TYPE_STRING || type == TYPE_INT) && (p.Type & PFLAG_READONLY))
        return RowKind::Text;
    return RowKind::Label;
}

const WChar* UnitText(uint32_t unit) {
    switch (unit) {
    case PROP_UNIT_PERCENT:
        return LangGetText(CLASS_PLAT, PLAT_TEXT_PERCENT);
    case PROP_UNIT_KILOBYTES:
        return LangGetText(CLASS_PLAT, PLAT_TEXT_KB);
    case PROP_UNIT_SECONDS:
        return LangGetText(CLASS_PLAT, PLAT_TEXT_SEC);
    case PROP_UNIT_MEGAHERTZ:
        return LangGetText(CLASS_PLAT, PLAT_TEXT_MHZ);
    default:
        return nullptr;
    }
}

// Moves the widget's left (slot 0) or top (slot 1) edge to that offset from its row's. A
// template's control whose near and far edges give it a width or height keeps it: its near
// edge alone moved would leave the far one where it was.
void MoveNearEdge(Node* widget, int slot, int offset) {
    LayoutValues edges = WidgetGetLayout(widget, UIGD_EDGES);
    const int nearEdge = edges.V[slot], farEdge = edges.V[slot + 2];
    if (LayoutKind(nearEdge) != LAYOUT_NEAR || LayoutKind(farEdge) != LAYOUT_NEAR) {
        SetEdge(widget, UIGD_LEFT + slot, offset);
        return;
    }
    edges.V[slot] = LayoutMake(offset, LAYOUT_NEAR);
    edges.V[slot + 2] = LayoutMake(offset + LayoutOffset(farEdge) - LayoutOffset(nearEdge), LAYOUT_NEAR);
    WidgetSetLayout(widget, UIGD_EDGES, &edges);
}

// Centres the widget vertically in its row (TopC 0). A template's control whose top and bottom
// edges give it a height keeps that height about the row's middle: its top alone moved to the
// middle would leave its bottom where it was and squash it.
void CentreVertically(Node* widget) {
    LayoutValues edges = WidgetGetLayout(widget, UIGD_EDGES);
    const int top = edges.V[1], bottom = edges.V[3];
    if (LayoutKind(top) == LAYOUT_UNSET || LayoutKind(top) != LayoutKind(bottom) ||
        LayoutKind(top) == LAYOUT_PERCENT) {
        SetEdge(widget, UIGD_TOPC, 0);
        return;
    }
    const int height = LayoutOffset(bottom) - LayoutOffset(top);
    edges.V[1] = LayoutMake(-(height & ~1) / 2, LAYOUT_CENTRE);
    edges.V[3] = LayoutMake(LayoutOffset(edges.V[1]) + height, LAYOUT_CENTRE);
    WidgetSetLayout(widget, UIGD_EDGES, &edges);
}

// The focus mark: a fill in Style_Focus shown while the control has the focus.
void AddFocusFill(Node* editor, Node* row, Node* control) {
    Node* style = AsProperties(editor)->StyleFocus;
    if (!style)
        return;
    Node* fill = WidgetCreate(nullptr, nullptr, CLASS_UIFI, nullptr);
    if (!fill)
        return;
    SetStyle(fill, style);
    SetEdge(fill, UIGD_LEFT, 0);
    SetEdge(fill, UIGD_TOP, 0);
    SetEdge(fill, UIGD_RIGHTE, 0);
    SetEdge(fill, UIGD_BOTTOME, 0);
    ParamDesc desc;
    if (NodeParamInfo(fill, UIGD_VISIBLE, &desc)) {
        ParamTextContext context{};
        context.Current = control;
        ParamTextContextSetParam(&context, fill, desc.Id, desc.Type);
        ExprCompile(fill, &desc, &context, u"focus", nullptr);
        ArrayFree(&context.Names);
    }
    Link(row, fill, true);
}

// What a row holds besides its label: the widget the row holds, the template it is a copy
// of, the control in it (Action, TabStop and focus go to it) and a text after it.
struct PropRowParts {
    Node* Outer = nullptr;
    Node* From = nullptr;
    Node* Control = nullptr;
    Node* UnitLabel = nullptr;
};

// A button row: the label goes inside the button, centred (*text is taken).
void PropButtonRow(const PropTemplates& t, Node** text, PropRowParts* parts) {
    Node* outer = parts->Outer = parts->Control = CopyTemplate(parts->From = t.Button);
    if (!outer)
        return;
    SetEdge(outer, UIGD_LEFT, 0);
    SetEdge(outer, UIGD_RIGHTE, 0);
    SetEdge(*text, UIGD_TOPC, 0);
    SetEdge(*text, UIGD_LEFT, 0);
    SetEdge(*text, UIGD_RIGHTE, 0);
    NodeSetInt(*text, UITX_HALIGN, DRAW_ALIGN_CENTER);
    Link(outer, *text, false);
    *text = nullptr;
}

// An edit row: the edit box from left, its unit's text after it.
void PropEditRow(Node* editor, uint32_t unit, int left, PropRowParts* parts) {
    Node* outer = WidgetCreate(nullptr, nullptr, CLASS_UIEB, nullptr);
    parts->Outer = parts->Control = outer;
    if (!outer)
        return;
    const int right = left + WidgetScaleX(editor, kEditWidth);
    SetEdge(outer, UIGD_LEFT, left);
    SetEdge(outer, UIGD_RIGHT, right);
    SetStyle(outer, AsProperties(editor)->StyleLabel);
    NodeSetInt(outer, UIEB_MODE, EDIT_MODE_WIDE_DIGITS);
    if (const WChar* unitText = UnitText(unit)) {
        Node* unitLabel = parts->UnitLabel = MakeText(editor, unitText);
        if (unitLabel) {
            SetEdge(unitLabel, UIGD_LEFT, right + WidgetScaleX(editor, kUnitGap));
            SetEdge(unitLabel, UIGD_RIGHTE, 0);
            SetEdge(unitLabel, UIGD_TOPC, 0);
        }
    }
}

// A text row: the value as text, with its unit, from left.
Node* PropValueLabel(Node* editor, Node* src, const ParamDesc& p, uint32_t unit, int left) {
    WChar value[kValueChars] = {};
    if (TypeCode(p.Type) == TYPE_STRING) {
        NodeGet(src, p.Id, value, sizeof(value));
    } else if (int number = 0; NodeGet(src, p.Id, &number, sizeof(number)) == 0) {
        // A number that cannot be had (a clock that cannot be measured) shows nothing.
        ParamToText(value, kValueChars, &number, sizeof(number), p.Type);
        if (const WChar* unitText = UnitText(unit))
            StrCatPrintf(value, kValueChars, u" %s", unitText);
    }
    value[kValueChars - 1] = 0;
    Node* unitLabel = MakeText(editor, value);
    if (unitLabel) {
        SetEdge(unitLabel, UIGD_LEFT, left);
        SetEdge(unitLabel, UIGD_RIGHTE, 0);
        SetEdge(unitLabel, UIGD_TOPC, 0);
    }
    return unitLabel;
}

// Any other row: the label in the label column (or after the check box), the control after it.
void PropLabelledRow(Node* editor, Node* row, Node* text, const ParamDesc& p, RowKind kind,
                     const PropTemplates& t, int labelColumn, PropRowParts* parts) {
    Node* src = AsProperties(editor)->Src;
    const uint32_t unit = Unit(p.Type);
    int left = labelColumn;
    if (unit == PROP_UNIT_CHECKBOX) {
        SetEdge(text, UIGD_LEFT, WidgetScaleX(editor, kCheckTextLeft));
        SetEdge(text, UIGD_RIGHTE, WidgetScaleX(editor, kCheckTextRight));
        left = WidgetScaleX(editor, kCheckLeft);
    } else {
        if (!NodeIsA(src, CLASS_EQUA))
            NodeSetInt(row, UIGD_MINWIDTH + 1, WidgetScaleY(editor, kRowMinHeight));
        SetEdge(text, UIGD_LEFT, WidgetScaleX(editor, kLabelLeft));
        NodeSetInt(text, UIGD_WIDTH, labelColumn);
        SetEdge(text, UIGD_TOPC, 0);
    }
    switch (kind) {
    case RowKind::Enum:
    case RowKind::Slider:
        parts->Outer = CopyTemplate(parts->From = kind == RowKind::Enum ? t.Enum : t.Slider);
        parts->Control = FindInTree(parts->Outer, kind == RowKind::Enum ? CLASS_UICO : CLASS_UISL);
        if (parts->Outer) {
            SetEdge(parts->Outer, UIGD_LEFT, left);
            SetEdge(parts->Outer, UIGD_RIGHTE, WidgetScaleX(editor, kControlRight));
        }
        break;
    case RowKind::CheckBox:
        parts->Outer = parts->Control = CopyTemplate(parts->From = t.CheckBox);
        if (parts->Outer)
            MoveNearEdge(parts->Outer, 0, left);
        break;
    case RowKind::Edit:
        PropEditRow(editor, unit, left, parts);
        break;
    case RowKind::Text:
        parts->UnitLabel = PropValueLabel(editor, src, p, unit, left);
        break;
    default:
        break;
    }
}

// Places the row's control, binds it to the parameter (a folder button to the editor's
// browse), compiles the copy and puts it into the row with its focus fill.
void PropBindRow(Node* editor, Node* row, const ParamDesc& p, RowKind kind,
                 const PropRowParts& parts) {
    PropertiesNode* e = AsProperties(editor);
    const uint32_t unit = Unit(p.Type);
    Node* outer = parts.Outer;
    Node* control = parts.Control;
    if (unit == PROP_UNIT_CHECKBOX && kind != RowKind::Button)
        MoveNearEdge(outer, 1, WidgetScaleY(editor, kCheckTop));
    else
        CentreVertically(outer);
    ParamRef action{e->Src, p.Id};
    if (kind == RowKind::Button && unit == PROP_UNIT_FOLDER && p.Id != PROP_ID_SELECTALL &&
        p.Id != PROP_ID_SELECTNONE) {
        action = ParamRef{editor, UIPR_BROWSE};
        e->BrowseId = p.Id;
    }
    NodeSet(control, UICO_ACTION, &action, sizeof(action));
    // Bound now, the copy compiles what its template could not.
    TemplateCompileCopy(outer, parts.From);
    NodeSetInt(control, UIGD_TABSTOP, 1);
    NodeSet(row, UIGD_ATTACHED, &control, sizeof(control));
    Link(row, outer, false);
    AddFocusFill(editor, row, control);
}

// One row of the grid for parameter p (row n).
void BuildRow(Node* editor, const ParamDesc& p, int n, const PropTemplates& t, int labelColumn) {
    Node* src = AsProperties(editor)->Src;
    Node* row = WidgetCreate(editor, nullptr, CLASS_UIGD, WidgetFirstChild(editor));
    if (!row)
        return;
    GridSetCell(editor, row, 0, n);
    const RowKind kind = KindOf(src, p, t);
    if (kind == RowKind::Spacer) {
        NodeSetInt(row, UIGD_HEIGHT, WidgetScaleY(editor, kSpacerHeight));
        return;
    }
    WChar label[kValueChars];
    ParamLabel(src, p.Id, label, kValueChars);
    Node* text = MakeText(editor, label);
    if (!text)
        return;
    PropRowParts parts;
    if (kind == RowKind::Button)
        PropButtonRow(t, &text, &parts);
    else
        PropLabelledRow(editor, row, text, p, kind, t, labelColumn, &parts);
    if (parts.Outer && !parts.Control) {
        // A template without the control it should hold shows nothing.
        NodeDelete(parts.Outer);
        parts.Outer = nullptr;
    }
    if (text)
        Link(row, text, false);
    if (parts.UnitLabel)
        Link(row, parts.UnitLabel, false);
    if (parts.Outer)
        PropBindRow(editor, row, p, kind, parts);
}

// The label column: the widest display name of the settings that are not check boxes with
// their text beside them, measured in Style_Label, plus the gap.
int LabelColumn(Node* editor, const std::vector<ParamDesc>& params) {
    Node* style = AsProperties(editor)->StyleLabel;
    int widest = 0;
    if (style)
        for (const ParamDesc& p : params) {
            if (Unit(p.Type) == PROP_UNIT_CHECKBOX)
                continue;
            WChar label[kValueChars];
            ParamLabel(AsProperties(editor)->Src, p.Id, label, kValueChars);
            StyleTextSize size{};
            if (StyleMeasureText(style, label, &size) == 0)
                widest = std::max(widest, int(size.Width));
        }
    return widest + WidgetScaleX(editor, kLabelGap);
}

std::vector<ParamDesc> SettingsParams(Node* src) {
    Array descs{};
    NodeListParams(src, &descs);
    std::vector<ParamDesc> out;
    for (size_t i = 0; i < ArrayCount<ParamDesc>(&descs); ++i) {
        const ParamDesc& d = ArrayBegin<ParamDesc>(&descs)[i];
        if (d.Type & PFLAG_SETTINGS)
            out.push_back(d);
    }
    ArrayFree(&descs);
    return out;
}

bool HasRows(Node* editor) { return ArraySize(&AsGrid(editor)->Cells) != 0; }

Node* EditorWindow(Node* editor) {
    Node* window = WidgetFindWindow(editor);
    return window && NodeIsA(window, CLASS_UIWB) ? window : nullptr;
}

int PrOnSrc(Node* editor) {
    if (WidgetIsDetached(editor))
        return 0;
    Node* window = EditorWindow(editor);
    if (window)
        WindowBeginUpdate(window);
    PropertiesClear(editor);
    PropertiesBuild(editor);
    if (window)
        WindowEndUpdate(window);
    return 0;
}

void PrSetDetached(Node* editor, int detached) {
    Node* window = EditorWindow(editor);
    if (window)
        WindowBeginUpdate(window);
    if (!detached)
        PropertiesBuild(editor);
    WidgetBaseSetDetached(editor, detached);
    if (detached)
        PropertiesClear(editor);
    if (window)
        WindowEndUpdate(window);
}

int PrCreate(Node* editor) {
    AsWidget(editor)->Flags |= WFLAG_HUNIFORM;
    return 0;
}

int PrReset(Node* editor) { return PropertiesReset(editor); }

void PrBrowseResult(Node* editor, const WChar* path, const Array*) {
    PropertiesNode* e = AsProperties(editor);
    if (e->Src && path && *path)
        NodeSet(e->Src, e->BrowseId, path, StrByteSize(path));
}

int PrBrowse(Node* editor) {
    PropertiesNode* e = AsProperties(editor);
    if (!e->Src)
        return 0;
    WChar value[kBrowseChars] = {};
    NodeGet(e->Src, e->BrowseId, value, sizeof(value));
    value[kBrowseChars - 1] = 0;
    return FileDialogOpen(editor, PrBrowseResult, value, 0, 0, 0);
}

// UIST.
int StOnPage(Node* page) {
    SettingsNode* s = AsSettingsPage(page);
    Node* src = s->Page ? ContextFindNode(NodeGetContext(page), s->Page) : nullptr;
    NodeSet(page, UIPR_SRC, &src, sizeof(src));
    // The pager names the page however it was chosen (its arrows, its pop-up, the Page menu).
    NodeNotify(page, UIST_PAGE);
    NodeNotify(page, UIST_PAGETITLE);
    return 0;
}

int StCreate(Node* page) {
    AsSettingsPage(page)->Page = CLASS_PLAY;
    return StOnPage(page);
}

int StTitleGet(Node* page, int, void* out, size_t size) {
    const FourCC cls = AsSettingsPage(page)->Page;
    const WChar* title = cls ? ClassIdGetString(cls, CLASS_STRING_NAME) : u"";
    if (!out || size < sizeof(WChar))
        return ERR_INVALIDDATA;
    StrCopy(static_cast<WChar*>(out), size / sizeof(WChar), title);
    return 0;
}

int StPagesGet(Node* page, int, void* out, size_t size) {
    if (!out || size < sizeof(ChoiceList))
        return ERR_INVALIDDATA;
    return SettingsGetPages(page, static_cast<ChoiceList*>(out));
}

}  // namespace

void PropertiesClear(Node* editor) {
    std::vector<Node*> rows;
    for (size_t i = 0; i < ArrayCount<GridCell>(&AsGrid(editor)->Cells); ++i)
        rows.push_back(ArrayBegin<GridCell>(&AsGrid(editor)->Cells)[i].Widget);
    ArrayClear(&AsGrid(editor)->Cells);
    for (Node* row : rows)
        NodeDelete(row);
}

void PropertiesBuild(Node* editor) {
    PropertiesNode* e = AsProperties(editor);
    if (!e->Src || HasRows(editor))
        return;
    const PropTemplates templates = FindTemplates(editor);
    GridScrollTo(editor, 0, 0);
    const std::vector<ParamDesc> params = SettingsParams(e->Src);
    const int labelColumn = LabelColumn(editor, params);
    for (size_t n = 0; n < params.size(); ++n)
        BuildRow(editor, params[n], int(n), templates, labelColumn);
    Node* first = nullptr;
    if (WidgetFindFocusInOrder(WidgetFirstChild(editor), &first, WFLAG_TABSTOP) && first)
        WidgetSetFocus(first);
}

int PropertiesReset(Node* editor) {
    Node* src = AsProperties(editor)->Src;
    if (!src)
        return 0;
    for (const ParamDesc& p : SettingsParams(src)) {
        if (TypeCode(p.Type) != TYPE_INT || (p.Type & PFLAG_READONLY))
            continue;
        // 0, or the end of a declared range that leaves 0 out.
        const int lowest = int(NodeGetMeta(src, p.Id, META_MIN));
        const int highest = int(NodeGetMeta(src, p.Id, META_MAX));
        int value = 0;
        if (lowest > 0)
            value = lowest;
        else if (highest < 0)
            value = highest;
        NodeSetInt(src, p.Id, value);
    }
    return 0;
}

int SettingsGetPages(Node* node, ChoiceList* list) {
    Context* ctx = NodeGetContext(node);
    ClassIdList classes;
    ClassListDerived(node, &classes.Ids, CLASS_NODE);
    list->ElementSize = sizeof(FourCC);
    std::vector<FourCC> seen;
    for (size_t i = 0; i < classes.Count(); ++i) {
        const FourCC id = classes.At(i);
        if (std::find(seen.begin(), seen.end(), id) != seen.end())
            continue;
        seen.push_back(id);
        Node* live = ContextFindNode(ctx, id);
        if (!live)
            continue;
        const uint8_t flags = NodeGetClassFlags(live);
        if (!(flags & CFLAG_SINGLETON) || !(flags & CFLAG_SETTINGSPAGE) || SettingsParams(live).empty())
            continue;
        const WChar* name = ClassIdGetString(id, CLASS_STRING_NAME);
        if (!ArrayAppend(&list->Names, name, StrByteSize(name), 0) ||
            !ArrayAppend(&list->Values, &id, sizeof(id), 0))
            return ERR_OUTOFMEMORY;
    }
    return 0;
}

const NodeMeta PropertiesClassTable[] = {
    NM_CLASS(CLASS_UIPR),
    NM_SIZE(sizeof(PropertiesNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"properties"),
    NM_CREATE(PrCreate),
    NM_SLOT(WidgetVtable, SetDetached, PrSetDetached),
    NM_PARAM(UIPR_BLOCK, TYPE_NODE | PFLAG_SAVE),
    NM_NAME(UIPR_BLOCK, u"Block"),
    NM_CLASSFILTER(UIPR_BLOCK, CLASS_UIGD),
    NM_STORE(UIPR_BLOCK, TYPE_NODE, PropertiesNode, Block),
    NM_PARAM(UIPR_SRC, TYPE_NODE | PFLAG_SAVE),
    NM_NAME(UIPR_SRC, u"Src"),
    NM_STORE(UIPR_SRC, TYPE_NODE, PropertiesNode, Src),
    NM_ONCHANGE(UIPR_SRC, PrOnSrc),
    NM_PARAM(UIPR_STYLE_LABEL, TYPE_NODE | PFLAG_SAVE),
    NM_NAME(UIPR_STYLE_LABEL, u"Style_Label"),
    NM_CLASSFILTER(UIPR_STYLE_LABEL, CLASS_UISY),
    NM_STORE(UIPR_STYLE_LABEL, TYPE_NODE, PropertiesNode, StyleLabel),
    NM_PARAM(UIPR_STYLE_FOCUS, TYPE_NODE | PFLAG_SAVE),
    NM_NAME(UIPR_STYLE_FOCUS, u"Style_Focus"),
    NM_CLASSFILTER(UIPR_STYLE_FOCUS, CLASS_UISY),
    NM_STORE(UIPR_STYLE_FOCUS, TYPE_NODE, PropertiesNode, StyleFocus),
    NM_PARAM(UIPR_RESET, TYPE_EVENT | PFLAG_COMMAND),
    NM_NAME(UIPR_RESET, u"Reset"),
    NM_ACTION(UIPR_RESET, PrReset),
    NM_PARAM(UIPR_BROWSE, TYPE_EVENT),
    NM_ACTION(UIPR_BROWSE, PrBrowse),
    NM_END(CLASS_UIGR),
};

const NodeMeta SettingsClassTable[] = {
    NM_CLASS(CLASS_UIST),
    NM_SIZE(sizeof(SettingsNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"settings"),
    NM_CREATE(StCreate),
    NM_PARAM(UIST_PAGE, TYPE_FOURCC | PFLAG_SAVE | PFLAG_NOTIFY | ParamUnit(UNIT_CHOICES)),
    NM_NAME(UIST_PAGE, u"Page"),
    NM_STORE(UIST_PAGE, TYPE_FOURCC, SettingsNode, Page),
    NM_ONCHANGE(UIST_PAGE, StOnPage),
    NM_GET(UIST_PAGE | PARAM_CHOICES, StPagesGet),
    NM_PARAM(UIST_PAGETITLE, TYPE_STRING | PFLAG_READONLY | PFLAG_NOTIFY),
    NM_NAME(UIST_PAGETITLE, u"PageTitle"),
    NM_GET(UIST_PAGETITLE, StTitleGet),
    NM_END(CLASS_UIPR),
};
