// The context's charsets and the conversion shortcuts over them.
#include "framework/context_charsets.h"

#include "framework/context.h"
#include "runtime/charset.h"

// Fills the context's table of charset words, one for each direction of three encodings, and the
// conversions below fetch their word from it through the node they are given. ContextInitCharsets
// must run before them, since none checks that its word was set.
void ContextInitCharsets(Context* ctx)
{
    uint32_t* words = ctx->Charsets;
    // The null name takes the wide text's side: first in words that write from it, second in words
    // that read into it.
    words[CHARSET_TO_UTF8] = CharsetParse(nullptr, u"UTF-8");
    words[CHARSET_FROM_UTF8] = CharsetParse(u"UTF-8", nullptr);
    // The empty name stands for the system code page.
    words[CHARSET_TO_LOCAL] = CharsetParse(nullptr, u"");
    words[CHARSET_FROM_LOCAL] = CharsetParse(u"", nullptr);
    words[CHARSET_TO_UTF16] = CharsetParse(nullptr, u"UTF-16");
    words[CHARSET_FROM_UTF16] = CharsetParse(u"UTF-16", nullptr);
}

void StrWideToUtf8(Node* node, char* out, size_t capacity, const WChar* text)
{
    CharsetFromWide(NodeGetContext(node)->Charsets[CHARSET_TO_UTF8], out, capacity, text);
}

void StrUtf8ToWide(Node* node, WChar* out, size_t capacity, const char* bytes)
{
    CharsetToWide(NodeGetContext(node)->Charsets[CHARSET_FROM_UTF8], out, capacity, bytes);
}

void StrWideToLocal(Node* node, char* out, size_t capacity, const WChar* text)
{
    CharsetFromWide(NodeGetContext(node)->Charsets[CHARSET_TO_LOCAL], out, capacity, text);
}

void StrLocalToWide(Node* node, WChar* out, size_t capacity, const char* bytes)
{
    CharsetToWide(NodeGetContext(node)->Charsets[CHARSET_FROM_LOCAL], out, capacity, bytes);
}

void StrUtf16ToWide(Node* node, WChar* out, size_t capacity, const WChar* bytes)
{
    // Source and result are both WChar here, hence CharsetCopyWide rather than the byte-reading
    // CharsetToWide.
    CharsetCopyWide(NodeGetContext(node)->Charsets[CHARSET_FROM_UTF16], out, capacity, bytes);
}
