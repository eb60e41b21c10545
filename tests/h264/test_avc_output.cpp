// The picture pool, the output queue and the reorder delay, driven picture by picture as the
// slice layer drives them at each picture's first slice.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "h264/avc_marking.h"
#include "h264/avc_picture.h"
#include "runtime/errors.h"
#include "tests/h264/avc_test_sps.h"
#include "tests/h264/avc_test_support.h"

namespace {

// Stands for "nothing" in the recorded lists. Decode indices start at 1 and the POCs used here are
// never negative, so it can't be mistaken for a real value. In UserData it has two readings: no
// picture came out, or a picture came out with no user data to go with it.
constexpr int kNone = -1;

struct Pic {
    int Poc;
    bool Ref;
};

// Drives a real decoder without any bitstream: Decode plays one picture's first slice, Drain
// empties the queue, and each output call appends one entry to Pocs, Indices and UserData alike,
// so the same position in the three lists means the same call. Dec.ActiveSps points at the Sps
// member once Decode has run, so an instance must not be copied or moved.
class PictureFlow {
public:
    explicit PictureFlow(const AvcSps& sps, int userDataSize = 4) : Sps(sps) {
        EXPECT_EQ(AvcInit(&Dec, 0, Heap.Allocator(), userDataSize), 0);
    }
    // AvcDone has to run before the count of live blocks is read, which makes every test that uses
    // this class a leak check as well. Pictures a test obtains by hand are released by that test
    // beforehand.
    ~PictureFlow() {
        AvcDone(&Dec);
        EXPECT_EQ(Heap.Live(), 0);
    }

    // The pool's part of a picture's first slice, then one output call. The call's user data
    // is the picture's decode index (from 1), also kept in the picture itself.
    void Decode(const Pic& p, uint32_t flags = 0) {
        Dec.ActiveSps = &Sps;
        // Repeated for every picture, as the first slice would do it. With an unchanged geometry
        // the repeat allocates nothing, which FilledOnceWithStaggeredPlanes checks.
        AvcSetupPool(&Dec, &Sps);
        AvcUpdateReorderDelay(&Dec, &Sps);
        AvcPicture* pic = AvcObtainPicture(&Dec, &Sps);
        ASSERT_NE(pic, nullptr);
        int index = ++Decoded;
        pic->Poc[0] = pic->Poc[1] = pic->Poc[2] = p.Poc;
        // This is the value output is sorted by. It has to be set before AvcQueuePicture, since
        // the picture can be handed out by the output call at the end of this same method.
        pic->OutputPoc = p.Poc;
        pic->UsedFields = 3;
        std::memcpy(pic->UserData, &index, sizeof index);
        pic->UserDataValid = 1;
        if (p.Ref)
            AvcSlidingWindowInsert(&Dec, &Sps, pic);
        AvcQueuePicture(&Dec, pic);
        // An output call returns plane pointers and not the picture, so the luma address is the
        // key that leads back to it. A recycled picture has the same address and simply overwrites
        // its entry, so the entry must be written before Output reads it.
        IndexOf[pic->Y] = index;
        PocOf[pic->Y] = p.Poc;
        // Gives up the hold that AvcObtainPicture gave. From here only the queue and the reference
        // list keep the picture alive, so releasing it before it is queued or inserted could
        // return it to the pool too early.
        AvcReleasePicture(&Dec, pic);
        Output(flags, &index, false);
    }

    // One output call; records the POC, decode index and user data handed out.
    int Output(uint32_t flags, const int* userData, bool drain) {
        AvcOutput out;
        int ud = kNone;
        // A value that no picture is expected to have, so the check for 0 below passes only if the
        // call really wrote the field.
        int structure = 7;
        int result = AvcOutputPicture(&Dec, &out, &ud, &structure, flags, userData, drain);
        if (result == 0) {
            EXPECT_EQ(structure, 0);
            Pocs.push_back(PocOf[out.Plane[0]]);
            Indices.push_back(IndexOf[out.Plane[0]]);
            UserData.push_back(ud);
        } else {
            EXPECT_EQ(result, ERR_NEEDMOREDATA);
            EXPECT_EQ(out.Plane[0], nullptr);
            // A call without a picture still takes a place in each list; without it the expected
            // lists could not say which call stayed silent.
            Pocs.push_back(kNone);
            Indices.push_back(kNone);
            UserData.push_back(kNone);
        }
        return result;
    }

    // Calls until nothing comes out. The last, failing call has also recorded its kNone entries,
    // and these are popped so that the lists end with the last picture. DrainStart marks where the
    // decode calls end, so CallPocs and DrainedPocs make sense only after this has run.
    void Drain(uint32_t flags = 0) {
        DrainStart = Pocs.size();
        while (Output(flags, nullptr, true) == 0) {
        }
        Pocs.pop_back();
        Indices.pop_back();
        UserData.pop_back();
    }

    std::vector<int> DrainedPocs() const {
        return {Pocs.begin() + long(DrainStart), Pocs.end()};
    }
    std::vector<int> CallPocs() const {
        return {Pocs.begin(), Pocs.begin() + long(DrainStart)};
    }

    int FreeCount() const {
        int n = 0;
        for (AvcPicture* p = Dec.FreePictures; p; p = p->Next)
            n++;
        return n;
    }

    // Declared before Dec and so destroyed after it: the decoder takes its memory through this
    // heap's allocator.
    AvcTestHeap Heap;
    AvcDecoder Dec{};
    AvcSps Sps;
    int Decoded = 0;
    size_t DrainStart = 0;
    std::map<uint8_t*, int> IndexOf;
    std::map<uint8_t*, int> PocOf;
    std::vector<int> Pocs;
    std::vector<int> Indices;
    std::vector<int> UserData;
};

// The tables fill this by position, so the order of the fields matters. PerCall needs one entry
// for each entry of Pictures, and Drained lists what is left in the queue after the last of them.
struct OrderCase {
    const char* Name;
    int Profile;
    int NumRefFrames;
    int MaxNumReorder;
    uint32_t Flags;
    std::vector<Pic> Pictures;
    std::vector<int> PerCall;  // POC handed out by each picture's call, kNone for none
    std::vector<int> Drained;
};

// Puts ten reference pictures, POC 0 to 18, in front of the given ones, so that these arrive after
// the start-up probe. With a delay of 1, the following 28, 24, 22 give 18, 24, 22: 22 leaves after
// 24, the delay becomes 2, and the call for 26 finds only 28 and 26 queued and hands out nothing.
std::vector<Pic> TenInOrder(std::vector<Pic> after) {
    std::vector<Pic> pics;
    for (int poc = 0; poc < 20; poc += 2)
        pics.push_back({poc, true});
    pics.insert(pics.end(), after.begin(), after.end());
    return pics;
}

// In the POC gap case, 0 leaves on the second call. On the third the queue holds 8 and 4, and 4 is
// not the direct successor of 0, so it is held and the delay grows to 2. On the fourth, 2 joins
// them and leaves first.
TEST(AvcOutputOrder, DelayFromStreamAndObservation) {
    const OrderCase cases[] = {
        {"baseline hands each picture out in its own call", 66, 1, 0, 0,
         {{0, true}, {2, true}, {4, true}, {6, true}},
         {0, 2, 4, 6},
         {}},
        {"main without VUI starts with a delay of 1", 77, 3, 0, 0,
         {{0, true}, {4, true}, {2, false}, {8, true}, {6, false}},
         {kNone, 0, 2, 4, 6},
         {8}},
        {"a POC gap at output raises the delay to the queue length", 77, 3, 0, 0,
         {{0, true}, {8, true}, {4, true}, {2, false}, {6, false}, {16, true}, {12, true},
          {10, false}, {14, false}},
         {kNone, 0, kNone, 2, 4, 6, 8, 10, 12},
         {14, 16}},
        {"max_num_reorder_frames sets the delay at once", 77, 3, 2, 0,
         {{0, true}, {6, true}, {2, false}, {4, false}, {12, true}, {8, false}, {10, false}},
         {kNone, kNone, 0, 2, 4, 6, 8},
         {10, 12}},
        {"four or more references hold output until the queue passes half of them", 66, 4, 0, 0,
         {{0, true}, {2, true}, {4, true}, {6, true}},
         {kNone, kNone, 0, 2},
         {4, 6}},
        {"after the probe a picture out of order raises the delay by one", 77, 3, 0, 0,
         TenInOrder({{28, true}, {24, true}, {22, false}, {26, false}, {36, true}, {32, true},
                     {30, false}, {34, false}}),
         {kNone, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 24, 22, kNone, 26, 28, 30, 32},
         {34, 36}},
        {"decode order hands out the oldest (and still learns the delay)", 77, 3, 0, AVCDEC_DECODE_ORDER,
         {{0, true}, {4, true}, {2, false}, {8, true}, {6, false}},
         {kNone, 0, 4, 2, kNone},
         {8, 6}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.Name);
        PictureFlow flow(MakeTestSps(11, 9, c.Profile, c.NumRefFrames, c.MaxNumReorder));
        for (const Pic& p : c.Pictures)
            flow.Decode(p, c.Flags);
        // The drain needs the flags of the decode calls, because they also rule the order here:
        // the decode order case drains 8 and then 6, not 6 and then 8.
        flow.Drain(c.Flags);
        EXPECT_EQ(flow.CallPocs(), c.PerCall);
        EXPECT_EQ(flow.DrainedPocs(), c.Drained);
    }
}

// With a delay of 2 the first three calls give out only picture 1, leaving 2 (POC 6) and 3 (POC 2)
// queued. The IDR picture has POC 0, lower than both, yet 3 and 2 leave first. The check uses
// decode indices because POC 0 occurs twice.
TEST(AvcOutputOrder, IdrKeepsTheQueueAndLetsOlderPicturesLeaveFirst) {
    PictureFlow flow(MakeTestSps(11, 9, 77, 3, 2));
    flow.Decode({0, true});
    flow.Decode({6, true});
    flow.Decode({2, false});
    AvcResetForIdr(&flow.Dec);
    EXPECT_EQ(flow.Dec.LastOutputPoc, -1);
    EXPECT_EQ(flow.Dec.ShortTermCount, 0);
    flow.Decode({0, true});
    flow.Decode({4, true});
    flow.Drain();
    // Decode indices: the pictures before the IDR picture (4) leave before it.
    EXPECT_EQ(flow.Indices, (std::vector<int>{kNone, kNone, 1, 3, 2, 4, 5}));
}

// The B pictures leave in the order 1, 3, 2, 5, 4, which is what the first case expects. In the
// second case the time of packet 1, which released nothing, is not kept: the first picture takes
// time 2, and the one drained at the end finds no time left.
TEST(AvcOutputOrder, UserDataTravelsWithItsPictureOrInArrivalOrder) {
    struct Case {
        const char* Name;
        int Profile;
        int NumRefFrames;
        uint32_t Flags;
        std::vector<int> UserData;  // per call, then drained
    };
    const std::vector<Pic> bFrames = {{0, true}, {4, true}, {2, false}, {8, true}, {6, false}};
    const std::vector<Pic> pFrames = {{0, true}, {2, true}, {4, true}, {6, true}};
    const Case cases[] = {
        {"each picture keeps its own", 77, 3, 0, {kNone, 1, 3, 2, 5, 4}},
        {"a time goes to the picture its packet released", 77, 3, AVCDEC_TIME_FIFO,
         {kNone, 2, 3, 4, 5, kNone}},
        {"times held back by the reference rule keep arrival order", 66, 4, AVCDEC_TIME_FIFO,
         {kNone, kNone, 1, 2, 3, 4}},
        {"times of packets that only fill the queue are kept when asked", 77, 3,
         AVCDEC_TIME_FIFO | AVCDEC_QUEUE_TIME_WHEN_WAITING, {kNone, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        PictureFlow flow(MakeTestSps(11, 9, c.Profile, c.NumRefFrames));
        for (const Pic& p : (c.Profile == 66 ? pFrames : bFrames))
            flow.Decode(p, c.Flags);
        flow.Drain(c.Flags);
        EXPECT_EQ(flow.UserData, c.UserData);
    }
}

// In arrival order the shift is the stream's reorder depth, not how long the decoder holds
// pictures: a stream that signals no reordering keeps its times where they are although the
// decoder holds one picture; one that signals two shifts by two; one that signals none and
// turns out to reorder shifts by what was seen from then on.
TEST(AvcOutputOrder, ArrivalOrderShiftsByTheReorderDepth) {
    // The first and last cases both have MaxNumReorder 0 and differ in whether that 0 was
    // signalled. In the last, picture 1 leaves on call 2 with time 2, a shift of one; once the
    // deeper reordering is seen, the second picture to leave takes time 4, a shift of two.
    struct Case {
        const char* Name;
        bool Signalled;
        int MaxNumReorder;
        std::vector<Pic> Pictures;
        std::vector<int> UserData;  // per call, then drained
    };
    const Case cases[] = {
        {"no reordering signalled", true, 0, {{0, true}, {2, true}, {4, true}, {6, true}},
         {kNone, 1, 2, 3, 4}},
        {"two signalled", true, 2,
         {{0, true}, {8, true}, {4, true}, {2, false}, {6, false}, {16, true}, {12, true}},
         {kNone, kNone, 3, 4, 5, 6, 7, kNone, kNone}},
        {"none signalled, two seen", false, 0,
         {{0, true}, {8, true}, {4, true}, {2, false}, {6, false}, {16, true}, {12, true}},
         {kNone, 2, kNone, 4, 5, 6, 7, kNone, kNone}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        AvcSps sps = MakeTestSps(11, 9, 100, 3, c.MaxNumReorder);
        // Has to be set before the flow is built, as PictureFlow works on its own copy of the SPS.
        sps.ReorderSignalled = c.Signalled;
        PictureFlow flow(sps);
        for (const Pic& p : c.Pictures)
            flow.Decode(p, AVCDEC_TIME_FIFO);
        flow.Drain(AVCDEC_TIME_FIFO);
        EXPECT_EQ(flow.UserData, c.UserData);
    }
}

// A reset (a seek) forgets the times of the pictures it dropped: the pictures after it take
// their own stream's times.
TEST(AvcOutputOrder, ResetForgetsTheTimesInArrivalOrder) {
    // Before the reset, calls 3 and 4 hand out times 1 and 2, so times 3 and 4 are still waiting
    // when the queue is dropped. If they survived, the first picture afterwards would get 3
    // instead of 101.
    PictureFlow flow(MakeTestSps(11, 9, 66, 4));
    for (int poc : {0, 2, 4, 6})
        flow.Decode({poc, true}, AVCDEC_TIME_FIFO);
    AvcReset(&flow.Dec);
    flow.UserData.clear();
    // Makes the later indices start at 101, so a leftover time from before the reset can be told
    // from a new one.
    flow.Decoded = 100;
    for (int poc : {0, 2, 4, 6})
        flow.Decode({poc, true}, AVCDEC_TIME_FIFO);
    flow.Drain(AVCDEC_TIME_FIFO);
    EXPECT_EQ(flow.UserData, (std::vector<int>{kNone, kNone, 101, 102, 103, 104}));
}

// The ring keeps one entry fewer than its size. Pushing 1 to size + 3 therefore leaves the last
// size - 1 values, which begin at (size + 3) - (size - 1) + 1 = 5.
TEST(AvcOutputOrder, UserDataRingDropsItsOldestWhenFull) {
    PictureFlow flow(MakeTestSps(11, 9));
    for (int i = 1; i <= AVC_USER_DATA_RING + 3; i++)
        AvcUserDataPush(&flow.Dec, &i);
    std::vector<int> popped;
    int value = 0;
    while (AvcUserDataPop(&flow.Dec, &value))
        popped.push_back(value);
    ASSERT_EQ(popped.size(), size_t(AVC_USER_DATA_RING - 1));
    EXPECT_EQ(popped.front(), 5);
    EXPECT_EQ(popped.back(), AVC_USER_DATA_RING + 3);
}

TEST(AvcOutputOrder, QueueHoldsSixteenAndAFullQueueReleasesNothing) {
    PictureFlow flow(MakeTestSps(2, 2, 77, 1, 15));
    flow.Dec.ActiveSps = &flow.Sps;
    AvcSetupPool(&flow.Dec, &flow.Sps);
    std::vector<AvcPicture*> pics;
    // Runs once more than the queue has places, with falling POCs: 100 down to 85 fill the sixteen
    // places and 84 finds the queue full. NumRefFrames is 1 here, so the pool's first three
    // pictures run out and AvcObtainPicture has to allocate more.
    for (int i = 0; i <= AVC_QUEUE_SIZE; i++) {
        AvcPicture* pic = AvcObtainPicture(&flow.Dec, &flow.Sps);
        ASSERT_NE(pic, nullptr);
        pic->OutputPoc = 100 - i;
        flow.PocOf[pic->Y] = 100 - i;
        AvcQueuePicture(&flow.Dec, pic);
        AvcQueuePicture(&flow.Dec, pic);  // a picture is queued once
        pics.push_back(pic);
    }
    EXPECT_EQ(flow.Dec.QueueCount, AVC_QUEUE_SIZE);
    // The refused picture has only the hold from AvcObtainPicture, which shows that a full queue
    // takes no reference.
    EXPECT_EQ(pics.back()->RefCount, 1);
    for (AvcPicture* pic : pics)
        AvcReleasePicture(&flow.Dec, pic);
    flow.Drain();
    EXPECT_EQ(flow.DrainedPocs().size(), size_t(AVC_QUEUE_SIZE));
    // The lowest POC queued is 85. A first value of 84 would mean the refused picture had got in
    // after all.
    EXPECT_EQ(flow.DrainedPocs().front(), 100 - (AVC_QUEUE_SIZE - 1));
    EXPECT_EQ(flow.FreeCount(), AVC_QUEUE_SIZE + 1);
}

TEST(AvcOutputOrder, ResetReleasesQueueAndReferencesIntoThePool) {
    PictureFlow flow(MakeTestSps(11, 9, 77, 3, 2));
    // Leaves 8 and 4 both queued and used as references, so the full free count below is reached
    // only if the reset drops both holds on them.
    for (const Pic& p : std::vector<Pic>{{0, true}, {8, true}, {4, true}, {2, false}})
        flow.Decode(p);
    AvcReset(&flow.Dec);
    EXPECT_EQ(flow.Dec.QueueCount, 0);
    EXPECT_EQ(flow.Dec.ShortTermCount, 0);
    EXPECT_EQ(flow.Dec.State, AVC_STATE_WAITING);
    EXPECT_EQ(flow.Dec.PicStruct, -1);
    // NumRefFrames + 2 pictures in the pool, and none went missing.
    EXPECT_EQ(flow.FreeCount(), 5);
    EXPECT_EQ(flow.Output(0, nullptr, true), ERR_NEEDMOREDATA);
}

// Each picture's planes start 16 bytes further on than those of the one before, and the free list
// runs from 64 down to 0. Freeing all pictures sets the stagger back to 0, so a refilled pool
// starts over.
TEST(AvcPicturePool, FilledOnceWithStaggeredPlanes) {
    PictureFlow flow(MakeTestSps(11, 9, 77, 3));
    AvcSetupPool(&flow.Dec, &flow.Sps);
    EXPECT_EQ(flow.FreeCount(), 5);
    std::vector<int> staggers;
    for (AvcPicture* p = flow.Dec.FreePictures; p; p = p->Next)
        staggers.push_back(int(reinterpret_cast<uintptr_t>(p->PlaneBase) & 255));
    EXPECT_EQ(staggers, (std::vector<int>{64, 48, 32, 16, 0}));
    int calls = flow.Heap.Calls();
    AvcSetupPool(&flow.Dec, &flow.Sps);
    EXPECT_EQ(flow.Heap.Calls(), calls);
    AvcFreeAllPictures(&flow.Dec);
    EXPECT_EQ(flow.Dec.PictureStagger, 0);
    EXPECT_EQ(flow.FreeCount(), 0);
}

TEST(AvcPicturePool, AllocationFailuresShrinkThePoolOrFailThePicture) {
    PictureFlow flow(MakeTestSps(11, 9, 77, 3));
    // Each picture takes two allocations (record and planes): the second picture's planes fail.
    flow.Heap.FailAfter(3, false);
    AvcSetupPool(&flow.Dec, &flow.Sps);
    EXPECT_EQ(flow.FreeCount(), 1);
    AvcPicture* first = AvcObtainPicture(&flow.Dec, &flow.Sps);
    ASSERT_NE(first, nullptr);
    // The only pooled picture is in use, so the next request must allocate, and its failure has to
    // come back as a null picture.
    flow.Heap.FailAfter(0, false);
    EXPECT_EQ(AvcObtainPicture(&flow.Dec, &flow.Sps), nullptr);
    AvcReleasePicture(&flow.Dec, first);
}

TEST(AvcPicturePool, PlanesStartAtTheCrop) {
    PictureFlow flow(MakeTestSps(11, 9));
    flow.Sps.CropLeft = 8;
    flow.Sps.CropTop = 4;
    AvcPicture* pic = AvcObtainPicture(&flow.Dec, &flow.Sps);
    ASSERT_NE(pic, nullptr);
    int pitch = flow.Sps.Pitch;
    EXPECT_EQ(pitch, 240);
    // Without the crop of 4 rows and 8 columns, 32 rows and 32 columns remain as the border around
    // the luma picture. Chroma has half of each: 18 = 16 + 2 rows and 20 = 16 + 4 columns. V lies
    // half a pitch, 120 bytes, to the right of U in the same rows.
    EXPECT_EQ(pic->Y - pic->PlaneBase, pitch * 36 + 40);
    EXPECT_EQ(pic->U - pic->PlaneBase, flow.Sps.LumaPlaneSize + pitch * 18 + 20);
    EXPECT_EQ(pic->V - pic->U, pitch / 2);
    EXPECT_EQ(pic->RefId, AVC_NO_REF_ID);
    EXPECT_EQ(pic->OutputPoc, AVC_POC_UNSET);
    AvcReleasePicture(&flow.Dec, pic);
}

// 256x512 and 320x416 have the same luma plane size, but 512 and 520 macroblocks.
TEST(AvcPicturePool, AnotherGeometryOfTheSameSizeRebuildsThePool) {
    AvcSps tall = MakeTestSps(16, 32, 77, 2, 1);
    AvcSps wide = MakeTestSps(20, 26, 77, 2, 1);
    // The premise of the test: with 64 added to each dimension, 320 x 576 and 384 x 480 both make
    // 184320. A pool that compared plane sizes alone would keep pictures whose per-macroblock
    // arrays are too small for the second geometry.
    ASSERT_EQ(tall.LumaPlaneSize, wide.LumaPlaneSize);
    PictureFlow flow(tall);
    flow.Decode({0, true});
    flow.Decode({2, true});
    ASSERT_EQ(flow.Dec.QueueCount, 1);  // one picture of the old geometry waits for output

    flow.Dec.ActiveSps = &wide;
    AvcSetupPool(&flow.Dec, &wide);
    AvcPicture* pic = AvcObtainPicture(&flow.Dec, &wide);
    ASSERT_NE(pic, nullptr);
    ASSERT_EQ(AvcSetupMotionStorage(&flow.Dec, pic, &wide, 1, true), 0);
    EXPECT_EQ(pic->WidthMbs, 20);
    // The whole of every per-macroblock array is written (AddressSanitizer checks the sizes).
    std::memset(pic->Motion[0], 1, 20 * 26 * AVC_MOTION_BYTES_PER_MB);
    std::memset(pic->Motion[1], 1, 20 * 26 * AVC_MOTION_BYTES_PER_MB);
    std::memset(pic->MbFlags, 1, 26 * AVC_MB_FLAGS_ROW);
    AvcReleasePicture(&flow.Dec, pic);

    // The queued picture of the old geometry must still come out with its planes intact. Once
    // released it must not go back to the free list, where it could be taken for a picture of the
    // new size, so the loop below accepts only the new width.
    flow.Drain();
    EXPECT_EQ(flow.DrainedPocs(), (std::vector<int>{2}));
    for (AvcPicture* p = flow.Dec.FreePictures; p; p = p->Next)
        EXPECT_EQ(p->WidthMbs, 20);
}

// Slice type 0 is P and 1 is B. Storage is set up once per slice, so a B slice after a P slice has
// to split an array that both lists already share. MbFlags is expected exactly where motion is.
TEST(AvcPicturePool, MotionStorageGoesToReferencePicturesThatMayBePredictedFrom) {
    struct Case {
        const char* Name;
        int Profile;
        int NumRefFrames;
        bool Ref;
        std::vector<int> SliceTypes;
        bool Motion;
        bool Shared;  // Motion[1] == Motion[0]
    };
    const Case cases[] = {
        {"P reference: one array for both lists", 77, 3, true, {0}, true, true},
        {"B reference: an array per list", 77, 3, true, {1}, true, false},
        {"P then B slice: list 1 gets its own", 77, 3, true, {0, 1}, true, false},
        {"non-reference: none", 77, 3, false, {1}, false, false},
        {"baseline: none", 66, 3, true, {0}, false, false},
        {"main with one reference frame keeps motion for its B slices", 77, 1, true, {0}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        AvcSps sps = MakeTestSps(5, 4, c.Profile, c.NumRefFrames);
        PictureFlow flow(sps);
        AvcPicture* pic = AvcObtainPicture(&flow.Dec, &sps);
        ASSERT_NE(pic, nullptr);
        for (int type : c.SliceTypes)
            ASSERT_EQ(AvcSetupMotionStorage(&flow.Dec, pic, &sps, type, c.Ref), 0);
        EXPECT_EQ(pic->Motion[0] != nullptr, c.Motion);
        EXPECT_EQ(pic->MbFlags != nullptr, c.Motion);
        if (c.Motion) {
            EXPECT_EQ(pic->Motion[1] == pic->Motion[0], c.Shared);
        }
        AvcReleasePicture(&flow.Dec, pic);
    }
}

TEST(AvcPicturePool, MotionArraysAreRecycledFromFreePictures) {
    AvcSps sps = MakeTestSps(5, 4, 77, 3);
    PictureFlow flow(sps);
    AvcSetupPool(&flow.Dec, &sps);
    AvcFreeAllPictures(&flow.Dec);  // an empty pool of this geometry
    AvcPicture* first = AvcObtainPicture(&flow.Dec, &sps);
    ASSERT_EQ(AvcSetupMotionStorage(&flow.Dec, first, &sps, 1, true), 0);
    uint32_t* motion1 = first->Motion[1];
    AvcReleasePicture(&flow.Dec, first);
    // The pool is empty but for this released record, so it must come back as it was. The third
    // picture then needs a fresh record, which has no motion arrays of its own.
    AvcPicture* second = AvcObtainPicture(&flow.Dec, &sps);
    ASSERT_EQ(second, first);  // the same record, with its arrays
    AvcPicture* third = AvcObtainPicture(&flow.Dec, &sps);
    // Counted after the third picture's own allocations and before its motion setup, so an
    // unchanged count means that the motion array and the macroblock flags both came from the free
    // picture.
    int calls = flow.Heap.Calls();
    AvcReleasePicture(&flow.Dec, second);
    ASSERT_EQ(AvcSetupMotionStorage(&flow.Dec, third, &sps, 0, true), 0);
    EXPECT_EQ(third->Motion[0], motion1);  // detached from the free picture
    EXPECT_EQ(flow.Heap.Calls(), calls);
    AvcReleasePicture(&flow.Dec, third);
}

}  // namespace
