#include "runtime/lang_text.h"

#include "framework/context.h"
#include "runtime/text_table.h"

const WChar* LangGetText(FourCC classId, int number)
{
    Context* ctx = ContextGetGlobal();
    return ctx && ctx->Texts ? TextTableGet(ctx->Texts, classId, number, nullptr) : u"";
}

int LangEnumId(FourCC classId, int n)
{
    Context* ctx = ContextGetGlobal();
    return ctx && ctx->Texts ? TextTableEnumId(ctx->Texts, classId, n) : -1;
}
