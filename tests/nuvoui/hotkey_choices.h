// The choices a hot key offers for its command, read back as texts.
#pragma once

#include <string>
#include <vector>

#include "framework/node.h"
#include "nuvoui/hotkey.h"

// The values and names of the hot key's command choices (UIHK_CMD | PARAM_CHOICES), in order;
// the read's code, 0 when they were read.
inline int HotKeyCommandChoices(Node* hotkey, std::vector<std::u16string>* values,
                                std::vector<std::u16string>* names) {
    ChoiceList list{};
    if (const int r = NodeGet(hotkey, UIHK_CMD | PARAM_CHOICES, &list, sizeof(list)))
        return r;
    for (size_t at = 0; at + HOTKEY_CHOICE_BYTES <= ArraySize(&list.Values); at += HOTKEY_CHOICE_BYTES)
        values->emplace_back(reinterpret_cast<const WChar*>(ArrayBegin<uint8_t>(&list.Values) + at));
    for (const WChar* n = ArrayBegin<WChar>(&list.Names); n < ArrayEnd<WChar>(&list.Names); n += StrLen(n) + 1)
        names->emplace_back(n);
    ArrayFree(&list.Names);
    ArrayFree(&list.Values);
    return 0;
}
