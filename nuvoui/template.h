// Templates, instances and parts: the skin's reusable subtrees.
//
// A template (UITE) holds a subtree whose attribute texts may name arguments as "%name"; an
// instance (UIIN) names its template and carries its arguments. On its first attach the
// instance expands: the template's children are copied in its place and their raw texts are
// compiled with the instance's arguments (else the template's defaults). Parts (UIPT) are
// named slots: the instance's part of a name hands its children to the copy's part of the
// same name. Instances and parts are created skipped and never show themselves.
#pragma once

#include <cstdint>

#include "nuvoui/widget.h"

inline constexpr FourCC CLASS_UITE = FCC("UITE");
inline constexpr FourCC CLASS_UIIN = FCC("UIIN");
inline constexpr FourCC CLASS_UIPT = FCC("UIPT");

enum : int {
    UITE_SCALE = 0x200,      // two int32 16.16 factors: the skin's scale the template was read at
    UIIN_TEMPLATE = 0x200,   // the template node
};

struct TemplateNode {
    WidgetNode Widget;
    int32_t Scale[2];
};

struct InstanceNode {
    WidgetNode Widget;
    Node* Template;
    int Expanded;
};

extern const NodeMeta TemplateClassTable[];   // UITE, UIIN, UIPT

// Copies the template in the instance's place once (attaching, with a template and a parent).
void InstanceExpand(Node* instance);
// Compiles the node's raw texts whose parameters it has, then its children's, with the
// instance's and the template's arguments as the two alias lists.
void InstanceCompileArgs(Node* node, Node* instance, Node* templ, const int32_t scale[2]);
// Compiles what a standalone copy of the template (`WidgetCloneTree`) could not compile in it,
// with the template's arguments at its scale: values typed only once the copy's control is bound
// (a pop-up listing the choices of its box's value). Nothing without a copy or a template.
void TemplateCompileCopy(Node* copy, Node* templ);
// The node itself when it is a part of that name (ASCII case ignored), else the first such
// part depth-first among its children; null when none.
Node* PartFind(Node* node, const WChar* name);
// Moves the source part's children to the target part's place, order kept.
void PartMoveContent(Node* child, Node* target, Node* source);
