// UIPR, the property editor: a grid with one row per settings parameter of its source node,
// each row a label and a control chosen by the parameter's type and text unit from the skin's
// templates "PropCheckBox", "PropSlider", "PropEnum" and "PropButton" (a missing template
// leaves its rows with the label alone). UIST, the settings page: a property editor whose
// source is the live singleton of the class in Page.
#pragma once

#include <cstdint>

#include "nuvoui/grid.h"

inline constexpr FourCC CLASS_UIPR = FCC("UIPR");
inline constexpr FourCC CLASS_UIST = FCC("UIST");

enum : int {
    UIPR_BLOCK = 0x200,
    UIPR_SRC = 0x201,
    UIPR_STYLE_LABEL = 0x202,
    UIPR_STYLE_FOCUS = 0x203,
    UIPR_RESET = 0x204,
    UIPR_BROWSE = 0x207,   // event: the folder dialog for the parameter BrowseId
    UIST_PAGE = 0x300,
    UIST_PAGETITLE = 0x301,
};

// Language texts of UIPR: the labels of the ids 14 and 15.
inline constexpr int UIPR_TEXT_SELECTALL = 0x205;
inline constexpr int UIPR_TEXT_SELECTNONE = 0x206;
// Language texts of PLAT: the unit labels after an edit box or a value.
inline constexpr int PLAT_TEXT_KB = 0x92;
inline constexpr int PLAT_TEXT_MHZ = 0x93;
inline constexpr int PLAT_TEXT_SEC = 0x94;
inline constexpr int PLAT_TEXT_PERCENT = 0x95;

// Parameter ids with rows of their own kind.
enum : int {
    PROP_ID_SPACER = 12,
    PROP_ID_SELECTALL = 14,
    PROP_ID_SELECTNONE = 15,
};

// Text units (bits 24-28 of the type word) that choose a row's control.
enum : uint32_t {
    PROP_UNIT_PERCENT = 2,
    PROP_UNIT_KILOBYTES = 3,
    PROP_UNIT_SECONDS = 4,
    PROP_UNIT_MEGAHERTZ = 5,
    PROP_UNIT_CHECKBOX = 6,   // a check box with the text beside it
    PROP_UNIT_CHOICES = 7,
    PROP_UNIT_FOLDER = 15,
    PROP_UNIT_NUMBER = 16,
};

struct PropertiesNode {
    GridNode Grid;
    Node* Block;
    Node* Src;
    Node* StyleLabel;
    Node* StyleFocus;
    int32_t BrowseId;   // the parameter whose folder event 0x207 edits
};

struct SettingsNode {
    PropertiesNode Props;
    FourCC Page;
};

extern const NodeMeta PropertiesClassTable[];   // UIPR
extern const NodeMeta SettingsClassTable[];     // UIST

inline PropertiesNode* AsProperties(Node* node) { return reinterpret_cast<PropertiesNode*>(node); }

// Builds the rows of Src (only when the editor has none and Src is set).
void PropertiesBuild(Node* editor);
// Deletes every row.
void PropertiesClear(Node* editor);
// Writes 0 to every editable int setting of Src, raised to its minimum or lowered to its
// maximum where the parameter declares one that excludes 0.
int PropertiesReset(Node* editor);
// The settings pages: the live singletons with CFLAG_SETTINGSPAGE and a settings parameter,
// highest priority first, as {4, display names, FourCCs}. 0 or ERR_OUTOFMEMORY.
int SettingsGetPages(Node* node, ChoiceList* list);
