// Error reports shown to the user.
#include "framework/error_report.h"

#include <atomic>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/message_show.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"

namespace {

constexpr size_t kMessageCapacity = 1024;

// Live ErrorSilenceScopes of this thread.
thread_local int tSilenceDepth = 0;
// Reports made on this thread.
thread_local unsigned tReportsMade = 0;
// Reports shown by every thread.
std::atomic<unsigned> gReportsShown{0};

// Copies the language text out under the table's lock, so that a language reload on another
// thread cannot free it while the message is made. 0 and dst empty when there is none.
int CopyLanguageText(FourCC classId, int number, WChar* dst, size_t capacity) {
    if (TextTable* texts = LangGetTable())
        return TextTableCopy(texts, classId, number, dst, capacity);
    dst[0] = 0;
    return 0;
}

}  // namespace

ErrorSilenceScope::ErrorSilenceScope() { ++tSilenceDepth; }

ErrorSilenceScope::~ErrorSilenceScope() { --tSilenceDepth; }

unsigned ErrorReportsMade() { return tReportsMade; }

unsigned ErrorReportsShown() { return gReportsShown.load(); }

void ErrorReportTagged(Node* node, FourCC classId, int number, const FmtArg* args, size_t count) {
    ++tReportsMade;
    Context* ctx = node ? NodeGetContext(node) : ContextGetGlobal();
    if ((ctx && ctx->ErrorSilence) || tSilenceDepth > 0)
        return;
    gReportsShown.fetch_add(1);

    WChar message[kMessageCapacity];
    message[0] = 0;
    const FourCC nodeClass = node ? NodeGetClassId(node) : 0;
    if (nodeClass) {
        StrCopy(message, kMessageCapacity, NodeGetClassString(node, CLASS_STRING_NAME));
        StrConcat(message, kMessageCapacity, u": ");
    }
    size_t used = StrLen(message);
    WChar text[kMessageCapacity];
    if (CopyLanguageText(classId, number, text, kMessageCapacity)) {
        StrFormatChecked(message + used, kMessageCapacity - used, text, args, count);
    } else {
        // The number in its 16-bit form, as language keys write it.
        FourCCToStr(message + used, kMessageCapacity - used, classId);
        used = StrLen(message);
        StrPrintf(message + used, kMessageCapacity - used, u"%04X", unsigned(number) & 0xFFFF);
    }

    if (ctx && ctx->ErrorHandler) {
        ctx->ErrorHandler(ctx->ErrorHandlerData, nodeClass, message);
        return;
    }
    WChar caption[64];
    CopyLanguageText(CLASS_PLAT, PLAT_TEXT_ERROR, caption, sizeof caption / sizeof caption[0]);
    MessageShow(caption, u"%s", message);
}
