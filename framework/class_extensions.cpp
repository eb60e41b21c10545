// The extension lists of classes, for the file-association page.
#include "framework/class_extensions.h"

#include "framework/class_registry.h"

int ClassHasNewExtensions(const FourCC* first, const FourCC* last) {
    const WChar* list = ClassIdGetString(*last, CLASS_STRING_EXTENSIONS);
    if (!list[0])
        return 0;
    for (const FourCC* id = first; id < last; ++id)
        if (StrCompareNoCase(ClassIdGetString(*id, CLASS_STRING_EXTENSIONS), list) == 0)
            return 0;
    return 1;
}
