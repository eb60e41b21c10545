// The playback graph: codecs chosen by content type, the chosen outputs, streams left out or
// refused once, stream switches, the equalizer spliced in and out, codecs replaced on request,
// the audio output's clock and the names of the streams.
#include <gtest/gtest.h>

#include <set>

#include "engine/clock.h"
#include "engine/codec.h"
#include "engine/video_output.h"
#include "framework/node_params.h"
#include "runtime/errors.h"
#include "tests/player/player_fixture.h"

namespace {

using PlayerGraphTest = PlayerFixture;

// The defaults give an untitled stream with no language in the format that CLASS_PDEC decodes, so
// a test names only the property it is about.
TestStream Audio(uint32_t tag = TEST_AUDIO_TAG, std::u16string title = u"",
                 std::u16string language = u"") {
    return TestStream{PACKET_AUDIO, tag, std::move(title), std::move(language)};
}
const TestStream kVideo{PACKET_VIDEO, TEST_VIDEO, u"", u""};

// A stream's place in the list is its index in the reader, which the tests pass to OnStream. The
// rest of the script is the same for all callers here, so two openings differ in their streams
// alone.
ReaderScript Streams(std::vector<TestStream> streams) {
    return ReaderScript{std::move(streams), 1, 0, u""};
}

// StreamChoice holds the index of a stream within the file, not its number among streams of its
// type: the first and only video stream here is chosen as 1, because the audio stream has index 0.
TEST_F(PlayerGraphTest, AStreamReachesTheChosenOutputThroughTheDecoderOfItsFormat) {
    ASSERT_EQ(OpenOnly(AddScripted(u"simu://m/a.ptr", Streams({Audio(), kVideo}))), 0);
    Node* audio = OnStream(0);
    Node* video = OnStream(1);
    EXPECT_EQ(ClassOf(audio), CLASS_PDEC);
    EXPECT_EQ(ClassOf(After(audio)), CLASS_PAOA);
    EXPECT_EQ(ClassOf(video), CLASS_PDEV);
    EXPECT_EQ(ClassOf(After(video)), CLASS_PVOU);
    // The player's output pointers must name the very nodes at the end of the chains. Comparing
    // addresses catches a second output of the same class, which a class check would let through.
    EXPECT_EQ(player->AudioOutput, After(audio));
    EXPECT_EQ(player->VideoOutput, After(video));
    EXPECT_EQ(player->StreamChoice[PLAY_STREAM_AUDIO], 0);
    EXPECT_EQ(player->StreamChoice[PLAY_STREAM_VIDEO], 1);
    EXPECT_TRUE(PlayerInGraph(player, audio));
    EXPECT_TRUE(errors.empty());
}

// The audio output's own clock paces playback while the output is connected.
TEST_F(PlayerGraphTest, TheAudioOutputsClockBecomesTheMasterClockUntilItGoes) {
    // Fetched before the open, so that the clock after the close can be compared with the same
    // node and not just with its class.
    Node* system = ContextFindNode(node.Ctx, CLASS_SYST);
    ASSERT_EQ(OpenOnly(AddScripted(u"simu://m/a.ptr", Streams({Audio()}))), 0);
    ASSERT_NE(player->AudioOutput, nullptr);
    Node* timer = nullptr;
    NodeGet(player->AudioOutput, AOUT_TIMER, &timer, sizeof(timer));
    EXPECT_EQ(ClassOf(timer), CLASS_PTMR);
    EXPECT_EQ(player->Clock, timer);
    // The close takes the audio output away, and its timer can no longer pace anything, so the
    // player's clock has to move back to the system clock in the same call.
    PlayerClose(player, 0, 0, 0);
    EXPECT_EQ(player->AudioOutput, nullptr);
    EXPECT_EQ(player->Clock, system);
}

// Leaving a stream out differs from refusing it. Here the choice stays at 0 and StreamRefused at
// 0, while a stream whose codec is not supported ends with a choice of -1 and StreamRefused at 1.
TEST_F(PlayerGraphTest, WithoutAnAudioOutputClassAudioIsLeftOutSilently) {
    UseOutputs(0, CLASS_PVOU);
    ASSERT_EQ(OpenOnly(AddScripted(u"simu://m/a.ptr", Streams({Audio()}))), 0);
    EXPECT_EQ(OnStream(0), nullptr);
    EXPECT_EQ(player->AudioOutput, nullptr);
    EXPECT_EQ(player->StreamChoice[PLAY_STREAM_AUDIO], 0);
    EXPECT_EQ(player->StreamRefused[0], 0);
    EXPECT_TRUE(errors.empty());
}

TEST_F(PlayerGraphTest, OnlyTheChosenAudioStreamIsConnectedAndASwitchMovesTheGraph) {
    ASSERT_EQ(OpenOnly(AddScripted(u"simu://m/a.ptr", Streams({Audio(), Audio()}))), 0);
    EXPECT_NE(OnStream(0), nullptr);
    EXPECT_EQ(OnStream(1), nullptr);
    // Opening may already have set parameters on the reader. Emptying the record means that a
    // restart found in it below was caused by the switch.
    world.ReaderSets.clear();
    // Writing the choice by itself moves nothing; PlayerStreamChoiceChanged compares nothing for
    // the caller's benefit here but brings the graph in line with the new value, so the two steps
    // go in this order.
    player->StreamChoice[PLAY_STREAM_AUDIO] = 1;
    ASSERT_EQ(PlayerStreamChoiceChanged(player), 0);
    EXPECT_EQ(OnStream(0), nullptr);
    EXPECT_EQ(ClassOf(OnStream(1)), CLASS_PDEC);
    EXPECT_EQ(ClassOf(After(OnStream(1))), CLASS_PAOA);
    // The reader restarts the new stream at the clock's time.
    EXPECT_NE(std::find(world.ReaderSets.begin(), world.ReaderSets.end(), READER_RESTART_TIME),
              world.ReaderSets.end());
    // The decoder and the output, as for a single stream: the chain of the old stream must not
    // stay behind in the list.
    EXPECT_EQ(ArrayCount<PlayerGraphEntry>(&player->GraphNodes), 2u);
}

TEST_F(PlayerGraphTest, AnUnsupportedAudioCodecIsReportedOnceAndTheVideoStillPlays) {
    ASSERT_EQ(OpenOnly(AddScripted(u"simu://m/a.ptr",
                                   Streams({Audio(TEST_UNKNOWN_AUDIO_TAG), kVideo}))),
              0);
    // The open has already tried the stream once. These two further passes meet StreamRefused at 1
    // and must pass it over, which is why a single error is expected after three attempts.
    ASSERT_EQ(PlayerConnectStreams(player, -1, 0), 0);
    ASSERT_EQ(PlayerConnectStreams(player, -1, 0), 0);
    PacketFormat format{};
    NodeGet(player->Reader, READER_FORMAT, &format, sizeof(format));
    WChar name[64];
    PacketFormatDisplayName(&format, name, 64);
    // The codec's name is made with PacketFormatDisplayName from the format the reader reports, so
    // the expected text follows the formatter and is not a second copy of its wording.
    const std::u16string message =
        u"Audio codec (" + std::u16string(name) + u") not supported by the player!";
    ASSERT_EQ(errors.size(), 1u);
    // Just the end of the message is compared, which leaves room for text placed in front of it.
    EXPECT_EQ(errors[0].substr(errors[0].size() - message.size()), message);
    EXPECT_EQ(player->StreamRefused[0], 1);
    EXPECT_EQ(player->StreamChoice[PLAY_STREAM_AUDIO], -1);
    EXPECT_EQ(ClassOf(player->VideoOutput), CLASS_PVOU);
}

// A decoder that fails at its input format is passed over without a word: one that takes it
// decodes the stream.
TEST_F(PlayerGraphTest, ADecoderRefusingTheFormatIsSkippedSilently) {
    // All classes of the family but this one are made to refuse, so whichever order the decoders
    // are tried in, the stream can end up with no other class.
    const FourCC taking = FamilyClass(5);
    for (int i = 0; i < TEST_FAMILY_SIZE; ++i)
        if (FamilyClass(i) != taking)
            world.Refusing.push_back(FamilyClass(i));
    ASSERT_EQ(OpenOnly(AddScripted(u"simu://m/a.ptr", Streams({Audio(TEST_FAMILY_AUDIO_TAG)}))), 0);
    EXPECT_EQ(ClassOf(OnStream(0)), taking);
    // Refusals by single decoders do not count against the stream as long as one of them takes it.
    EXPECT_EQ(player->StreamRefused[0], 0);
    EXPECT_TRUE(errors.empty());
}

// When every decoder of the format refuses it, nothing plays the stream: it is reported once as
// a codec the player does not support, unless the decoder said why itself.
TEST_F(PlayerGraphTest, AStreamEveryDecoderRefusesIsReportedOnce) {
    // CLASS_PDEC is the decoder that Audio() streams get, and no other stands in for it, so its
    // refusal leaves the stream without a decoder.
    world.Refusing = {CLASS_PDEC};
    // Gives the error code a known text, so that the round in which the decoder explains itself
    // has a fixed message to look for.
    TextTableSet(&texts, 0, CLASS_ERR, ERR_INVALIDDATA, u"Invalid data!");
    for (const bool saysWhy : {false, true}) {
        SCOPED_TRACE(saysWhy ? "the decoder says why" : "the decoder refuses silently");
        world.RefusalSaysWhy = saysWhy;
        // Both rounds share the fixture. Without this the second round would count the first one's
        // error as well, and the check for exactly one would fail.
        errors.clear();
        ASSERT_EQ(OpenOnly(AddScripted(u"simu://m/a.ptr", Streams({Audio(), kVideo}))), 0);
        ASSERT_EQ(PlayerConnectStreams(player, -1, 0), 0);
        EXPECT_EQ(OnStream(0), nullptr);
        EXPECT_EQ(player->StreamRefused[0], 1);
        EXPECT_EQ(player->StreamChoice[PLAY_STREAM_AUDIO], -1);
        EXPECT_EQ(ClassOf(player->VideoOutput), CLASS_PVOU);
        PacketFormat format{};
        NodeGet(player->Reader, READER_FORMAT, &format, sizeof(format));
        WChar name[64];
        PacketFormatDisplayName(&format, name, 64);
        // The two messages exclude each other: when the decoder has given its reason, the general
        // one about the codec must not follow it, so one error is expected in both rounds.
        const std::u16string message = saysWhy ? u"Invalid data!"
                                               : u"Audio codec (" + std::u16string(name) +
                                                     u") not supported by the player!";
        ASSERT_EQ(errors.size(), 1u);
        // Checked first because the subtraction below is unsigned: a shorter error would wrap to a
        // huge position and substr would throw instead of reporting a failed comparison.
        ASSERT_GE(errors[0].size(), message.size());
        EXPECT_EQ(errors[0].substr(errors[0].size() - message.size()), message);
    }
}

TEST_F(PlayerGraphTest, TheEqualizerIsSplicedInFrontOfTheAudioOutputAndOutAgain) {
    ASSERT_EQ(OpenOnly(AddScripted(u"simu://m/a.ptr", Streams({Audio()}))), 0);
    Node* decoder = OnStream(0);
    Node* output = After(decoder);
    ASSERT_EQ(ClassOf(output), CLASS_PAOA);
    // In, out and in again: the third round shows that taking the equalizer out leaves the chain
    // in a state where it can be spliced in once more.
    for (const int use : {1, 0, 1}) {
        SCOPED_TRACE(use);
        // EQ_USE states what is wanted, and PlayerPlaceEqualizer then makes the graph agree with
        // it. The decoder and output must be the same nodes throughout, since splicing changes
        // links and does not rebuild the chain.
        NodeSet(equalizer, EQ_USE, &use, sizeof(use));
        ASSERT_EQ(PlayerPlaceEqualizer(player), 0);
        EXPECT_EQ(OnStream(0), decoder);
        EXPECT_EQ(After(decoder), use ? equalizer : output);
        // Once out, the equalizer must not keep its link to the output, or two nodes would point
        // at the same input.
        EXPECT_EQ(After(equalizer), use ? output : nullptr);
        EXPECT_EQ(PlayerInGraph(player, equalizer), use);
        // The link is checked from the receiving end too. The output's input pin must name the
        // node that feeds it, so forward and backward links change together.
        Pin feeding{};
        NodeGet(output, OUTP_IN, &feeding, sizeof(feeding));
        EXPECT_EQ(feeding.Target, use ? equalizer : decoder);
    }
    // A reconnect keeps the equalizer where it is.
    ASSERT_EQ(PlayerConnectStreams(player, -1, 1), 0);
    // The last round left EQ_USE at 1, so the equalizer belongs between the same two nodes after
    // the reconnect.
    EXPECT_EQ(After(decoder), equalizer);
    EXPECT_EQ(After(equalizer), output);
}

// Each accepted request adds the decoder's class to the refused ones, and the next connection
// picks a class that is not among them. The family needs at least PLAY_MAX_REFUSED + 1 classes for
// the last round to find one.
TEST_F(PlayerGraphTest, ADecoderAsksToBeReplacedUntilSixteenClassesAreRefused) {
    ASSERT_EQ(OpenOnly(AddScripted(u"simu://m/a.ptr",
                                   Streams({Audio(TEST_FAMILY_AUDIO_TAG)}))),
              0);
    std::set<FourCC> used;
    for (int i = 0; i < PLAY_MAX_REFUSED; ++i) {
        Node* decoder = OnStream(0);
        ASSERT_NE(decoder, nullptr) << i;
        const FourCC replaced = ClassOf(decoder);
        used.insert(replaced);
        // A request names both the node and the parameter that is to be replaced; CODEC_INPUT
        // stands for the decoder as a whole, unlike a request about its IDCT.
        const ParamRef request{decoder, CODEC_INPUT};
        ASSERT_EQ(PlayerReconnectRequest(player, &request), 0) << i;
        // The request leaves a mark, and PlayerConnectStreams carries out the replacement
        // afterwards.
        EXPECT_EQ(player->ReconnectRequested, 1);
        ASSERT_EQ(PlayerConnectStreams(player, -1, 1), 0);
        EXPECT_NE(ClassOf(OnStream(0)), replaced) << i;
    }
    Node* last = OnStream(0);
    used.insert(ClassOf(last));
    // Sixteen replaced classes and the one still in use make seventeen different ones. The check
    // inside the loop compares neighbours only, so this is what shows that a refused class never
    // returns.
    EXPECT_EQ(used.size(), size_t(PLAY_MAX_REFUSED + 1));
    const ParamRef request{last, CODEC_INPUT};
    // With the list of refused classes full, the request fails and changes nothing: no reconnect
    // is marked, the count stays at its limit and the last decoder remains connected to the
    // output.
    EXPECT_EQ(PlayerReconnectRequest(player, &request), ERR_NOTSUPPORTED);
    EXPECT_EQ(player->ReconnectRequested, 0);
    EXPECT_EQ(player->RefusedCount, PLAY_MAX_REFUSED);
    EXPECT_EQ(ClassOf(After(last)), CLASS_PAOA);
}

TEST_F(PlayerGraphTest, ADecoderWithoutAnAlternativeIsNotReplaced) {
    ASSERT_EQ(OpenOnly(AddScripted(u"simu://m/a.ptr", Streams({Audio()}))), 0);
    const ParamRef request{OnStream(0), CODEC_INPUT};
    EXPECT_EQ(PlayerReconnectRequest(player, &request), ERR_NOTSUPPORTED);
    // A request that cannot be met must not put the class among the refused ones, or the only
    // decoder of the format would be lost to later connections.
    EXPECT_EQ(player->RefusedCount, 0);
    // A request without a node gets the same answer as one without an alternative.
    const ParamRef none{nullptr, CODEC_INPUT};
    EXPECT_EQ(PlayerReconnectRequest(player, &none), ERR_NOTSUPPORTED);
}

TEST_F(PlayerGraphTest, ChangingTheAudioOutputClassReplacesTheOutputOnly) {
    ASSERT_EQ(OpenOnly(AddScripted(u"simu://m/a.ptr", Streams({Audio()}))), 0);
    Node* decoder = OnStream(0);
    ASSERT_EQ(PlayerSetOutputClass(player, PLAY_AOUT, CLASS_PAOB), 0);
    // The decoder is the same node as before, so changing the output does not restart decoding
    // with a new one.
    EXPECT_EQ(OnStream(0), decoder);
    EXPECT_EQ(ClassOf(After(decoder)), CLASS_PAOB);
    EXPECT_EQ(player->AudioOutput, After(decoder));
    // A class that is not registered falls back to the best one saved.
    ASSERT_EQ(PlayerSetOutputClass(player, PLAY_AOUT, FCC("NONE")), 0);
    EXPECT_EQ(player->AOut, CLASS_PAOA);
    EXPECT_EQ(ClassOf(After(decoder)), CLASS_PAOA);
    // After two changes of class there is still one decoder and one output; the replaced outputs
    // have left the list.
    EXPECT_EQ(ArrayCount<PlayerGraphEntry>(&player->GraphNodes), 2u);
}

// An IDCT-driven decoder gets the video output's hardware IDCT while acceleration is on, the
// software one otherwise, and the software one after it asked to be replaced.
TEST_F(PlayerGraphTest, TheIdctOfADecoderFollowsTheAccelerationSetting) {
    const TestStream coded{PACKET_VIDEO, TEST_IDCT_VIDEO, u"", u""};
    const std::u16string url = AddScripted(u"simu://m/v.ptr", Streams({coded}));
    for (const int accel : {1, 0}) {
        SCOPED_TRACE(accel);
        // Set before the open, because the IDCT is picked while the streams are being connected.
        player->VOutAccel = accel;
        ASSERT_EQ(OpenOnly(url), 0);
        Node* decoder = OnStream(0);
        ASSERT_EQ(ClassOf(decoder), CLASS_PDCI);
        EXPECT_EQ(ClassOf(After(decoder)), CLASS_PVOU);
        Node* idct = nullptr;
        NodeGet(decoder, TEST_IDCT_PARAM, &idct, sizeof(idct));
        EXPECT_EQ(ClassOf(idct), accel ? CLASS_PVOI : CLASS_PIDC);
        // With acceleration the decoder shares the node that the player holds as VideoIdct;
        // without it the decoder has one of its own.
        EXPECT_EQ(idct == player->VideoIdct, accel == 1);
    }
    // Acceleration stays on from here, so the software IDCT found at the end can come only from
    // the request.
    player->VOutAccel = 1;
    ASSERT_EQ(OpenOnly(url), 0);
    // Naming the IDCT parameter and not CODEC_INPUT asks for another IDCT, with the decoder class
    // still suitable for the stream.
    const ParamRef request{OnStream(0), TEST_IDCT_PARAM};
    ASSERT_EQ(PlayerReconnectRequest(player, &request), 0);
    ASSERT_EQ(PlayerConnectStreams(player, -1, 1), 0);
    Node* idct = nullptr;
    NodeGet(OnStream(0), TEST_IDCT_PARAM, &idct, sizeof(idct));
    EXPECT_EQ(ClassOf(idct), CLASS_PIDC);
}

// A video output that can go to the background (it answers 0x19), with the hardware IDCT of
// the test's video output ("PVOI").
constexpr FourCC CLASS_PVOB = FCC("PVOB");

// The value itself is of no interest; answering the parameter with success is what shows that this
// output can go to the background.
int ReleasableVideoBackgroundGet(Node*, int, void* out, size_t size) {
    return ParamCopyOut(out, size, 0);
}
int ReleasableVideoBackgroundSet(Node*, int, const void*, size_t) { return 0; }

// The closing entry ties the class to CLASS_PVOU, which is how it comes to offer the CLASS_PVOI
// transform that the accelerated case below expects.
const NodeMeta kReleasableVideoTable[] = {
    NM_CLASS(CLASS_PVOB),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"vcodec/YV12"),
    NM_GET(GRAPH_BACKGROUND, ReleasableVideoBackgroundGet),
    NM_SET(GRAPH_BACKGROUND, ReleasableVideoBackgroundSet),
    NM_END(CLASS_PVOU),
};

// 0xb5 gives the video output up: the video stream's chain leaves the graph with the output
// and whatever of it the decoder used, the audio plays on and playback pauses; taking it back
// connects the chain again and synchronises.
TEST_F(PlayerGraphTest, ReleasedVideoOutputLeavesTheGraphUntilItIsTakenBack) {
    node.Register(kReleasableVideoTable);
    UseOutputs(CLASS_PAOA, CLASS_PVOB);
    // Goes through the player's parameters, the way a host would, so the handling of PLAY_PLAY and
    // PLAY_VIDEO_RELEASE is tested and not just the functions behind it.
    auto set = [this](int id, int value) {
        return NodeSet(&player->Base, id, &value, sizeof(value));
    };
    auto idctOf = [](Node* decoder) {
        Node* idct = nullptr;
        NodeGet(decoder, TEST_IDCT_PARAM, &idct, sizeof(idct));
        return ClassOf(idct);
    };
    // The cases differ in what the decoder takes from the output: in the first nothing but a place
    // to send pictures, in the second the output's IDCT, to which the decoder must not keep a
    // pointer once the output is gone.
    struct Case {
        const char* Name;
        TestStream Video;
        int Accel;
    };
    const Case cases[] = {
        {"decoded pictures", kVideo, 0},
        {"the output's own IDCT", TestStream{PACKET_VIDEO, TEST_IDCT_VIDEO, u"", u""}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        player->VOutAccel = c.Accel;
        ASSERT_EQ(OpenOnly(AddScripted(u"simu://m/a.ptr", Streams({Audio(), c.Video}))), 0);
        Node* decoder = OnStream(1);
        Node* output = After(decoder);
        ASSERT_EQ(ClassOf(output), CLASS_PVOB);
        ASSERT_EQ(player->VideoOutput, output);
        if (c.Accel) {
            ASSERT_EQ(idctOf(decoder), CLASS_PVOI);
        }
        // Playback has to be running, or the pause that the release causes could not be seen.
        ASSERT_EQ(set(PLAY_PLAY, 1), 0);
        ASSERT_EQ(player->Playing, 1);

        // Counted after playback has started, so the difference below is due to the release alone.
        const size_t liveNodes = node.LiveNodes();
        ASSERT_EQ(set(PLAY_VIDEO_RELEASE, 1), 0);
        EXPECT_EQ(player->VideoReleased, 1);
        EXPECT_EQ(player->VideoOutput, nullptr);
        EXPECT_EQ(player->VideoIdct, nullptr);
        // The video stream is left without its chain; the output and its IDCT are gone.
        EXPECT_EQ(OnStream(1), nullptr);
        // Of the four nodes, the audio decoder and the audio output remain.
        EXPECT_EQ(ArrayCount<PlayerGraphEntry>(&player->GraphNodes), 2u);
        // Three in both cases: the output has its IDCT even when the decoder makes no use of it,
        // and in the second case the decoder borrows that one and adds none.
        EXPECT_EQ(node.LiveNodes(), liveNodes - 3) << "the decoder, the output and its IDCT";
        EXPECT_EQ(ClassOf(After(OnStream(0))), CLASS_PAOA) << "the audio stays";
        EXPECT_EQ(player->Playing, 0);
        EXPECT_EQ(player->Priming, 1);
        EXPECT_EQ(set(PLAY_VIDEO_RELEASE, 1), 0) << "a second release changes nothing";
        EXPECT_EQ(player->VideoOutput, nullptr);

        // As after the first synchronisation: the reader can seek.
        player->Syncing = 0;
        AsReader(player->Reader)->SeekAllowed = 1;
        ASSERT_EQ(set(PLAY_VIDEO_RELEASE, 0), 0);
        EXPECT_EQ(player->VideoReleased, 0);
        EXPECT_EQ(ClassOf(After(OnStream(1))), CLASS_PVOB);
        EXPECT_EQ(player->VideoOutput, After(OnStream(1)));
        if (c.Accel) {
            EXPECT_EQ(idctOf(OnStream(1)), CLASS_PVOI);
        }
        // Syncing was cleared by hand above, so the 1 has to come from taking the output back.
        EXPECT_EQ(player->Syncing, 1) << "the media synchronises again";
        // Taking the output back does not undo the pause; playback needs PLAY_PLAY to be set
        // again.
        EXPECT_EQ(player->Playing, 0) << "it stays paused";
        EXPECT_TRUE(errors.empty());
        PlayerClose(player, 0, 0, 0);
    }
}

// A title and a language give "Director [de]", and either one stands alone when the other is
// missing. The number counts streams of the same type: with a video stream between them, the audio
// streams at index 0 and 2 are "Audio 1" and "Audio 2".
TEST_F(PlayerGraphTest, StreamsAreNamedByTheirTagsElseByTypeAndNumber) {
    struct Case {
        std::vector<TestStream> Streams;
        std::vector<std::u16string> Names;
    };
    const Case cases[] = {
        {{Audio(TEST_AUDIO_TAG, u"Director", u"de")}, {u"Director [de]"}},
        {{Audio(), kVideo, Audio()}, {u"Audio 1", u"Audio 2"}},
        {{Audio(TEST_AUDIO_TAG, u"Commentary"), Audio(TEST_AUDIO_TAG, u"", u"fr")},
         {u"Commentary", u"[fr]"}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(OpenOnly(AddScripted(u"simu://m/a.ptr", Streams(c.Streams))), 0);
        ChoiceList list{};
        ASSERT_EQ(PlayerStreamChoices(player, PLAY_ASTRM | PARAM_CHOICES, &list, sizeof(list)), 0);
        std::vector<std::u16string> names;
        // The names lie one after another, each closed by a zero, so a step is the length plus
        // one. An empty name would still move the pointer on.
        for (const WChar* n = reinterpret_cast<const WChar*>(list.Names.Begin);
             n < reinterpret_cast<const WChar*>(list.Names.End); n += StrLen(n) + 1)
            names.push_back(n);
        EXPECT_EQ(names, c.Names);
        EXPECT_EQ(list.ElementSize, int(sizeof(int)));
        // The caller owns both arrays of the list and has to free them, in each round, before the
        // list is filled anew.
        ArrayFree(&list.Names);
        ArrayFree(&list.Values);
    }
}

// Inside the processing thread's parse only ProcessLock is held: a stream found there waits for
// the thread to connect it under every lock.
TEST_F(PlayerGraphTest, AStreamAddedOutsideAnOpenIsOnlyMarked) {
    ASSERT_EQ(OpenOnly(AddScripted(u"simu://m/a.ptr", Streams({kVideo}))), 0);
    EXPECT_EQ(player->StreamsAdded, 0);
    ReaderStream* added = ReaderStreamAdd(AsReader(player->Reader), sizeof(ReaderStream));
    ASSERT_NE(added, nullptr);
    // The format is complete before the stream is announced, since the decoder is looked up by it.
    added->Format.Type = PACKET_AUDIO;
    added->Format.Audio.FormatTag = TEST_AUDIO_TAG;
    ReaderStreamReady(AsReader(player->Reader), added);
    EXPECT_EQ(player->StreamsAdded, 1);
    EXPECT_EQ(OnStream(1), nullptr);
    // Takes the part of the processing thread: this call connects the stream that was only marked
    // until now.
    ASSERT_EQ(PlayerConnectStreams(player, -1, 0), 0);
    EXPECT_EQ(ClassOf(OnStream(1)), CLASS_PDEC);
}

TEST_F(PlayerGraphTest, ClosingEmptiesTheGraph) {
    const size_t before = node.LiveNodes();
    ASSERT_EQ(OpenOnly(AddScripted(u"simu://m/a.ptr", Streams({Audio(), kVideo}))), 0);
    // A decoder and an output for each of the two streams.
    EXPECT_EQ(ArrayCount<PlayerGraphEntry>(&player->GraphNodes), 4u);
    PlayerClose(player, 0, 0, 0);
    EXPECT_EQ(ArraySize(&player->GraphNodes), 0u);
    EXPECT_EQ(player->VideoOutput, nullptr);
    // An equal count shows that the nodes were deleted and not merely taken off the list.
    EXPECT_EQ(node.LiveNodes(), before);
}

}  // namespace
