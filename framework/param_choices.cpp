// Choice lists of enumerated and class-valued parameters.
#include <cstring>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_params.h"
#include "runtime/errors.h"
#include "runtime/lang_text.h"

namespace {

// Builds the list of values a user can pick for a parameter, each paired with a display name. The
// handlers are asked with the companion id, strip its flag and read the parameter's own metadata.
// Values and Names grow in step, so the n-th name belongs to the n-th value. Choices come either
// from language texts or from the classes derived from a base class.
constexpr uint32_t TEXT_DISABLED = 0x8f;   // PLAT008F "Disabled"

void AppendName(ChoiceList* list, const WChar* name) {
    ArrayAppend(&list->Names, name, StrByteSize(name), 0);
}

// Metadata such as the type word is stored under the plain id, so the companion flag has to go
// first.
int ParamOf(int id) { return id & ~PARAM_CHOICES; }

}  // namespace

int NodeChoicesFromLang(Node* node, int id, void* out, size_t size) {
    if (size < sizeof(ChoiceList))
        return ERR_INVALIDDATA;
    auto* list = static_cast<ChoiceList*>(out);
    int param = ParamOf(id);
    FourCC textClass = FourCC(NodeGetMeta(node, param, META_ENUMCLASS));
    uint32_t typeWord = uint32_t(NodeGetMeta(node, param, META_PARAM));
    size_t elementSize = typeWord ? NodeParamSize(node, param, typeWord) : sizeof(int);
    auto table = reinterpret_cast<const uint8_t*>(NodeGetMeta(node, param, META_ENUMVALUES));
    // The metadata gives the table's size in bytes: 12 bytes of 4-byte elements make 3 entries. An
    // element size of 0 counts as no table, which also avoids the division.
    size_t tableCount = elementSize ? size_t(NodeGetMeta(node, param, META_ENUMSIZE)) / elementSize : 0;
    // Without a table the text ids themselves become the values, so the element size must be that
    // of an int.
    if (!table || !tableCount) {
        table = nullptr;
        elementSize = sizeof(int);
    }
    list->ElementSize = int(elementSize);
    for (int n = 0;; ++n) {
        int textId = LangEnumId(textClass, n);
        if (textId < 0)
            break;
        if (table) {
            // Texts beyond the end of the table repeat its last value: with 3 values and 5 texts,
            // the last two texts get entry 2 again.
            size_t index = size_t(n) < tableCount ? size_t(n) : tableCount - 1;
            ArrayAppend(&list->Values, table + index * elementSize, elementSize, 0);
        } else {
            ArrayAppend(&list->Values, &textId, sizeof(textId), 0);
        }
        AppendName(list, LangGetText(textClass, textId));
    }
    return 0;
}

int NodeChoicesFromClasses(Node* node, int id, void* out, size_t size) {
    if (size < sizeof(ChoiceList))
        return ERR_INVALIDDATA;
    auto* list = static_cast<ChoiceList*>(out);
    Context* ctx = NodeGetContext(node);
    FourCC base = FourCC(NodeGetMeta(node, ParamOf(id), META_CLASSFILTER));
    Array ids{};
    ClassListDerived(node, &ids, base);
    list->ElementSize = sizeof(FourCC);
    for (size_t i = 0; i < ArrayCount<FourCC>(&ids); ++i) {
        FourCC classId = ArrayBegin<FourCC>(&ids)[i];
        ArrayAppend(&list->Values, &classId, sizeof(classId), 0);
        AppendName(list, ClassGetString(ClassFind(ctx, classId), CLASS_STRING_NAME));
    }
    ArrayFree(&ids);
    return 0;
}

int NodeChoicesFromClassesOrNone(Node* node, int id, void* out, size_t size) {
    int result = NodeChoicesFromClasses(node, id, out, size);
    if (result)
        return result;
    auto* list = static_cast<ChoiceList*>(out);
    FourCC none = 0;
    // The extra choice comes last, with class id 0 as its value; value and name are both appended
    // to keep the two arrays in step.
    ArrayAppend(&list->Values, &none, sizeof(none), 0);
    AppendName(list, LangGetText(CLASS_PLAT, TEXT_DISABLED));
    return 0;
}
