// Ten minutes of each block-based speech format decoded from memory by its codec node on one
// thread, next to `ffmpeg -threads 1 -c:a X -i F -f null -` on the same file: Microsoft and IMA
// ADPCM (22.05 kHz mono), G.726 at 32 kbit/s and GSM 06.10 (8 kHz). The media is made once
// into /tmp by ffmpeg; the ratio of the two times is the report, with no target.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "audio/adpcm_codec.h"
#if NUVO_HAVE_GSM
#include "audio/gsm_codec.h"
#endif
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"

namespace {

// Registers two benchmarks per row of a format table, one running the codec node in-process and
// one launching ffmpeg. Both first ask for the row's media, which leaves a container file for
// ffmpeg and keeps the bare packets in memory for the node. The node run then sets the row's
// format on a codec created by class id and feeds it packet by packet. Empty media means failure,
// and both sides skip on it.
constexpr size_t kSpeechPacket = 4096;

struct SpeechBenchFormat {
    const char* Name;
    FourCC Class;
    int32_t Tag;
    int32_t Rate;
    int32_t BlockAlign;
    int32_t Bits;
    const char* Encode;    // ffmpeg arguments after the input
    const char* Decoder;   // ffmpeg's decoder
};

// The ADPCM block size stands twice in a row, as BlockAlign and in the ffmpeg arguments, and the
// two must agree. For G.726, 8000 samples of 4 bits a second give the 32 kbit/s asked of ffmpeg.
const SpeechBenchFormat kSpeechFormats[] = {
    {"adpcm_ms", CLASS_ADMS, 0x0002, 22050, 1024, 4, "-c:a adpcm_ms -block_size 1024 -f wav", "adpcm_ms"},
    {"adpcm_ima_wav", CLASS_ADIM, 0x0011, 22050, 1024, 4, "-c:a adpcm_ima_wav -block_size 1024 -f wav",
     "adpcm_ima_wav"},
    {"g726", CLASS_G726, 0x0045, 8000, 1, 4, "-c:a g726 -b:a 32k -f wav", "g726"},
#if NUVO_HAVE_GSM
    {"libgsm", CLASS_GSMC, 0x10031, 8000, 33, 0, "-c:a libgsm -f gsm", "libgsm"},
#endif
};

std::string SpeechBenchFile(const SpeechBenchFormat& f) { return std::string("/tmp/nuvo-bench-") + f.Name; }

// The encoded file and its packets back to back, made once.
const std::vector<uint8_t>& SpeechBenchData(const SpeechBenchFormat& f) {
    static std::vector<uint8_t> data[sizeof(kSpeechFormats) / sizeof(kSpeechFormats[0])];
    // The slot comes from a pointer difference, so f must be an element of kSpeechFormats itself,
    // not a copy. After a failed encode the slot stays empty and the next call tries again.
    std::vector<uint8_t>& d = data[&f - kSpeechFormats];
    if (!d.empty())
        return d;
    const std::string file = SpeechBenchFile(f);
    // The second command copies the packets out without their container, so the codec node is not
    // fed header bytes as audio.
    const std::string make = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                             "sine=frequency=440:sample_rate=" + std::to_string(f.Rate) +
                             ":duration=600 " + f.Encode + " " + file +
                             " && ffmpeg -nostdin -hide_banner -loglevel error -y -i " + file +
                             " -map 0:a -c copy -f data " + file + ".bin";
    if (system(make.c_str()) != 0)
        return d;
    if (FILE* in = fopen((file + ".bin").c_str(), "rb")) {
        for (int c = fgetc(in); c != EOF; c = fgetc(in))
            d.push_back(uint8_t(c));
        fclose(in);
    }
    return d;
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
    }
    ~SpeechBenchContext() {
        ContextDone(Ctx);
        ContextSetGlobal(nullptr);
        delete Ctx;
    }
    Context* Ctx;
};

void SpeechDecode(benchmark::State& state, const SpeechBenchFormat* f) {
    const std::vector<uint8_t>& data = SpeechBenchData(*f);
    SpeechBenchContext b;
    Node* node = NodeCreate(f->Class);
    PacketFormat format{};
    format.Type = PACKET_AUDIO;
    format.Audio.FormatTag = f->Tag;
    format.Audio.SampleRate = f->Rate;
    format.Audio.Channels = 1;
    format.Audio.BlockAlign = f->BlockAlign;
    format.Audio.Bits = f->Bits;
    if (data.empty() || !node || NodeSet(node, CODEC_INPUT | PIN_FORMAT, &format, sizeof format) != 0) {
        state.SkipWithError("no media or codec");
        if (node)
            NodeDelete(node);
        return;
    }
    CodecNode* codec = AsCodec(node);
    const FlowState flow{FLOW_DROP_NONE, TIME_UNKNOWN, 0};
    for (auto _ : state) {
        // A packet holds four 1024-byte ADPCM blocks, but 124 GSM frames of 33 bytes plus 4 bytes
        // of the next, so a packet can end inside a frame.
        for (size_t at = 0; at < data.size(); at += kSpeechPacket) {
            Packet packet{};
            packet.Data[0] = const_cast<uint8_t*>(data.data()) + at;
            packet.Length = int32_t(std::min(kSpeechPacket, data.size() - at));
            // The first call hands over the packet; the calls with null then draw further output
            // from it until a nonzero result ends the loop.
            for (int r = codec->Process(codec, &packet, &flow); r == 0; r = codec->Process(codec, nullptr, nullptr))
                benchmark::DoNotOptimize(codec->Output.Data[0]);
        }
        // The next pass starts again at byte 0, so the codec is flushed between passes.
        codec->Flush(codec);
    }
    NodeDelete(node);
}

// The bytes are loaded only to make sure the encoded file exists. The timed part includes starting
// the shell and ffmpeg.
void SpeechFfmpeg(benchmark::State& state, const SpeechBenchFormat* f) {
    if (SpeechBenchData(*f).empty()) {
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

// The initializer runs during static initialization, so the benchmarks are registered before main.
// The loop variable must stay a reference: &f is kept until the run and has to point into the
// table.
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
