// The speech and ADPCM codec nodes fed a fuzzed input format (channels, block align, bits per
// sample, rates, extra data) and fuzzed packets, with flushes and the end of data: the first
// byte picks the class. Every output stays within the node's buffers (ASan) and every run ends.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/speech/adpcm_codec.h"
#include "audio/speech/g711_codec.h"
#if NUVO_HAVE_AMR
#include "audio/speech/amr_codec.h"
#endif
#if NUVO_HAVE_GSM
#include "audio/speech/gsm_codec.h"
#endif
#if NUVO_HAVE_SPEEX
#include "audio/speech/speex_codec.h"
#endif
#include "framework/class_registry.h"
#include "framework/context.h"
#include "tests/engine/flow_test_support.h"
#include "tests/sources/reader_dump.h"

namespace {

const FourCC kSpeechFuzzClasses[] = {
    CLASS_ADMS, CLASS_ADIM, CLASS_ADIQ, CLASS_G726, CLASS_ALAW, CLASS_ULAW,
#if NUVO_HAVE_GSM
    CLASS_GSMC, CLASS_GSMS,
#endif
#if NUVO_HAVE_SPEEX
    CLASS_SPEX,
#endif
#if NUVO_HAVE_AMR
    CLASS_AMRN, CLASS_AMRW,
#endif
};
constexpr size_t kSpeechFuzzClassCount = sizeof(kSpeechFuzzClasses) / sizeof(kSpeechFuzzClasses[0]);
constexpr size_t kSpeechFuzzFormatBytes = 10;

void SpeechFuzzContext() {
    static const bool ready = [] {
        Node* root = ContextNode(DumpContext());
        const NodeMeta* const tables[] = {
            FlowClassTable, CodecClassTable, FlowTestClassTable, AdpcmClassTable, G711ClassTable,
#if NUVO_HAVE_GSM
            GsmClassTable,
#endif
#if NUVO_HAVE_SPEEX
            SpeexClassTable,
#endif
#if NUVO_HAVE_AMR
            AmrNarrowbandClassTable, AmrWidebandClassTable,
#endif
        };
        for (const NodeMeta* table : tables)
            ClassRegisterTable(root, table);
        return true;
    }();
    (void)ready;
}

// The format the bytes describe; the extra data follows them.
PacketFormat SpeechFuzzFormat(const uint8_t* p, const std::vector<uint8_t>& extra) {
    PacketFormat f{};
    f.Type = PACKET_AUDIO;
    f.Audio.Channels = p[0] % 4;
    f.Audio.BlockAlign = int16_t(p[1] | p[2] << 8);
    f.Audio.Bits = p[3] % 8;
    f.Audio.SampleRate = (p[4] | p[5] << 8) * (p[6] % 4 + 1);
    f.ByteRate = p[7] | p[8] << 8;
    if (!extra.empty() && PacketFormatSetExtra(&f, int(extra.size())))
        memcpy(f.Extra, extra.data(), extra.size());
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SpeechFuzzContext();
    if (size < 1 + kSpeechFuzzFormatBytes)
        return 0;
    const FourCC cls = kSpeechFuzzClasses[data[0] % kSpeechFuzzClassCount];
    const uint8_t* format = data + 1;
    size_t at = 1 + kSpeechFuzzFormatBytes;
    const size_t extraBytes = std::min<size_t>(format[9] % 128, size - at);
    const std::vector<uint8_t> extra(data + at, data + at + extraBytes);
    at += extraBytes;
    PacketFormat f = SpeechFuzzFormat(format, extra);
    {
        CodecDriver d(cls);
        d.Connect(f);
        // Each packet: a length byte (its top bit also asks for a flush first), then the bytes.
        while (at < size) {
            const uint8_t head = data[at++];
            if (head & 0x80)
                NodeSet(d.CodecNodePtr, CODEC_FLUSH, nullptr, 0);
            const size_t n = std::min<size_t>(size_t(head & 0x7F) * 4, size - at);
            d.SendBytes(std::vector<uint8_t>(data + at, data + at + n), head & 1 ? TIME_UNKNOWN : Tick(at),
                        1, Flow(FLOW_DROP_NONE, 0));
            at += n;
        }
        d.SendEnd(Flow(FLOW_DROP_NONE, 0));
    }
    PacketFormatClear(&f);
    return 0;
}
