// The media-object wrapper (WMA_ and WMV_) with a fuzzed input format (tags, FourCCs, extra
// data, rates, sizes, packet rates) and fuzzed packets, against the test media objects in
// their hostile mode: their output lengths, size words, status flags, times and results come
// from the input too. Every packet is copied into a buffer of its exact size, so ASan sees
// any read past it; every run ends, and its work stays bounded: the outputs are read, never
// kept, the objects hand out a few megabytes of output in all, and pictures are as wide as the
// wrapper takes only along one side.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "audio/dmo/dmo_codec.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "tests/audio/dmo/test_dmos/test_dmo_control.h"
#include "tests/engine/flow_test_support.h"
#include "tests/sources/reader_dump.h"

namespace {

constexpr size_t kDmoFuzzFormatBytes = 16;
constexpr uint8_t kDmoFuzzVideo = 1;
constexpr uint8_t kDmoFuzzLevel9 = 2;
constexpr uint8_t kDmoFuzzRefuseDefault = 4;
constexpr uint8_t kDmoFuzzWideSides = 8;
// Packet head bits: drop level (two bits), key, no time, flush first, resend after.
constexpr uint8_t kDmoFuzzDropMask = 3;
constexpr uint8_t kDmoFuzzKey = 4;
constexpr uint8_t kDmoFuzzNoTime = 8;
constexpr uint8_t kDmoFuzzFlush = 16;
constexpr uint8_t kDmoFuzzResend = 32;
constexpr int kDmoFuzzLevel10 = 10;
constexpr uint16_t kDmoFuzzTags[] = {0x0161, 0x0055, 0x0162, 0x000A};
constexpr FourCC kDmoFuzzFourCCs[] = {FCC("WMV3"), FCC("WMV2"), FCC("WMV1"), FCC("WVC1")};
constexpr uint32_t kDmoFuzzCompressions[] = {0, 3, FCC("I420"), FCC("YV12")};
constexpr uint16_t kDmoFuzzBits[] = {16, 32, 12, 24};
constexpr int32_t kDmoFuzzEdgeSides[] = {16383, 16384, 16385, 65535};
// The output one run's objects hand out in all: the answers may ask for thousands of outputs
// of up to the buffers' size (megabytes) each, whose filling and reading alone would take
// seconds; a few buffers' worth reach every path.
constexpr size_t kDmoFuzzOutputLimit = size_t{4} << 20;

// The control record of a test library beside the program, kept loaded for the whole run.
TestDmoState* DmoFuzzControl(const char* name)
{
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, n > 0 ? size_t(n) : 0);
    path = path.substr(0, path.rfind('/') + 1) + name + ".so";
    void* library = dlopen(path.c_str(), RTLD_NOW);
    if (!library)
        return nullptr;
    auto control = reinterpret_cast<TestDmoControlFn>(dlsym(library, "TestDmoControl"));
    return control ? control() : nullptr;
}

struct DmoFuzzLibraries {
    TestDmoState* Audio;
    TestDmoState* Video;
};

const DmoFuzzLibraries& DmoFuzzContext()
{
    static const DmoFuzzLibraries libraries = [] {
        Context* ctx = DumpContext();
        // The program's heap hooks, which the wrapper's buffers are allocated through.
        ctx->Allocator = {ContextAllocHook, ContextFreeHook, ContextReallocHook, ContextLowMemoryHook};
        Node* root = ContextNode(ctx);
        for (const NodeMeta* table : {FlowClassTable, CodecClassTable, FlowTestClassTable})
            ClassRegisterTable(root, table);
        ClassRegisterTable(root, DmoClassTable);
        return DmoFuzzLibraries{DmoFuzzControl("wmadecoder"), DmoFuzzControl("wmvdecoder")};
    }();
    return libraries;
}

uint32_t DmoFuzzLe(const uint8_t* p, int bytes)
{
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

PacketFormat DmoFuzzAudio(const uint8_t* p)
{
    PacketFormat f{};
    f.Type = PACKET_AUDIO;
    f.Audio.FormatTag = p[1] & 0x80 ? int32_t(DmoFuzzLe(p + 2, 2)) : kDmoFuzzTags[p[1] & 3];
    f.Audio.Channels = p[4] % 9;
    f.Audio.SampleRate = int32_t(DmoFuzzLe(p + 5, 3));
    f.ByteRate = int32_t(DmoFuzzLe(p + 8, 4) & 0x7FFFFFFF);
    f.Audio.BlockAlign = int32_t(DmoFuzzLe(p + 12, 2));
    f.Audio.Bits = p[14] % 33;
    return f;
}

PacketFormat DmoFuzzVideo(const uint8_t* p)
{
    PacketFormat f{};
    f.Type = PACKET_VIDEO;
    f.Video.PixelFormat.Flags = PF_FOURCC;
    f.Video.PixelFormat.FourCC = p[1] & 0x80 ? DmoFuzzLe(p + 2, 4) : kDmoFuzzFourCCs[p[1] & 3];
    f.Video.PixelFormat.BitCount = p[6] % 33;
    f.Video.Width = int32_t(DmoFuzzLe(p + 7, 2) & 0x3FF);
    f.Video.Height = int16_t(DmoFuzzLe(p + 9, 2) & 0x3FF);
    if (p[0] & kDmoFuzzWideSides) {
        // One side at the edge of what the wrapper takes or past it, the other an ordinary one:
        // its refusals and its widest pictures are reached without frames of hundreds of
        // megabytes, whose buffers alone cost the sanitizer a second to map and unmap.
        const int32_t edge = kDmoFuzzEdgeSides[p[10] >> 4 & 3] * (p[10] & 0x80 ? -1 : 1);
        if (p[10] & 0x40)
            f.Video.Height = edge;
        else
            f.Video.Width = edge;
    }
    f.Video.Aspect = 0x10000;
    f.PacketRate = Fraction{int32_t(DmoFuzzLe(p + 11, 2)), int32_t(DmoFuzzLe(p + 13, 2))};
    return f;
}

// Every byte of a delivered output is read (ASan checks its bounds) into one buffer kept for
// the run, and nothing of it is logged: an input may have the object hand out thousands of
// outputs of megabytes each, which the sink's log would copy and keep.
std::vector<uint8_t> DmoFuzzRead(const Packet* packet)
{
    static std::vector<uint8_t> seen;
    if (packet->Data[0] && packet->Length > 0) {
        seen.resize(std::max(seen.size(), size_t(packet->Length)));
        memcpy(seen.data(), packet->Data[0], size_t(packet->Length));
    }
    return {};
}

// The library's record for the next object: its answers and the hostile bytes.
void DmoFuzzPrepare(TestDmoState* control, const uint8_t* p, const PacketFormat& f,
                    const uint8_t* hostile, size_t hostileSize, uint32_t outputSize)
{
    const int objects = control->Objects;
    const int32_t unload = control->UnloadAnswer;
    *control = TestDmoState{};
    control->Objects = objects;
    control->UnloadAnswer = unload;
    control->AcceptedTags[0] = uint16_t(f.Audio.FormatTag);
    control->AcceptedTagCount = f.Type == PACKET_AUDIO && !(p[15] & 1) ? 1 : 0;
    control->OutputSize = outputSize;
    control->RefuseDefault = (p[0] & kDmoFuzzRefuseDefault) != 0;
    control->OfferCount = (p[15] >> 1) % (TEST_DMO_MAX_OFFERS + 1);
    for (size_t i = 0; i < control->OfferCount; ++i)
        control->Offers[i] = TestDmoOffer{kDmoFuzzBits[(p[15] >> (3 + i)) & 3],
                                          kDmoFuzzCompressions[(p[15] >> (4 + i)) & 3]};
    control->Hostile = hostile;
    control->HostileSize = hostileSize;
    control->HostileOutputLimit = kDmoFuzzOutputLimit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const DmoFuzzLibraries& libraries = DmoFuzzContext();
    if (!libraries.Audio || !libraries.Video || size < kDmoFuzzFormatBytes + 1 + 3 + 2)
        return 0;
    const uint8_t* p = data;
    size_t at = kDmoFuzzFormatBytes;
    const bool video = p[0] & kDmoFuzzVideo;
    PacketFormat f = video ? DmoFuzzVideo(p) : DmoFuzzAudio(p);
    const size_t extraBytes = std::min<size_t>(data[at], size - at - 1);
    ++at;
    const std::vector<uint8_t> extra(data + at, data + at + extraBytes);
    at += extraBytes;
    if (size - at < 3 + 2)
        return 0;
    const uint32_t outputSize = DmoFuzzLe(data + at, 3);
    at += 3;
    const size_t hostileBytes = std::min<size_t>(DmoFuzzLe(data + at, 2), size - at - 2);
    at += 2;
    const std::vector<uint8_t> hostile(data + at, data + at + hostileBytes);
    at += hostileBytes;
    if (!extra.empty() && PacketFormatSetExtra(&f, int(extra.size())))
        memcpy(f.Extra, extra.data(), extra.size());

    TestDmoState* control = video ? libraries.Video : libraries.Audio;
    DmoFuzzPrepare(control, p, f, hostile.data(), hostile.size(), outputSize);
    DumpContext()->Platform.Wmv = p[0] & kDmoFuzzLevel9 ? DMO_WMV_LEVEL_9 : kDmoFuzzLevel10;
    {
        CodecDriver d(video ? CLASS_WMV_ : CLASS_WMA_);
        d.Log.Unwrap = DmoFuzzRead;
        d.Connect(f);
        // Each packet: a head byte (see above), a 16-bit length, then the bytes.
        while (size - at >= 3) {
            const uint8_t head = data[at];
            const size_t n = std::min<size_t>(DmoFuzzLe(data + at + 1, 2), size - at - 3);
            at += 3;
            if (head & kDmoFuzzFlush)
                NodeSet(d.CodecNodePtr, CODEC_FLUSH, nullptr, 0);
            d.SendBytes(std::vector<uint8_t>(data + at, data + at + n),
                        head & kDmoFuzzNoTime ? TIME_UNKNOWN : Tick(at), (head & kDmoFuzzKey) != 0,
                        Flow(head & kDmoFuzzDropMask, 0));
            if (head & kDmoFuzzResend)
                NodeSet(d.CodecNodePtr, CODEC_RESEND, nullptr, 0);
            at += n;
        }
        d.SendEnd(Flow(FLOW_DROP_NONE, 0));
    }
    // The hostile bytes go with this run.
    control->Hostile = nullptr;
    control->HostileSize = 0;
    PacketFormatClear(&f);
    return 0;
}
