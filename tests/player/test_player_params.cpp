// The player's parameters and those of its settings pages as the program declares them: type
// words, defaults by device, ranges, round trips, choice lists, texts, the edges of buffer
// sizes and output classes, and the settings file with a playlist in it.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/audio_output.h"
#include "engine/meta_facts.h"
#include "engine/video_output.h"
#include "framework/class_registry.h"
#include "framework/node_params.h"
#include "runtime/errors.h"
#include "runtime/lang_text.h"
#include "tests/player/player_params_fixture.h"
#include "tests/support/test_files.h"

namespace {

// Writes a parameter id in hex for failure messages, because the loops below run over tables and a
// bare mismatch would not tell which row failed.
std::string ParamsHex(int id) {
    std::ostringstream text;
    text << "0x" << std::hex << id;
    return text.str();
}

// Every declared parameter with its type word as dialogs and the settings file read it.
struct ParamsDeclared {
    // Part of the key, not only a label: PLAY_SPACER is listed under both CLASS_PLAY and
    // CLASS_PLAB, and the word is asked of the node that Page returns for this class.
    FourCC Class;
    int Id;
    // The whole META_PARAM word, flags included. It is compared for equality, so adding or
    // dropping a single flag on a declaration fails the test.
    uint32_t Type;
};

// A parameter whose declaration changes must change here too. PLAY_VOUTACCEL is left out because
// its word depends on the registered video outputs; the test checks it separately.
const ParamsDeclared kParamsDeclared[] = {
    {CLASS_PLAY, PLAY_AUTOPREROT, 0x06000c01},     {CLASS_PLAY, PLAY_KEEPPLYAUD, 0x06000c01},
    {CLASS_PLAY, PLAY_KEEPPLYVID, 0x06000c01},     {CLASS_PLAY, PLAY_SHOWINBACK, 0x06000c01},
    {CLASS_PLAY, PLAY_ONECLICKFULL, 0x06000c01},   {CLASS_PLAY, PLAY_KEEPLIST, 0x06000c01},
    {CLASS_PLAY, PLAY_PLAYATOPEN, 0x06000401},     {CLASS_PLAY, PLAY_PLAYATOPENFULL, 0x06000c01},
    {CLASS_PLAY, PLAY_EXITATEND, 0x06000c01},      {CLASS_PLAY, PLAY_SECONDRUN, 0x00000401},
    {CLASS_PLAY, PLAY_SPACER, 0x00000c00},         {CLASS_PLAY, PLAY_BENCHMARK, 0x00000001},
    {CLASS_PLAY, PLAY_BENCHTIME, 0x0000020d},      {CLASS_PLAY, PLAY_SPEED, 0x02020c03},
    {CLASS_PLAY, PLAY_FFSPEED, 0x02000403},        {CLASS_PLAY, PLAY_FWDSTEP, 0x04000c0d},
    {CLASS_PLAY, PLAY_BWDSTEP, 0x04000c0d},        {CLASS_PLAY, PLAY_LISTCOUNT, 0x00000402},
    {CLASS_PLAY, PLAY_LISTCURR, 0x00000402},       {CLASS_PLAY, PLAY_LISTIDX, 0x00000002},
    {CLASS_PLAY, PLAY_CHAPTER, 0x07000002},        {CLASS_PLAY, PLAY_PERCENT, 0x00060403},
    {CLASS_PLAY, PLAY_TIMERLEFT, 0x00000501},      {CLASS_PLAY, PLAY_FINDFILES, TYPE_EVENT},
    {CLASS_PLAY, PLAY_DUMP, TYPE_EVENT},           {CLASS_PLAY, PLAY_BACKGROUND, 0x00000001},
    {CLASS_PLAY, PLAY_FOREGROUND, 0x00000001},     {CLASS_PLAY, PLAY_PLAY, 0x00120001},
    {CLASS_PLAY, PLAY_FULLSCREEN_PLAY, 0x00100001}, {CLASS_PLAY, PLAY_STOP, 0x0010001a},
    {CLASS_PLAY, PLAY_CLOSEMEDIA, 0x0010001a},     {CLASS_PLAY, PLAY_FFWD, 0x00120001},
    {CLASS_PLAY, PLAY_POSITION, 0x0000000d},       {CLASS_PLAY, PLAY_POSITION_FAST, 0x0000000d},
    {CLASS_PLAY, PLAY_DURATION, 0x0000000d},       {CLASS_PLAY, PLAY_TIMER, 0x00020004},
    {CLASS_PLAY, PLAY_TIMERANDTOTAL, 0x00020004},  {CLASS_PLAY, PLAY_TIMERTOTAL, 0x00020004},
    {CLASS_PLAY, PLAY_LISTPOS, 0x00020004},        {CLASS_PLAY, PLAY_AUTOTITLE, 0x00020004},
    {CLASS_PLAY, PLAY_DURATIONSET, 0x0002001a},    {CLASS_PLAY, PLAY_TITLE, 0x00020004},
    {CLASS_PLAY, PLAY_ARTIST, 0x00020004},         {CLASS_PLAY, PLAY_ALBUM, 0x00020004},
    {CLASS_PLAY, PLAY_GENRE, 0x00020004},          {CLASS_PLAY, PLAY_YEAR, 0x00020004},
    {CLASS_PLAY, PLAY_AUTHOR, 0x00020004},         {CLASS_PLAY, PLAY_COMMENT, 0x00020004},
    {CLASS_PLAY, PLAY_INPUT, TYPE_NODE},           {CLASS_PLAY, PLAY_FORMAT, TYPE_NODE},
    {CLASS_PLAY, PLAY_AOUTPUT, TYPE_NODE},         {CLASS_PLAY, PLAY_VOUTPUT, TYPE_NODE},
    {CLASS_PLAY, PLAY_SKINVIEWPORT, TYPE_RECT},    {CLASS_PLAY, PLAY_CLIPPING, 0x00000001},
    {CLASS_PLAY, PLAY_FULLSCREEN, 0x00120001},     {CLASS_PLAY, PLAY_LOADMODE, 0x00000201},
    {CLASS_PLAY, PLAY_CURRENTDIR, 0x00000404},     {CLASS_PLAY, PLAY_NEXT, 0x0010001a},
    {CLASS_PLAY, PLAY_PREV, 0x0010001a},           {CLASS_PLAY, PLAY_NEXTFILE, 0x0010001a},
    {CLASS_PLAY, PLAY_PREVFILE, 0x0010001a},       {CLASS_PLAY, FMNG_URL, TYPE_STRING},
    {CLASS_PLAY, PLAY_FORWARD, 0x0014001a},        {CLASS_PLAY, PLAY_BACKWARD, 0x0014001a},
    {CLASS_PLAY, PLAY_ISVIEWPORT, 0x00020001},     {CLASS_PLAY, PLAY_INVALIDATE, 0x0002001a},
    {CLASS_PLAY, PLAY_REPEAT, 0x07120402},         {CLASS_PLAY, PLAY_SHUFFLE, 0x00120401},
    {CLASS_PLAY, PLAY_FULLZOOM, 0x00000403},       {CLASS_PLAY, PLAY_SKINZOOM, 0x00000403},
    {CLASS_PLAY, PLAY_ZOOM, 0x07100003},           {CLASS_PLAY, PLAY_ASPECT, 0x07100403},
    {CLASS_PLAY, PLAY_FULLDIR, 0x07100402},        {CLASS_PLAY, PLAY_SKINDIR, 0x07100402},
    {CLASS_PLAY, PLAY_ASTRM, 0x07100402},          {CLASS_PLAY, PLAY_VSTRM, 0x07100402},
    {CLASS_PLAY, PLAY_SSTRM, 0x07000402},          {CLASS_PLAY, PLAY_MEDIAOPEN, 0x00020001},
    {CLASS_PLAY, PLAY_OPEN, 0x00000004},           {CLASS_PLAY, PLAY_OPENPOD, 0x00000004},
    {CLASS_PLAY, PLAY_OPENMORE, TYPE_ARRAY},       {CLASS_PLAY, PLAY_CANRESUME, 0x00020201},
    {CLASS_PLAY, PLAY_RESUMETIME, 0x00020204},     {CLASS_PLAY, FMNG_PROCESSLOOP, 0x0002001a},
    {CLASS_PLAY, FMNG_LOADED, 0x0002001a},
    {CLASS_PLAB, PLAY_BUFSIZE, 0x03000c02},        {CLASS_PLAB, PLAY_VUNDERRUN, 0x02000c02},
    {CLASS_PLAB, PLAY_AUNDERRUN, 0x03000c02},      {CLASS_PLAB, PLAY_SPACER, 0x00000c00},
    {CLASS_PLAB, PLAY_MDMODE, 0x00000d01},         {CLASS_PLAB, PLAY_MDSIZE, 0x03000c02},
    {CLASS_PLAB, PLAY_MDSTART, 0x03000c02},
    {CLASS_AUDI, PLAY_MUTE, 0x00120c01},           {CLASS_AUDI, PLAY_VOLUME, 0x00120c02},
    {CLASS_AUDI, PLAY_PREAMP, 0x00100c02},         {CLASS_AUDI, PLAY_AQUAL, 0x07000402},
    {CLASS_AUDI, PLAY_STEREO, 0x07100c02},         {CLASS_AUDI, PLAY_AOUT, 0x07000c08},
    {CLASS_AUDI, PLAY_AOUTMAX, 0x00000408},
    {CLASS_VIDE, PLAY_VOUT, 0x07000c08},           {CLASS_VIDE, PLAY_VQUAL, 0x07000c02},
    {CLASS_VIDE, PLAY_SMOOTH, 0x07000c02},         {CLASS_VIDE, PLAY_DITHER, 0x00120c01},
    {CLASS_VIDE, PLAY_VOUTMAX, 0x00000408},
};

// Int-valued settings: the default on the desktop profile (640 x 480, OS 5.2) and a value
// that differs from it for the round trip, through the node that declares the setting.
struct ParamsIntCase {
    FourCC Class;
    int Id;
    int Default;
    // Equal to Default where the setting is to be checked for its default only, as with PLAY_ASTRM
    // (-1, -1); the round trip then skips the row.
    int Other;
};

// The buffer sizes given as Other are multiples of 32 and not below 256, because a set rounds down
// to whole 32 KB blocks. 3200 is 100 blocks and reads back unchanged, while 1000 would come back
// as 992 and fail the round trip.
const ParamsIntCase kParamsIntCases[] = {
    {CLASS_PLAY, PLAY_AUTOPREROT, 1, 0},      {CLASS_PLAY, PLAY_KEEPPLYAUD, 1, 0},
    {CLASS_PLAY, PLAY_KEEPPLYVID, 0, 1},      {CLASS_PLAY, PLAY_SHOWINBACK, 0, 1},
    {CLASS_PLAY, PLAY_ONECLICKFULL, 1, 0},    {CLASS_PLAY, PLAY_KEEPLIST, 1, 0},
    {CLASS_PLAY, PLAY_PLAYATOPEN, 0, 1},      {CLASS_PLAY, PLAY_PLAYATOPENFULL, 0, 1},
    {CLASS_PLAY, PLAY_EXITATEND, 0, 1},       {CLASS_PLAY, PLAY_SECONDRUN, 0, 1},
    {CLASS_PLAY, PLAY_FWDSTEP, 163840, 32768}, {CLASS_PLAY, PLAY_BWDSTEP, 163840, 49152},
    {CLASS_PLAY, PLAY_TIMERLEFT, 0, 1},       {CLASS_PLAY, PLAY_BACKGROUND, 0, 1},
    {CLASS_PLAY, PLAY_FOREGROUND, 1, 0},      {CLASS_PLAY, PLAY_CLIPPING, 0, 1},
    {CLASS_PLAY, PLAY_FULLSCREEN, 0, 1},      {CLASS_PLAY, PLAY_REPEAT, 1, 2},
    {CLASS_PLAY, PLAY_SHUFFLE, 0, 1},         {CLASS_PLAY, PLAY_FULLDIR, 0, 3},
    {CLASS_PLAY, PLAY_SKINDIR, -1, 6},        {CLASS_PLAY, PLAY_ASTRM, -1, -1},
    {CLASS_PLAY, PLAY_VSTRM, -1, -1},         {CLASS_PLAY, PLAY_SSTRM, -1, -1},
    {CLASS_PLAY, PLAY_LISTCOUNT, 0, 3},       {CLASS_PLAY, PLAY_MEDIAOPEN, 0, 0},
    {CLASS_PLAY, PLAY_PLAY, 0, 0},            {CLASS_PLAY, PLAY_FFWD, 0, 0},
    {CLASS_PLAY, PLAY_LOADMODE, 0, 0},        {CLASS_PLAY, PLAY_BENCHMARK, 0, 0},
    {CLASS_PLAY, PLAY_BENCHTIME, 0, 0},
    {CLASS_PLAB, PLAY_BUFSIZE, 2400, 3200},   {CLASS_PLAB, PLAY_VUNDERRUN, 717, 500},
    {CLASS_PLAB, PLAY_AUNDERRUN, 64, 128},    {CLASS_PLAB, PLAY_MDMODE, 0, 1},
    {CLASS_PLAB, PLAY_MDSIZE, 16000, 32000},  {CLASS_PLAB, PLAY_MDSTART, 1472, 2048},
    {CLASS_AUDI, PLAY_MUTE, 0, 1},            {CLASS_AUDI, PLAY_VOLUME, 90, 50},
    {CLASS_AUDI, PLAY_PREAMP, 0, -20},        {CLASS_AUDI, PLAY_AQUAL, 2, 1},
    {CLASS_AUDI, PLAY_STEREO, 0, 3},          {CLASS_VIDE, PLAY_VQUAL, 2, 0},
    {CLASS_VIDE, PLAY_SMOOTH, 1, 2},          {CLASS_VIDE, PLAY_DITHER, 0, 1},
};

// Has no class, unlike the int cases: these values go through the fixture's GetFraction and
// SetFraction, which are given the id alone.
struct ParamsFractionCase {
    int Id;
    Fraction Default;
    Fraction Other;
};

// Numerators may be negative or zero, and such values must survive the round trip unreduced. The
// choice lists further down show their use: -110/100 is "Fit + 10%", 0/1 is "Fit Best" for the
// zoom, and -16/9 is "16:9 Screen".
const ParamsFractionCase kParamsFractionCases[] = {
    {PLAY_SPEED, {1, 1}, {3, 2}},       {PLAY_FFSPEED, {2, 1}, {4, 1}},
    {PLAY_FULLZOOM, {0, 1}, {-110, 100}}, {PLAY_SKINZOOM, {0, 1}, {2, 1}},
    {PLAY_ASPECT, {1, 1}, {-16, 9}},
};

struct ParamsRange {
    FourCC Class;
    int Id;
    // The declared range is what a page reports, not a limit that every set enforces: PLAY_BUFSIZE
    // declares 512 here, yet setting it to 100 is accepted and gives 256.
    int Min;
    int Max;
};

const ParamsRange kParamsRanges[] = {
    {CLASS_PLAY, PLAY_FWDSTEP, 0, 9830400},   {CLASS_PLAY, PLAY_BWDSTEP, 0, 9830400},
    {CLASS_PLAB, PLAY_BUFSIZE, 512, 131072},  {CLASS_PLAB, PLAY_VUNDERRUN, 0, 1024},
    {CLASS_PLAB, PLAY_AUNDERRUN, 32, 131072}, {CLASS_PLAB, PLAY_MDSIZE, 512, 131072},
    {CLASS_PLAB, PLAY_MDSTART, 512, 131072},  {CLASS_AUDI, PLAY_VOLUME, 0, 100},
    {CLASS_AUDI, PLAY_PREAMP, -100, 100},
};

// Compares the stored parts, not the quotient, so 1/2 and 2/4 count as different. That proves a
// value came back as it was set, and it never divides, so a zero denominator does no harm.
bool ParamsSameFraction(Fraction a, Fraction b) { return a.Num == b.Num && a.Den == b.Den; }

TEST_F(PlayerParamsTest, EveryDeclaredParameterHasItsTypeWord) {
    Start();
    for (const ParamsDeclared& d : kParamsDeclared) {
        Node* node = Page(d.Class);
        // Fatal, since the next line would ask a missing page for its metadata.
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(uint32_t(NodeGetMeta(node, d.Id, META_PARAM)), d.Type) << ParamsHex(d.Id);
    }
    // The video page offers hardware acceleration only when some video output has an IDCT.
    EXPECT_EQ(uint32_t(NodeGetMeta(Page(CLASS_VIDE), PLAY_VOUTACCEL, META_PARAM)), 0x00020401u);
}

TEST_F(PlayerParamsTest, SettingsStartAtTheirDefaultsAndKeepWhatIsSet) {
    Start();
    // All defaults are read before the first set. Sets can reach beyond their own parameter, so
    // checking the defaults row by row between sets could show an effect of an earlier row.
    for (const ParamsIntCase& c : kParamsIntCases)
        EXPECT_EQ(GetInt(Page(c.Class), c.Id), c.Default) << ParamsHex(c.Id);
    for (const ParamsFractionCase& c : kParamsFractionCases) {
        const Fraction value = GetFraction(c.Id);
        EXPECT_TRUE(ParamsSameFraction(value, c.Default)) << ParamsHex(c.Id);
    }
    for (const ParamsIntCase& c : kParamsIntCases) {
        if (c.Other == c.Default)
            continue;
        EXPECT_EQ(SetInt(Page(c.Class), c.Id, c.Other), 0) << ParamsHex(c.Id);
        // Read back directly after its own set, so a later row that influences this setting does
        // not disturb the check. Nothing is restored between rows; the player carries the
        // accumulated values to the end of the test.
        EXPECT_EQ(GetInt(Page(c.Class), c.Id), c.Other) << ParamsHex(c.Id);
    }
    for (const ParamsFractionCase& c : kParamsFractionCases) {
        EXPECT_EQ(SetFraction(c.Id, c.Other), 0) << ParamsHex(c.Id);
        EXPECT_TRUE(ParamsSameFraction(GetFraction(c.Id), c.Other)) << ParamsHex(c.Id);
    }
}

// Without media there are no tags: the title, artist and album read as empty texts whatever the
// caller's buffer held; the other tags are not there.
TEST_F(PlayerParamsTest, AbsentTagsReadAsEmptyTexts) {
    Start();
    for (const int id : {PLAY_TITLE, PLAY_ARTIST, PLAY_ALBUM}) {
        WChar text[64];
        // Filled with non-zero characters so that the zero found in text[0] can only have been
        // written by the get.
        std::fill(std::begin(text), std::end(text), u'x');
        EXPECT_EQ(NodeGet(Play, id, text, sizeof(text)), 0) << ParamsHex(id);
        EXPECT_EQ(text[0], 0) << ParamsHex(id);
    }
    WChar text[64] = {u'x'};
    // The genre answers with an error instead of an empty text, so a caller has to look at the
    // result and not at the buffer.
    EXPECT_EQ(NodeGet(Play, PLAY_GENRE, text, sizeof(text)), ERR_NOTSUPPORTED);
}

// Sets through the settings page and reads through the player. Both must show the same number, so
// a page that kept a copy of its own would fail here.
TEST_F(PlayerParamsTest, PagesHoldNoValuesOfTheirOwn) {
    Start();
    for (const ParamsIntCase& c : kParamsIntCases) {
        // For the player's own rows the set and the get would go through the same class and prove
        // nothing about sharing.
        if (c.Class == CLASS_PLAY)
            continue;
        EXPECT_EQ(SetInt(Page(c.Class), c.Id, c.Other), 0) << ParamsHex(c.Id);
        EXPECT_EQ(GetInt(Play, c.Id), c.Other) << ParamsHex(c.Id);
    }
}

TEST_F(PlayerParamsTest, RangesAreDeclared) {
    Start();
    for (const ParamsRange& r : kParamsRanges) {
        Node* node = Page(r.Class);
        // Passing through a signed type keeps negative limits intact, such as the -100 that
        // PLAY_PREAMP declares as its minimum.
        EXPECT_EQ(int(intptr_t(NodeGetMeta(node, r.Id, META_MIN))), r.Min) << ParamsHex(r.Id);
        EXPECT_EQ(int(intptr_t(NodeGetMeta(node, r.Id, META_MAX))), r.Max) << ParamsHex(r.Id);
    }
}

TEST_F(PlayerParamsTest, OutputClassesDefaultToTheBestRegistered) {
    Start();
    // Called without an array, ClassListDerived only returns a class: the best one, which is also
    // the first element when an array is filled, as a later test uses it.
    const FourCC audio = ClassListDerived(ContextNode(Ctx), nullptr, CLASS_AOUT);
    const FourCC video = ClassListDerived(ContextNode(Ctx), nullptr, CLASS_VOUT);
    // With no output registered, both sides of the comparisons below could be zero and agree
    // without testing anything.
    ASSERT_NE(audio, 0u);
    ASSERT_NE(video, 0u);
    EXPECT_EQ(FourCC(GetInt(Page(CLASS_AUDI), PLAY_AOUT)), audio);
    EXPECT_EQ(FourCC(GetInt(Page(CLASS_AUDI), PLAY_AOUTMAX)), audio);
    EXPECT_EQ(FourCC(GetInt(Page(CLASS_VIDE), PLAY_VOUT)), video);
    EXPECT_EQ(FourCC(GetInt(Page(CLASS_VIDE), PLAY_VOUTMAX)), video);
}

// Buffer defaults and the platform-dependent settings by device.
struct ParamsDeviceCase {
    const char* Profile;
    int BufSizeKb;
    int MinBlocks;
    int AutoPreRot;
    int Dither;
    // The expected type word of PLAY_ONECLICKFULL. On a device without a stylus it shrinks to the
    // bare TYPE_BOOL, losing the flags that it carries elsewhere.
    uint32_t OneClickFullType;
};

TEST_F(PlayerParamsTest, DeviceDecidesBufferAndScreenDefaults) {
    const ParamsDeviceCase cases[] = {
        {"desktop", 2400, 16, 1, 0, 0x06000c01},     // 640 x 480, OS 5.2
        {"ppc420", 1184, 16, 1, 1, 0x06000c01},      // OS 4.20, 240 x 320
        {"axim-x50v", 2400, 16, 1, 0, 0x06000c01},   // 480 x 640: not fewer pixels than 480 x 320
        {"smartphone", 576, 8, 1, 1, TYPE_BOOL},     // no stylus
    };
    for (const ParamsDeviceCase& c : cases) {
        SCOPED_TRACE(c.Profile);
        // Stop writes the settings file, so without this removal the values of the previous device
        // could take the place of this device's defaults.
        std::filesystem::remove(ConfigFile());
        Start(c.Profile);
        EXPECT_EQ(GetInt(Page(CLASS_PLAB), PLAY_BUFSIZE), c.BufSizeKb);
        EXPECT_EQ(P->MinBlocks, c.MinBlocks);
        // Blocks are 32 KB: 2400 gives 75 blocks, 1184 gives 37 and 576 gives 18. The defaults
        // divide without a remainder, so the size read back equals the target.
        EXPECT_EQ(P->BlockTarget, c.BufSizeKb / 32);
        EXPECT_EQ(GetInt(PLAY_AUTOPREROT), c.AutoPreRot);
        EXPECT_EQ(GetInt(Page(CLASS_VIDE), PLAY_DITHER), c.Dither);
        EXPECT_EQ(uint32_t(NodeGetMeta(Play, PLAY_ONECLICKFULL, META_PARAM)), c.OneClickFullType);
        Stop();
    }
}

// The desktop default in the table above is 0, the normal orientation. On the 240 x 320 screen of
// this profile the default swaps the axes and mirrors one of them.
TEST_F(PlayerParamsTest, PortraitScreenTurnsTheFullScreenOrientation) {
    Start("ppc420");
    EXPECT_EQ(GetInt(PLAY_FULLDIR), int(DIR_SWAPXY | DIR_MIRRORY));
}

TEST_F(PlayerParamsTest, OneClickFullLeavesTheSettingsFileWithoutAStylus) {
    Start("smartphone");
    // The file is read only after Stop, which is what saves the settings.
    Stop();
    const std::string saved = test_support::FileText(ConfigFile());
    // Shows that the player's section was written at all; otherwise the missing OneClickFull below
    // would also hold for an empty file. KeepPlyAud serves the same purpose for a single setting.
    ASSERT_NE(saved.find("<PLAY"), std::string::npos);
    EXPECT_EQ(saved.find("OneClickFull"), std::string::npos);
    EXPECT_NE(saved.find("KeepPlyAud"), std::string::npos);
    // Starts again over the file just saved, which has no OneClickFull entry. With a stylus the
    // parameter is a setting again, and the next save must contain it.
    Start("desktop");
    Stop();
    EXPECT_NE(test_support::FileText(ConfigFile()).find("OneClickFull"), std::string::npos);
}

// A size is divided by 32, rounded down, and raised to 8 blocks if smaller. 1000 gives 31 blocks
// or 992 KB; 100 gives 3, raised to 8, so 256 KB; 33 gives 1 and also ends at 256. The upper limit
// 131072 is exactly 4096 blocks.
TEST_F(PlayerParamsTest, BufferSizesCountWholeBlocksOfAtLeastEight) {
    Start();
    Node* page = Page(CLASS_PLAB);
    const struct {
        int Id;
        int Set;
        int Got;
    } cases[] = {
        {PLAY_BUFSIZE, 1000, 992},    // 31 blocks
        {PLAY_BUFSIZE, 100, 256},     // the 8-block minimum, below the declared 512
        {PLAY_BUFSIZE, 131072, 131072},
        {PLAY_MDSIZE, 1000, 992},
        {PLAY_MDSTART, 33, 256},
    };
    for (const auto& c : cases) {
        // The set reports success even where the value is adjusted, so a caller learns the real
        // size only by reading it back.
        EXPECT_EQ(SetInt(page, c.Id, c.Set), 0);
        EXPECT_EQ(GetInt(page, c.Id), c.Got) << ParamsHex(c.Id) << " set to " << c.Set;
    }
    // The size in effect follows the microdrive mode.
    EXPECT_EQ(SetInt(page, PLAY_BUFSIZE, 1000), 0);
    EXPECT_EQ(P->BlockTarget, 31);
    EXPECT_EQ(SetInt(page, PLAY_MDSIZE, 3200), 0);
    // Switching the mode is enough to bring the other size into effect: 3200 KB is 100 blocks,
    // which replaces the 31 blocks of the normal size. ReadTarget must move along with
    // BlockTarget.
    EXPECT_EQ(SetInt(page, PLAY_MDMODE, 1), 0);
    EXPECT_EQ(P->BlockTarget, 100);
    EXPECT_EQ(P->ReadTarget, 100);
}

TEST_F(PlayerParamsTest, AnOutputClassThatIsNotRegisteredFallsBackToTheBest) {
    Start();
    Node* page = Page(CLASS_AUDI);
    const int best = GetInt(page, PLAY_AOUTMAX);
    // An unknown class is no error. The set returns 0 and the best class is stored in its place,
    // so a settings file naming an output that this device lacks still leaves a usable one.
    EXPECT_EQ(SetInt(page, PLAY_AOUT, int(FCC("NONE"))), 0);
    EXPECT_EQ(GetInt(page, PLAY_AOUT), best);
    // A class of another kind is not an audio output either.
    EXPECT_EQ(SetInt(page, PLAY_AOUT, int(CLASS_PLAY)), 0);
    EXPECT_EQ(GetInt(page, PLAY_AOUT), best);
    // Zero is a choice of its own, no audio output, and must not be mistaken for an unknown class
    // and replaced by the best.
    EXPECT_EQ(SetInt(page, PLAY_AOUT, 0), 0);
    EXPECT_EQ(GetInt(page, PLAY_AOUT), 0);
}

TEST_F(PlayerParamsTest, ASavedBestOutputOtherThanTodaysReplacesTheSavedChoice) {
    Start();
    Node* page = Page(CLASS_AUDI);
    Array classes{};
    ClassListDerived(ContextNode(Ctx), &classes, CLASS_AOUT);
    ASSERT_GE(ArrayCount<FourCC>(&classes), 2u) << "needs a second audio output class";
    // The list is ordered best first, so element 0 is what PLAY_AOUTMAX reports and element 1 is a
    // registered class that is certainly not the best.
    const int best = int(ArrayBegin<FourCC>(&classes)[0]);
    const int other = int(ArrayBegin<FourCC>(&classes)[1]);
    ArrayFree(&classes);

    // Saved with the same best class: the saved choice stays.
    EXPECT_EQ(SetInt(page, PLAY_AOUT, other), 0);
    EXPECT_EQ(SetInt(page, PLAY_AOUTMAX, best), 0);
    EXPECT_EQ(GetInt(page, PLAY_AOUT), other);
    // Saved when another class was the best: today's best is taken, the stored best stays.
    EXPECT_EQ(SetInt(page, PLAY_AOUTMAX, other), 0);
    // The value handed in was only compared, not stored: reading gives the best class of this run,
    // whatever the saved one was.
    EXPECT_EQ(GetInt(page, PLAY_AOUTMAX), best);
    EXPECT_EQ(GetInt(page, PLAY_AOUT), best);
}

TEST_F(PlayerParamsTest, RepeatNotifiesOnlyAChange) {
    Start();
    int calls = 0;
    // The comma expression counts the call and then returns 0 as the callback's result; returning
    // the count itself would hand a non-zero value to the notifier.
    NodeSubscribe(Play, PLAY_REPEAT, [](void* user) { return ++*static_cast<int*>(user), 0; },
                  &calls);
    // PLAY_REPEAT starts at 1, which is PLAY_REPEAT_ALL, so this first set changes nothing and
    // must stay silent.
    EXPECT_EQ(SetInt(PLAY_REPEAT, PLAY_REPEAT_ALL), 0);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(SetInt(PLAY_REPEAT, PLAY_REPEAT_TRACK), 0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(SetInt(PLAY_REPEAT, PLAY_REPEAT_TRACK), 0);
    EXPECT_EQ(calls, 1);
}

TEST_F(PlayerParamsTest, TagsOfMediaWithoutTags) {
    Start();
    for (int id : {PLAY_TITLE, PLAY_ARTIST, PLAY_ALBUM}) {
        // Starts at a value that is not success, so the 0 checked below must come from the get.
        // The second loop starts at 0 for the opposite reason.
        int result = -1;
        EXPECT_EQ(GetText(id, &result), u"") << ParamsHex(id);
        EXPECT_EQ(result, 0) << ParamsHex(id);
    }
    for (int id : {PLAY_GENRE, PLAY_YEAR, PLAY_AUTHOR, PLAY_COMMENT}) {
        int result = 0;
        GetText(id, &result);
        EXPECT_EQ(result, ERR_NOTSUPPORTED) << ParamsHex(id);
    }
}

TEST_F(PlayerParamsTest, TagsComeFromTheReportedValues) {
    Start();
    PlayerTagReport(P, FCC("TCON"), 0, u"Jazz");
    PlayerTagReport(P, FCC("TIT2"), 0, u"First");
    // The third argument numbers the values of one tag. Both titles are kept side by side:
    // PLAY_TITLE shows number 0, and number 1 is reached through FormatManagerGetTag.
    PlayerTagReport(P, FCC("TIT2"), 1, u"Second");
    EXPECT_EQ(GetText(PLAY_GENRE), u"Jazz");
    EXPECT_EQ(GetText(PLAY_TITLE), u"First");
    WChar text[16];
    // Returns 1 when the tag was found and 0 when not. The size is given in characters here,
    // whereas NodeGet is given the buffer's size in bytes.
    EXPECT_EQ(FormatManagerGetTag(Play, FCC("TIT2"), 1, text, 16), 1);
    EXPECT_EQ(std::u16string(text), u"Second");
    EXPECT_EQ(FormatManagerGetTag(Play, FCC("TALB"), -1, text, 16), 0);
    // The media's facts are kept under -1 (the library reads the duration it shows so).
    PlayerTagReport(P, FACT_DURATION, -1, u"81920");
    EXPECT_EQ(FormatManagerGetTag(Play, FACT_DURATION, -1, text, 16), 1);
    EXPECT_EQ(std::u16string(text), u"81920");
}

TEST_F(PlayerParamsTest, DitherAndAccelerationTellWhatTheOutputCannotDo) {
    Start();
    Node* page = Page(CLASS_VIDE);
    // No video output has answered yet: dithering is taken as possible.
    int result = -1;
    EXPECT_EQ(GetInt(page, PLAY_DITHER, &result), 0);
    EXPECT_EQ(result, 0);
    // The set rebuilds the video, which reads the capabilities anew: an output without
    // dithering is put in place after it.
    EXPECT_EQ(SetInt(page, PLAY_DITHER, 1), 0);
    P->VideoCaps = 0;
    // The stored value is delivered together with the error. ERR_NOTSUPPORTED says that the output
    // cannot dither, not that the setting was lost; once the capability is back, the same 1 reads
    // with result 0.
    EXPECT_EQ(GetInt(page, PLAY_DITHER, &result), 1);
    EXPECT_EQ(result, ERR_NOTSUPPORTED);
    P->VideoCaps = VOUT_CAPS_DITHER;
    EXPECT_EQ(GetInt(page, PLAY_DITHER, &result), 1);
    EXPECT_EQ(result, 0);
    // No registered video output has a hardware IDCT here.
    EXPECT_EQ(GetInt(page, PLAY_VOUTACCEL, &result), 1);
    EXPECT_EQ(result, ERR_NOTSUPPORTED);
}

TEST_F(PlayerParamsTest, ReadOnlyAndUndeclaredIdsAnswerInvalidParam) {
    Start();
    Node* none = nullptr;
    for (int id : {PLAY_AUTOTITLE, PLAY_INPUT, PLAY_FORMAT, PLAY_AOUTPUT, PLAY_VOUTPUT,
                   PLAY_LOADMODE})
        EXPECT_EQ(NodeSet(Play, id, &none, sizeof(none)), ERR_INVALIDPARAM) << ParamsHex(id);
    int value = 0;
    EXPECT_EQ(NodeGet(Play, 0x7777, &value, sizeof(value)), ERR_INVALIDPARAM);
    EXPECT_EQ(NodeSet(Play, 0x7777, &value, sizeof(value)), ERR_INVALIDPARAM);
    EXPECT_EQ(NodeSet(Play, NODE_RELEASE_MEMORY, nullptr, 0), ERR_INVALIDPARAM);
    // Nothing is open: no position and no duration.
    Tick time = 0;
    EXPECT_EQ(NodeGet(Play, PLAY_POSITION, &time, sizeof(time)), ERR_INVALIDPARAM);
    EXPECT_EQ(NodeGet(Play, PLAY_DURATION, &time, sizeof(time)), ERR_INVALIDPARAM);
    // Play and FFwd take an int and nothing else.
    EXPECT_EQ(NodeSet(Play, PLAY_PLAY, &time, 2), ERR_INVALIDPARAM);
    EXPECT_EQ(NodeSet(Play, PLAY_FFWD, nullptr, 0), ERR_INVALIDPARAM);
}

TEST_F(PlayerParamsTest, AZeroSpeedBecomesRealTimeAtTheNextUpdate) {
    Start();
    // The set accepts a zero speed and returns 0, but the value is replaced by 1/1 by the time it
    // is read. The zero denominator in 3/0 below is treated the same way, so no later calculation
    // divides by it.
    EXPECT_EQ(SetFraction(PLAY_SPEED, Fraction{0, 1}), 0);
    EXPECT_TRUE(ParamsSameFraction(GetFraction(PLAY_SPEED), Fraction{1, 1}));
    EXPECT_EQ(SetFraction(PLAY_FFSPEED, Fraction{3, 0}), 0);
    EXPECT_TRUE(ParamsSameFraction(GetFraction(PLAY_FFSPEED), Fraction{1, 1}));
    EXPECT_EQ(SetFraction(PLAY_SPEED, Fraction{1, 2}), 0);
    // Fast-forward is off, so the normal speed is the one in effect.
    EXPECT_TRUE(ParamsSameFraction(P->EffectiveSpeed, Fraction{1, 2}));
    // The notification step is one second of real time measured in media time: at half speed that
    // is half a second of media, and at double speed it would be two seconds.
    EXPECT_EQ(P->NotifyStep, TICKS_PER_SECOND / 2);
}

TEST_F(PlayerParamsTest, ZoomSetsBothAndReadsTheOneInEffect) {
    Start();
    // PLAY_ZOOM has no value of its own. A set writes both the full-screen and the window zoom,
    // while a get picks one of them by the current mode.
    EXPECT_EQ(SetFraction(PLAY_ZOOM, Fraction{-120, 100}), 0);
    EXPECT_TRUE(ParamsSameFraction(GetFraction(PLAY_FULLZOOM), Fraction{-120, 100}));
    EXPECT_TRUE(ParamsSameFraction(GetFraction(PLAY_SKINZOOM), Fraction{-120, 100}));
    EXPECT_EQ(SetFraction(PLAY_SKINZOOM, Fraction{2, 1}), 0);
    // Outside full screen the window zoom counts, so the 2/1 just set shows; after the switch
    // below the untouched -120/100 shows instead.
    EXPECT_TRUE(ParamsSameFraction(GetFraction(PLAY_ZOOM), Fraction{2, 1}));
    EXPECT_EQ(SetInt(PLAY_FULLSCREEN, 1), 0);
    EXPECT_TRUE(ParamsSameFraction(GetFraction(PLAY_ZOOM), Fraction{-120, 100}));
}

TEST_F(PlayerParamsTest, ChoicesListTheValuesWithTheirTexts) {
    Start();
    struct Expected {
        int Id;
        std::vector<std::u16string> Names;
        std::vector<int> Values;   // ints, or fractions as numerator, denominator pairs
    };
    const Expected cases[] = {
        {PLAY_REPEAT, {u"Off", u"All", u"Track"}, {0, 1, 2}},
        {PLAY_FULLDIR, {u"Normal", u"Left-handed", u"Upside Down", u"Right-handed"}, {0, 3, 6, 5}},
        {PLAY_SMOOTH, {u"Off", u"Only for 50%", u"On"}, {0, 1, 2}},
        {PLAY_STEREO,
         {u"Stereo", u"Stereo swapped", u"Mono Join", u"Mono Left", u"Mono Right"},
         {0, 1, 2, 3, 4}},
        {PLAY_ASPECT,
         {u"Auto", u"Square", u"4:3 Screen", u"4:3 NTSC", u"4:3 PAL", u"16:9 Screen",
          u"16:9 NTSC", u"16:9 PAL"},
         {0, 1, 1, 1, -4, 3, 10, 11, 12, 11, -16, 9, 40, 33, 16, 11}},
        {PLAY_ZOOM,
         {u"Fit Best", u"Fill Screen", u"Stretch to Screen", u"Fit + 10%", u"Fit + 20%",
          u"Fit + 30%", u"Fit + 40%"},
         {0, 1, -4, 65536, -3, 65536, -110, 100, -120, 100, -130, 100, -140, 100}},
    };
    for (const Expected& c : cases) {
        SCOPED_TRACE(ParamsHex(c.Id));
        ChoiceList list{};
        // Adding PARAM_CHOICES to the id asks for the list and not the value. The player answers
        // even for PLAY_SMOOTH and PLAY_STEREO, which are declared on the settings pages.
        ASSERT_EQ(NodeGet(Play, c.Id | PARAM_CHOICES, &list, sizeof(list)), 0);
        std::vector<std::u16string> names;
        // The names lie one after another, each closed by a zero, so the step is the length plus
        // one. End is a byte pointer, hence the cast, and the null check covers a list without
        // names.
        for (const WChar* name = reinterpret_cast<const WChar*>(list.Names.Begin);
             name && reinterpret_cast<const uint8_t*>(name) < list.Names.End; name += StrLen(name) + 1)
            names.push_back(name);
        // Fractions are read as plain ints, two for each name: the eight aspect names go with
        // sixteen numbers, where "4:3 Screen" is the pair -4, 3.
        std::vector<int> values(ArrayBegin<int>(&list.Values), ArrayEnd<int>(&list.Values));
        EXPECT_EQ(names, c.Names);
        EXPECT_EQ(values, c.Values);
        // The get allocates both arrays for the caller, who has to free them.
        ArrayFree(&list.Names);
        ArrayFree(&list.Values);
    }
    // The short names are one comma-separated text in the order of the values 0, 1 and 2. They
    // differ from the display texts checked above.
    EXPECT_EQ(std::u16string(reinterpret_cast<const WChar*>(NodeGetMeta(Play, PLAY_REPEAT, META_VALUENAMES))),
              u"off,all,track");
}

TEST_F(PlayerParamsTest, PagesShowThePlayersTextsUnderTheirOwnNames) {
    Start();
    const struct {
        FourCC Class;
        const char16_t* Name;
    } pages[] = {{CLASS_PLAY, u"Player"}, {CLASS_PLAB, u"Buffering"}, {CLASS_AUDI, u"Audio"},
                 {CLASS_VIDE, u"Video"}};
    for (const auto& page : pages) {
        Node* node = Page(page.Class);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(std::u16string(ClassGetString(NodeGetClass(node), CLASS_STRING_NAME)), page.Name);
        Array ids{};
        NodeEnum(node, &ids);
        // Works on a copy of the ids; the array itself is freed after the loop.
        for (int id : std::vector<int>(ArrayBegin<int>(&ids), ArrayEnd<int>(&ids))) {
            const uint32_t type = uint32_t(NodeGetMeta(node, id, META_PARAM));
            // Only settings need a text for the user. Entries without a type hold no value, so
            // none is asked of them.
            if (!(type & PFLAG_SETTINGS) || (type & TYPE_MASK) == TYPE_NONE)
                continue;
            auto text = reinterpret_cast<const WChar*>(NodeGetMeta(node, id, META_STRING));
            EXPECT_TRUE(text && *text) << ParamsHex(id);
        }
        ArrayFree(&ids);
    }
    auto text = reinterpret_cast<const WChar*>(NodeGetMeta(Page(CLASS_PLAB), PLAY_BUFSIZE, META_STRING));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), u"Normal buffer size");
    EXPECT_EQ(std::u16string(LangGetText(CLASS_PLAY, 0x107)),
              u"Buffer size is too small for this media. Try increase it in player preferences "
              u"dialog for better playback!");
}

TEST_F(PlayerParamsTest, HostCallbackHearsItsNotificationsWithTheirValues) {
    Start();
    ListenToHost();
    EXPECT_EQ(SetInt(PLAY_FULLSCREEN, 1), 0);
    // "Repeat" is told to the user interface only.
    EXPECT_EQ(SetInt(PLAY_REPEAT, PLAY_REPEAT_OFF), 0);
    // Exactly one call is expected from the two sets, so the test fails both when the full-screen
    // change is missing and when the repeat change leaks through to the host.
    const std::vector<HostCall> expected = {{PLAY_FULLSCREEN, 1}};
    EXPECT_EQ(HostCalls, expected);
    // A null value removes it.
    EXPECT_EQ(NodeSet(Play, PLAY_HOST_CB, nullptr, 0), 0);
    // A real change back to 0, which would add a second entry if the callback were still in place.
    EXPECT_EQ(SetInt(PLAY_FULLSCREEN, 0), 0);
    EXPECT_EQ(HostCalls, expected);
}

// The locks a set holds, as the waiter counters show them to the first callback it raises:
// MainLock and ProcessLock for settings, ReadLock too for the play state and the list size.
struct ParamsLockCase {
    int Id;
    int Value;
    // Expected MainWaiters inside the callback. The thread doing the set is itself counted, so 1
    // means that it holds or has claimed the lock.
    int MainWaiters;
    int ReadWaiters;
};

struct ParamsLockSeen {
    PlayerNode* Player;
    // -1 means that no callback has come yet, which 0 could not express because it is a valid
    // reading.
    int Main = -1;
    int Read = -1;
};

void ParamsNoteLocks(void* user, int, int) {
    auto* seen = static_cast<ParamsLockSeen*>(user);
    // Keeps the first reading only. One set can raise several callbacks, and a later one must not
    // overwrite what the first one saw.
    if (seen->Main < 0) {
        seen->Main = seen->Player->MainWaiters;
        seen->Read = seen->Player->ReadWaiters;
    }
}

TEST_F(PlayerParamsTest, SetsHoldTheLocksOfTheirKind) {
    Start();
    const ParamsLockCase cases[] = {
        {PLAY_FULLSCREEN, 1, 1, 0},   // a setting: host callback
        {PLAY_ENTRY_PATH, 0, 1, 0},   // an entry: list-changed callback
        {PLAY_PLAY, 0, 1, 1},         // the play state
        {PLAY_LISTCOUNT, 3, 1, 1},    // the list's size
        {PLAY_STOP, 0, 1, 1},
    };
    for (const ParamsLockCase& c : cases) {
        SCOPED_TRACE(ParamsHex(c.Id));
        ParamsLockSeen seen{P};
        const PlayerCallback note{ParamsNoteLocks, &seen};
        // The same function is installed as both callbacks, since a full-screen change reaches the
        // host callback and a new entry the list-changed one. If neither is raised, seen stays at
        // -1 and the comparison below fails.
        ASSERT_EQ(NodeSet(Play, PLAY_HOST_CB, &note, sizeof(note)), 0);
        ASSERT_EQ(NodeSet(Play, PLAY_LISTCHANGED_CB, &note, sizeof(note)), 0);
        if (c.Id == PLAY_ENTRY_PATH)
            SetText(c.Id, u"/music/a.wav");
        else
            SetInt(c.Id, c.Value);
        EXPECT_EQ(seen.Main, c.MainWaiters);
        EXPECT_EQ(seen.Read, c.ReadWaiters);
        // Both counters must be back at zero after the set, or a lock would count as wanted for
        // good.
        EXPECT_EQ(P->MainWaiters, 0);
        EXPECT_EQ(P->ReadWaiters, 0);
    }
    // The callbacks still point to seen, which ended with the loop, so they are removed before the
    // fixture takes the player down.
    EXPECT_EQ(NodeSet(Play, PLAY_HOST_CB, nullptr, 0), 0);
    EXPECT_EQ(NodeSet(Play, PLAY_LISTCHANGED_CB, nullptr, 0), 0);
}

TEST_F(PlayerParamsTest, ACrashReportReadsThePlayerWhileAnotherThreadHoldsItsLock) {
    Start();
    // The handles are noted first because the crash message makes the player give up its locks,
    // condition and gate semaphores; the test puts them back at the end.
    const Lock mainLock = P->MainLock;
    const Lock processLock = P->ProcessLock;
    const Lock readLock = P->ReadLock;
    const Lock wakeLock = P->WakeLock;
    const Condition wake = P->WakeCondition;
    const Semaphore readerGate = P->ReaderGate.Wake;
    const Semaphore processGate = P->ProcessGate.Wake;
    // A handshake: held tells that the other thread really has the lock, and release lets it go.
    // Without the first, the crash message could run before the lock was taken and the test would
    // show nothing.
    std::atomic<int> held{0}, release{0};
    std::thread holder([&] {
        LockEnter(mainLock);
        held = 1;
        while (!release)
            std::this_thread::yield();
        LockLeave(mainLock);
    });
    while (!held)
        std::this_thread::yield();
    // Opened by hand so that the closing done by the crash message can be seen.
    P->ReaderGate.Open = 1;
    // From here to the join only non-fatal checks are used. A fatal one would return with the
    // thread still joinable, and destroying such a std::thread ends the program.
    EXPECT_EQ(NodeSet(Play, NODE_CRASHED, nullptr, 0), 0);
    EXPECT_EQ(P->ReaderGate.Open, 0);
    // The other thread leaves the lock only after release is set below, so a get that still waited
    // for that lock would never return.
    EXPECT_EQ(GetInt(PLAY_REPEAT), PLAY_REPEAT_ALL);
    release = 1;
    // The thread must have left the lock before the handles go back, so that the player is taken
    // down with no lock still held.
    holder.join();
    // Handed back so that the player's deletion frees them.
    P->MainLock = mainLock;
    P->ProcessLock = processLock;
    P->ReadLock = readLock;
    P->WakeLock = wakeLock;
    P->WakeCondition = wake;
    P->ReaderGate.Wake = readerGate;
    P->ProcessGate.Wake = processGate;
}

TEST_F(PlayerParamsTest, APositionKeptBeforeTheThreadsRunWaitsForTheNextOpen) {
    Start();
    EXPECT_EQ(SetFraction(PLAY_PERCENT, Fraction{1, 2}), 0);
    // The fraction is stored as given, since without a duration it cannot be turned into a time.
    EXPECT_TRUE(ParamsSameFraction(P->PendingSeek, Fraction{1, 2}));
    EXPECT_EQ(P->PendingPrecise, 1);
    // A time alone has no media to seek in.
    const Tick time = TICKS_PER_SECOND;
    // Differs from the case where media is open but still synchronising: there a time answers
    // ERR_NOTNOW, here ERR_INVALIDDATA.
    EXPECT_EQ(NodeSet(Play, PLAY_POSITION, &time, sizeof(time)), ERR_INVALIDDATA);
}

}  // namespace
