// UITE, UIIN and UIPT: templates, their instances and parts, and the expansion of an instance
// on its first attach.
#include "nuvoui/template.h"

#include <vector>

#include "framework/expr.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "framework/node_path.h"
#include "framework/param_text.h"
#include "runtime/array.h"

namespace {

int TemplateInstanceCreate(Node* node) {
    AsWidget(node)->Flags |= WFLAG_SKIP;
    return 0;
}

void TemplateInstanceSetDetached(Node* instance, int detached) {
    if (!detached)
        InstanceExpand(instance);
    WidgetBaseSetDetached(instance, detached);
}

struct TemplateRawText {
    int Id;
    std::vector<WChar> Text;
};

// The instance's arguments travel with its copies: copying a node takes its parameters and
// raw texts only, and an instance inside a template keeps its arguments as alias texts.
void TemplateCopyArgs(Node* from, Node* to) {
    std::vector<const WChar*> texts;
    for (NodeData* entry = from->Data; entry; entry = entry->Next)
        if (int(entry->Key & 0xff) == TYPE_NODETEXT && (entry->Key >> 8) == 0)
            texts.push_back(reinterpret_cast<const WChar*>(NodeDataValue(entry)));
    // The list holds the newest entry first: added oldest first, the copy keeps the order.
    for (size_t i = texts.size(); i-- > 0;)
        NodeDataAdd(to, 0, TYPE_NODETEXT, texts[i]);
}

// Walks a template subtree and its copy side by side (a copy keeps the children's order).
void TemplateCopyInstanceArgs(Node* original, Node* copy) {
    if (NodeIsA(original, CLASS_UIIN) && NodeIsA(copy, CLASS_UIIN))
        TemplateCopyArgs(original, copy);
    Node* c = WidgetFirstChild(copy);
    for (Node* o = WidgetFirstChild(original); o && c; o = WidgetNext(o), c = WidgetNext(c))
        TemplateCopyInstanceArgs(o, c);
}

// Compiles the raw texts of the node and its subtree. With keepUnresolved a text that does
// not compile stays raw (a path to a widget outside the copies resolves only once they are
// linked in); otherwise every text goes, and the bindings made on an attached node start.
void TemplateCompileTree(Node* node, ParamTextContext* names, Node* instance, Node* templ,
                         const int32_t scale[2], bool keepUnresolved) {
    std::vector<TemplateRawText> raw;
    for (NodeData* entry = node->Data; entry; entry = entry->Next) {
        if (int(entry->Key & 0xff) != TYPE_RAWTEXT)
            continue;
        const int id = int(entry->Key >> 8);
        ParamDesc desc;
        if (!NodeParamInfo(node, id, &desc))
            continue;
        const auto* text = reinterpret_cast<const WChar*>(NodeDataValue(entry));
        raw.push_back({id, std::vector<WChar>(text, text + StrLen(text) + 1)});
    }
    for (const TemplateRawText& entry : raw) {
        ParamDesc desc;
        NodeParamInfo(node, entry.Id, &desc);
        ParamTextContext context = *names;
        context.Current = node;
        context.ScaleX = scale[0];
        context.ScaleY = scale[1];
        context.RequiredClass = 0;
        context.AliasA = instance;
        context.AliasB = templ;
        ParamTextContextSetParam(&context, node, desc.Id, desc.Type);
        if (ExprCompile(node, &desc, &context, entry.Text.data(), nullptr) != 0 && keepUnresolved)
            continue;
        NodeDataRemove(node, entry.Id, TYPE_RAWTEXT);
    }
    if (!keepUnresolved && !raw.empty() && !WidgetIsDetached(node))
        BindingsEnable(node);
    for (Node* c = WidgetFirstChild(node); c; c = WidgetNext(c))
        TemplateCompileTree(c, names, instance, templ, scale, keepUnresolved);
}

}  // namespace

const NodeMeta TemplateClassTable[] = {
    NM_CLASS(CLASS_UITE),
    NM_SIZE(sizeof(TemplateNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(0, u"template"),
    NM_PARAM(UITE_SCALE, TYPE_INT64 | PFLAG_PRIVATE),
    NM_STORE(UITE_SCALE, TYPE_INT64, TemplateNode, Scale),
    NM_END_NEXT(CLASS_UIGD),

    NM_CLASS(CLASS_UIIN),
    NM_SIZE(sizeof(InstanceNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(0, u"UI_instance"),
    NM_CREATE(TemplateInstanceCreate),
    NM_SLOT(WidgetVtable, SetDetached, TemplateInstanceSetDetached),
    NM_PARAM(UIIN_TEMPLATE, TYPE_NODE),
    NM_NAME(UIIN_TEMPLATE, u"Template"),
    NM_CLASSFILTER(UIIN_TEMPLATE, CLASS_UITE),
    NM_STORE(UIIN_TEMPLATE, TYPE_NODE, InstanceNode, Template),
    NM_END_NEXT(CLASS_UIGD),

    NM_CLASS(CLASS_UIPT),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(0, u"part"),
    NM_CREATE(TemplateInstanceCreate),
    NM_END(CLASS_UIGD),
};

void InstanceExpand(Node* instance) {
    InstanceNode* in = reinterpret_cast<InstanceNode*>(instance);
    Node* templ = in->Template;
    Node* parent = WidgetParent(instance);
    if (!templ || !parent || in->Expanded || !NodeIsA(templ, CLASS_UITE))
        return;
    in->Expanded = 1;
    // A template that holds an instance of itself would copy itself again at every attach
    // without end: an instance inside a copy of its own template stays empty.
    for (Node* at = instance; at; at = WidgetParent(at)) {
        Node* generator = nullptr;
        if (at == templ ||
            (NodeGet(at, UIGD_GENERATOR, &generator, sizeof(generator)) == 0 && generator == templ))
            return;
    }
    // The copies are made apart, completed (generator, arguments, parts) and only then
    // linked in at the instance's place: linking into an attached parent attaches them, which
    // runs their bindings and expands the instances among them.
    Array copies{};
    if (!WidgetCloneTree(templ, nullptr, nullptr, &copies)) {
        ArrayFree(&copies);
        return;   // an empty template, or no memory for the copies
    }
    std::vector<Node*> tops(ArrayBegin<Node*>(&copies), ArrayBegin<Node*>(&copies) + ArrayCount<Node*>(&copies));
    ArrayFree(&copies);
    Node* original = WidgetFirstChild(templ);
    for (Node* copy : tops) {
        if (original) {
            TemplateCopyInstanceArgs(original, copy);
            original = WidgetNext(original);
        }
    }

    const int32_t* scale = reinterpret_cast<TemplateNode*>(templ)->Scale;
    ParamTextContext names{};
    ParamTextContextIndexNodes(&names, NodeGetContext(instance));
    for (Node* copy : tops) {
        NodeSet(copy, UIGD_GENERATOR, &templ, sizeof(templ));
        TemplateCompileTree(copy, &names, instance, templ, scale, true);
    }

    for (Node* part = WidgetFirstChild(instance); part;) {
        Node* next = WidgetNext(part);
        WChar name[NODE_PATH_ELEMENT_CAPACITY] = {};
        if (NodeIsA(part, CLASS_UIPT) && NodeGet(part, UIGD_NAME, name, sizeof(name)) == 0 && name[0]) {
            for (Node* copy : tops) {
                if (Node* target = PartFind(copy, name)) {
                    PartMoveContent(WidgetFirstChild(part), target, part);
                    break;
                }
            }
        }
        part = next;
    }

    Node* before = WidgetNext(instance);
    for (Node* copy : tops)
        TreeSetParent(copy, parent, before);
    // What named widgets around the instance (a list beside a scroll bar) resolves now.
    for (Node* copy : tops)
        TemplateCompileTree(copy, &names, instance, templ, scale, false);
    ParamTextContextFree(&names);
}

void InstanceCompileArgs(Node* node, Node* instance, Node* templ, const int32_t scale[2]) {
    ParamTextContext names{};
    ParamTextContextIndexNodes(&names, NodeGetContext(node));
    TemplateCompileTree(node, &names, instance, templ, scale, false);
    ParamTextContextFree(&names);
}

void TemplateCompileCopy(Node* copy, Node* templ) {
    if (copy && templ)
        InstanceCompileArgs(copy, nullptr, templ, reinterpret_cast<TemplateNode*>(templ)->Scale);
}

Node* PartFind(Node* node, const WChar* name) {
    if (NodeIsA(node, CLASS_UIPT)) {
        WChar own[NODE_PATH_ELEMENT_CAPACITY] = {};
        if (NodeGet(node, UIGD_NAME, own, sizeof(own)) == 0 && StrCompareNoCaseAscii(own, name) == 0)
            return node;
    }
    for (Node* c = WidgetFirstChild(node); c; c = WidgetNext(c))
        if (Node* found = PartFind(c, name))
            return found;
    return nullptr;
}

void PartMoveContent(Node* child, Node* target, Node* source) {
    // From the last child to the first, each landing before the one moved before it.
    std::vector<Node*> children;
    for (Node* c = child; c; c = WidgetNext(c))
        children.push_back(c);
    Node* before = target;
    Node* parent = WidgetParent(target);
    for (size_t i = children.size(); i-- > 0;) {
        Node* moved = children[i];
        NodeSet(moved, UIGD_GENERATOR, &source, sizeof(source));
        TreeSetParent(moved, parent, before);
        before = moved;
    }
}
