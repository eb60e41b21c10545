// A software IDCT node under test: the engine test context with IDCT and SIDC registered, a
// node whose Output delivers into a log, and frame services that copy, scale and turn planar
// YUV pictures (the blitter lives above video/, so tests install this stand-in).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/frame_services.h"
#include "tests/engine/engine_test_context.h"
#include "video/idct/sida.h"
#include "video/idct/sidc.h"

// One delivery to the node's Output.
struct SidcDelivery {
    bool HasPacket;
    uint8_t* Data[3];
    uint8_t* LastData[3];
    Tick RefTime;
    FlowState State;
};

// Plane copies for planar YUV formats: nearest-neighbour scaling by the BlitFx scales and a
// turn for Direction bit DIR_SWAPXY. FailAlloc makes every allocation fail.
class SidcTestFrames {
public:
    explicit SidcTestFrames(Context* ctx);
    ~SidcTestFrames();
    SidcTestFrames(const SidcTestFrames&) = delete;
    SidcTestFrames& operator=(const SidcTestFrames&) = delete;

    // The conversion this stand-in does, for tests that compare with it.
    static void Convert(const VideoFormat& srcFormat, const VideoFormat& dstFormat,
                        const PlaneSet& src, const PlaneSet& dst, const BlitFx* fx);

    bool FailAlloc = false;
    int LiveAllocations = 0;

private:
    Context* Ctx;
};

struct SidcTest : EngineTest {
    // The class of the node under test: SIDC or a class derived from it.
    virtual FourCC NodeClass() const { return CLASS_SIDC; }
    void SetUp() override;
    void TearDown() override;

    // Format, buffer size and buffer count, in the order a decoder sets them.
    int Configure(uint32_t layout, int width, int height, int buffers, int shift = 0);
    int Set(int id, int value) { return NodeSetInt(Node_, id, value); }
    int Get(int id) { return NodeGetInt(Node_, id, -99); }
    SidcNode* Sidc() { return AsSidc(Node_); }
    IdctNode* Idct() { return &Sidc()->Idct; }
    void SetAdvanced(int id, int value);
    // Buffer i's three planes and its format as Lock gives them.
    PlaneSet Planes(int i, VideoFormat* format = nullptr);
    // The connected output offers the current output format turned; the node's answer.
    int OfferTurned();
    // A picture of pseudo-random bytes (seeded) written into buffer i's picture area.
    void FillPicture(int i, uint32_t seed);
    // Buffer i's picture area written from packed planes (as Picture gives them).
    void WritePicture(int i, const std::vector<uint8_t>& packed);
    // The picture area of buffer i, planes one after another, rows packed.
    std::vector<uint8_t> Picture(int i);

    Node* Node_ = nullptr;
    std::vector<SidcDelivery> Deliveries;
    int OutputAnswer = 0;
};

// Bytes of a planar picture packed plane after plane (rows without padding).
std::vector<uint8_t> SidcPackPicture(const VideoFormat& format, const PlaneSet& planes);
