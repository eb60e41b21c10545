// `COLO`, the saved colour adjustments with their profiles and presets, and the parameters
// that read, set and notify them.
#include "video_out/color_profile.h"

#include <cstddef>
#include <cstring>

#include "engine/player_ids.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_notify.h"
#include "runtime/errors.h"

namespace {

constexpr int COLOR_PRIORITY = 9575;

// Saved settings that notify; the offsets, mostly 0, are left out of the file when 0.
constexpr uint32_t kColorLevel = TYPE_INT | PFLAG_SAVE | PFLAG_SETTINGS | PFLAG_NOTIFY;
constexpr uint32_t kColorOffset = kColorLevel | PFLAG_OMITZERO;

// "Mobile", "Color Boost", "Native".
constexpr int8_t kColorPresets[][COLOR_PROFILE_BYTES] = {
    {14, 0, 14, 0, 0, 0, 0, 0},
    {40, 22, 32, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0},
};

ColorNode* AsColor(Node* node) { return reinterpret_cast<ColorNode*>(node); }

// The field of an adjustment id and the Caps bit that makes it available; null for others.
int* ColorField(Node* node, int id, int* capsBit)
{
    ColorNode* c = AsColor(node);
    switch (id) {
    case COLO_BRIGHTNESS:
        *capsBit = COLOR_CAN_BRI;
        return &c->Bri;
    case COLO_CONTRAST:
        *capsBit = COLOR_CAN_CON;
        return &c->Con;
    case COLO_SATURATION:
        *capsBit = COLOR_CAN_SAT;
        return &c->Sat;
    case COLO_RED:
        *capsBit = COLOR_CAN_OFFSETS;
        return &c->R;
    case COLO_GREEN:
        *capsBit = COLOR_CAN_OFFSETS;
        return &c->G;
    case COLO_BLUE:
        *capsBit = COLOR_CAN_OFFSETS;
        return &c->B;
    default:
        return nullptr;
    }
}

}  // namespace

int ColorCreate(Node* node)
{
    ColorNode* c = AsColor(node);
    c->Bri = kColorPresets[0][0];
    c->Con = kColorPresets[0][1];
    c->Sat = kColorPresets[0][2];
    c->R = c->G = c->B = 0;
    c->Base.ProfileSize = COLOR_PROFILE_BYTES;
    return ArrayAppend(&c->Base.Profiles, kColorPresets, sizeof(kColorPresets), 64)
               ? 0
               : ERR_OUTOFMEMORY;
}

int ColorProfileGet(Node* node, int, void* out, size_t size)
{
    if (size != COLOR_PROFILE_BYTES || !out)
        return ERR_INVALIDDATA;
    const ColorNode* c = AsColor(node);
    const int8_t record[COLOR_PROFILE_BYTES] = {int8_t(c->Bri), int8_t(c->Con), int8_t(c->Sat), 0,
                                                int8_t(c->R),   int8_t(c->G),   int8_t(c->B),   0};
    memcpy(out, record, sizeof(record));
    return 0;
}

int ColorProfileSet(Node* node, int, const void* value, size_t size)
{
    if (size != COLOR_PROFILE_BYTES || !value)
        return ERR_INVALIDDATA;
    int8_t record[COLOR_PROFILE_BYTES];
    memcpy(record, value, sizeof(record));
    // Through the node's own Set, so that each changed value notifies.
    constexpr struct {
        int Id;
        int Byte;
    } kOrder[] = {{COLO_BRIGHTNESS, 0}, {COLO_CONTRAST, 1}, {COLO_SATURATION, 2},
                  {COLO_RED, 4},   {COLO_GREEN, 5},   {COLO_BLUE, 6}};
    for (const auto& field : kOrder) {
        const int v = record[field.Byte];
        NodeSet(node, field.Id, &v, sizeof(v));
    }
    return 0;
}

int ColorGet(Node* node, int id, void* out, size_t size)
{
    const int result = NodeGetSuper(node, CLASS_COLO)->Get(node, id, out, size);
    int capsBit = 0;
    const int* field = ColorField(node, id, &capsBit);
    if (!field)
        return result;
    if (size != sizeof(int) || !out)
        return ERR_INVALIDDATA;
    memcpy(out, field, sizeof(int));
    return (AsColor(node)->Caps & capsBit) ? 0 : ERR_NOTSUPPORTED;
}

int ColorSet(Node* node, int id, const void* value, size_t size)
{
    const int result = NodeGetSuper(node, CLASS_COLO)->Set(node, id, value, size);
    int capsBit = 0;
    int* field = ColorField(node, id, &capsBit);
    if (!field)
        return result;  // Caps among them: stored by the table, without notice
    if (!value || size != sizeof(int))
        return ERR_INVALIDDATA;
    int v;
    memcpy(&v, value, sizeof(v));
    if (v == *field)
        return 0;
    *field = v;
    return ColorNotify(node, id);
}

int ColorNotify(Node* node, int id)
{
    Node* player = NodeGetContext(node)->Player;
    if (!player)
        return 0;
    NodeNotify(node, id);
    return NodeSet(player, PLAY_VIDEO_REAPPLY, nullptr, 0);
}

// The adjustments have no storage of their own in the table: ColorGet and ColorSet serve
// them, so that a change is seen before it is stored.
#define COLOR_SETTING(id, name, type, low, high) \
    NM_NAME(id, name), NM_PARAM(id, type), NM_MIN(id, low), NM_MAX(id, high)

const NodeMeta ColorClassTable[] = {
    NM_CLASS(CLASS_COLO),
    NM_SIZE(sizeof(ColorNode)),
    NM_FLAGS(CFLAG_SINGLETON | CFLAG_SAVE),
    NM_PRIORITY(COLOR_PRIORITY),
    NM_STRING(CLASS_STRING_SECTION, u"Color"),
    NM_CREATE(ColorCreate),
    NM_SLOT(NodeVtable, Get, ColorGet),
    NM_SLOT(NodeVtable, Set, ColorSet),
    NM_PARAM(PROFILE_SETTINGS, TYPE_BINARY),
    NM_MAXSIZE(PROFILE_SETTINGS, COLOR_PROFILE_BYTES),
    NM_GET(PROFILE_SETTINGS, ColorProfileGet),
    NM_SET(PROFILE_SETTINGS, ColorProfileSet),
    COLOR_SETTING(COLO_BRIGHTNESS, u"Bri", kColorLevel, -128, 127),
    COLOR_SETTING(COLO_CONTRAST, u"Con", kColorLevel, -128, 127),
    COLOR_SETTING(COLO_SATURATION, u"Sat", kColorLevel, -128, 127),
    COLOR_SETTING(COLO_RED, u"R", kColorOffset, -64, 63),
    COLOR_SETTING(COLO_GREEN, u"G", kColorOffset, -64, 63),
    COLOR_SETTING(COLO_BLUE, u"B", kColorOffset, -64, 63),
    NM_NAME(COLO_CAPS, u"Caps"),
    NM_PARAM(COLO_CAPS, TYPE_INT),
    NM_STORE(COLO_CAPS, TYPE_INT, ColorNode, Caps),
    NM_END(CLASS_PRF),
};
