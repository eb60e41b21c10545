// Ten minutes of each speech format decoded from memory by its codec node on one thread, next
// to `ffmpeg -threads 1 -c:a X -i F -f null -` on the same file: Microsoft and IMA ADPCM
// (22.05 kHz mono), G.726 at 32 kbit/s, GSM 06.10, Speex and AMR-NB at 12.2 kbit/s (8 kHz).
// The media is made once into /tmp, by ffmpeg and, as ffmpeg has no AMR encoder, the tests'
// amr_tool; the ratio of the two times is the report, with no target.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/speech/adpcm_codec.h"
#if NUVO_HAVE_AMR && defined(AMR_TOOL)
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
#include "framework/node_lifecycle.h"
#include "tests/ogg_test_packets.h"

namespace {

constexpr size_t kSpeechPacket = 4096;

// Where the node's packets come from: the stream's data cut into kSpeechPacket bytes (ffmpeg's
// copy of it, or the whole file for AMR, whose node passes over the magic), or the Ogg packets
// after Speex's header and comments, the header being the format's extra data.
enum class SpeechBenchInput { StreamData, WholeFile, OggPackets };

struct SpeechBenchFormat {
    const char* Name;
    FourCC Class;
    int32_t Tag;
    int32_t Rate;
    int32_t BlockAlign;
    int32_t Bits;
    const char* Encode;    // ffmpeg arguments after the input
    const char* Decoder;   // ffmpeg's decoder
    SpeechBenchInput Input;
};

const SpeechBenchFormat kSpeechFormats[] = {
    {"adpcm_ms", CLASS_ADMS, 0x0002, 22050, 1024, 4, "-c:a adpcm_ms -block_size 1024 -f wav", "adpcm_ms",
     SpeechBenchInput::StreamData},
    {"adpcm_ima_wav", CLASS_ADIM, 0x0011, 22050, 1024, 4, "-c:a adpcm_ima_wav -block_size 1024 -f wav",
     "adpcm_ima_wav", SpeechBenchInput::StreamData},
    {"g726", CLASS_G726, 0x0045, 8000, 1, 4, "-c:a g726 -b:a 32k -f wav", "g726", SpeechBenchInput::StreamData},
#if NUVO_HAVE_GSM
    {"libgsm", CLASS_GSMC, 0x10031, 8000, 33, 0, "-c:a libgsm -f gsm", "libgsm", SpeechBenchInput::StreamData},
#endif
#if NUVO_HAVE_SPEEX
    {"libspeex", CLASS_SPEX, 0xCD00, 8000, 0, 0, "-c:a libspeex -f ogg", "libspeex", SpeechBenchInput::OggPackets},
#endif
#if NUVO_HAVE_AMR && defined(AMR_TOOL)
    {"amrnb", CLASS_AMRN, 0x57, 8000, 0, 0, "-f s16le", "amrnb", SpeechBenchInput::WholeFile},
#endif
};

struct SpeechBenchMedia {
    std::vector<uint8_t> Header;                 // the format's extra data
    std::vector<std::vector<uint8_t>> Packets;
};

std::string SpeechBenchFile(const SpeechBenchFormat& f) { return std::string("/tmp/nuvo-bench-") + f.Name; }

std::vector<uint8_t> SpeechBenchRead(const std::string& path) {
    std::vector<uint8_t> d;
    if (FILE* in = fopen(path.c_str(), "rb")) {
        for (int c = fgetc(in); c != EOF; c = fgetc(in))
            d.push_back(uint8_t(c));
        fclose(in);
    }
    return d;
}

// The command that writes the encoded file, and for StreamData its stream's bytes beside it.
std::string SpeechBenchMake(const SpeechBenchFormat& f, const std::string& file) {
    const std::string ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
    const std::string source = ffmpeg + "-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(f.Rate) +
                               ":duration=600 " + f.Encode + " ";
    switch (f.Input) {
    case SpeechBenchInput::StreamData:
        return source + file + " && " + ffmpeg + "-i " + file + " -map 0:a -c copy -f data " + file + ".bin";
    case SpeechBenchInput::OggPackets:
        return source + file;
    case SpeechBenchInput::WholeFile:
#ifdef AMR_TOOL
        return source + file + ".s16 && " + AMR_TOOL + " encode nb 7 " + file + ".s16 " + file + " && rm " + file + ".s16";
#else
        break;
#endif
    }
    return "false";
}

// The encoded file and the node's input, made once.
const SpeechBenchMedia& SpeechBenchData(const SpeechBenchFormat& f) {
    static SpeechBenchMedia media[sizeof(kSpeechFormats) / sizeof(kSpeechFormats[0])];
    SpeechBenchMedia& m = media[&f - kSpeechFormats];
    if (!m.Packets.empty())
        return m;
    const std::string file = SpeechBenchFile(f);
    if (system(SpeechBenchMake(f, file).c_str()) != 0)
        return m;
    if (f.Input == SpeechBenchInput::OggPackets) {
        std::vector<std::vector<uint8_t>> packets = OggFirstStreamPackets(SpeechBenchRead(file));
        // The header, the comments, then the audio.
        if (packets.size() > 2) {
            m.Header = packets[0];
            m.Packets.assign(packets.begin() + 2, packets.end());
        }
        return m;
    }
    const std::vector<uint8_t> data =
        SpeechBenchRead(f.Input == SpeechBenchInput::StreamData ? file + ".bin" : file);
    for (size_t at = 0; at < data.size(); at += kSpeechPacket)
        m.Packets.emplace_back(data.begin() + ptrdiff_t(at),
                               data.begin() + ptrdiff_t(std::min(data.size(), at + kSpeechPacket)));
    return m;
}

struct SpeechBenchContext {
    SpeechBenchContext() : Ctx(new Context()) {
        ContextSetGlobal(Ctx);
        ContextInitNodes(Ctx, PlatformClassTable);
        for (const NodeMeta* table : {FlowClassTable, CodecClassTable, AdpcmClassTable})
            ClassRegisterTable(ContextNode(Ctx), table);
#if NUVO_HAVE_GSM
        ClassRegisterTable(ContextNode(Ctx), GsmClassTable);
#endif
#if NUVO_HAVE_SPEEX
        ClassRegisterTable(ContextNode(Ctx), SpeexClassTable);
#endif
#if NUVO_HAVE_AMR && defined(AMR_TOOL)
        ClassRegisterTable(ContextNode(Ctx), AmrNarrowbandClassTable);
#endif
    }
    ~SpeechBenchContext() {
        ContextDone(Ctx);
        ContextSetGlobal(nullptr);
        delete Ctx;
    }
    Context* Ctx;
};

// The node for f with its input format set, or null.
Node* SpeechBenchCodec(const SpeechBenchFormat& f, const SpeechBenchMedia& m) {
    Node* node = NodeCreate(f.Class);
    PacketFormat format{};
    format.Type = PACKET_AUDIO;
    format.Audio.FormatTag = f.Tag;
    format.Audio.SampleRate = f.Rate;
    format.Audio.Channels = 1;
    format.Audio.BlockAlign = f.BlockAlign;
    format.Audio.Bits = f.Bits;
    const bool extra = m.Header.empty() || PacketFormatSetExtra(&format, int(m.Header.size()));
    if (extra && !m.Header.empty())
        memcpy(format.Extra, m.Header.data(), m.Header.size());
    const bool set = node && extra && NodeSet(node, CODEC_INPUT | PIN_FORMAT, &format, sizeof format) == 0;
    PacketFormatClear(&format);
    if (!set && node) {
        NodeDelete(node);
        return nullptr;
    }
    return node;
}

void SpeechDecode(benchmark::State& state, const SpeechBenchFormat* f) {
    const SpeechBenchMedia& media = SpeechBenchData(*f);
    SpeechBenchContext b;
    Node* node = media.Packets.empty() ? nullptr : SpeechBenchCodec(*f, media);
    if (!node) {
        state.SkipWithError("no media or codec");
        return;
    }
    CodecNode* codec = AsCodec(node);
    const FlowState flow{FLOW_DROP_NONE, TIME_UNKNOWN, 0};
    for (auto _ : state) {
        for (size_t i = 0; i < media.Packets.size(); ++i) {
            Packet packet{};
            packet.Data[0] = const_cast<uint8_t*>(media.Packets[i].data());
            packet.Length = int32_t(media.Packets[i].size());
            packet.RefTime = i == 0 ? 0 : TIME_UNKNOWN;
            packet.Key = 1;
            for (int r = codec->Process(codec, &packet, &flow); r == 0; r = codec->Process(codec, nullptr, nullptr))
                benchmark::DoNotOptimize(codec->Output.Data[0]);
        }
        codec->Flush(codec);
    }
    NodeDelete(node);
}

void SpeechFfmpeg(benchmark::State& state, const SpeechBenchFormat* f) {
    if (SpeechBenchData(*f).Packets.empty()) {
        state.SkipWithError("no media");
        return;
    }
    const std::string command = std::string("ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -c:a ") +
                                f->Decoder + " -i " + SpeechBenchFile(*f) + " -f null -";
    for (auto _ : state) {
        if (system(command.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
}

const bool kSpeechRegistered = [] {
    for (const SpeechBenchFormat& f : kSpeechFormats) {
        benchmark::RegisterBenchmark((std::string("Decode/") + f.Name).c_str(), SpeechDecode, &f)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark((std::string("Ffmpeg/") + f.Name).c_str(), SpeechFfmpeg, &f)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    return true;
}();

}  // namespace
