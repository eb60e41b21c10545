// UIMP, the media properties.
#include "nuvoui/library/media_properties.h"

#include <vector>

#include "engine/equalizer_ids.h"
#include "engine/flow.h"
#include "engine/format_reader.h"
#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "platform/stream.h"
#include "player/player.h"
#include "runtime/lang_text.h"
#include "runtime/packet_format.h"
#include "runtime/str.h"
#include "runtime/value_text.h"

namespace {

constexpr size_t kMpTextChars = 1024;
constexpr int kMpFileLines = 6;
constexpr int kMpUrlLabel = 0x302;
constexpr int kMpFormatLabel = 0x100;
constexpr int kMpCodecLabel = 0x101;
constexpr int kMpFrameRateLabel = 0x104;
constexpr int kMpVideoSizeLabel = 0x106;
constexpr int kMpBitRateLabel = 0x109;
constexpr int kMpPlayedLabel = 0x10A;
constexpr int kMpDroppedLabel = 0x10B;
constexpr int kMpPlayedFpsLabel = 0x10C;
constexpr int kMpAudioFormatLabel = 0x10D;
constexpr int kMpDurationLabel = 0x33;
constexpr int kMpFileSizeLabel = 0x44;
constexpr int kMpStreamKindLabel = 0x120;   // + the packet type: "Video", "Audio", "Subtitle"

// The tag lines, in their order.
const MediaPropTag kMpTags[] = {
    {PLAY_TITLE, 0x110}, {PLAY_ARTIST, 0x111}, {PLAY_ALBUM, 0x112}, {PLAY_GENRE, 0x114},
    {PLAY_YEAR, 0x11A},  {PLAY_AUTHOR, 0x115}, {PLAY_COMMENT, 0x118},
};

MediaPropNode* MpNode(Node* node) { return AsMediaProp(node); }
// Points into the node's array, which MpFree releases, so the pointer must not be kept across a
// rebuild.
const MediaPropTag* MpTags(Node* list) { return ArrayBegin<MediaPropTag>(&MpNode(list)->Tags); }
int MpTagCount(Node* list) { return int(ArrayCount<MediaPropTag>(&MpNode(list)->Tags)); }
const MediaPropBlock* MpBlocks(Node* list) { return ArrayBegin<MediaPropBlock>(&MpNode(list)->Blocks); }
int MpBlockCount(Node* list) { return int(ArrayCount<MediaPropBlock>(&MpNode(list)->Blocks)); }

// MediaPropRebuild counts the frame-rate rows with this test and MpOutputLine finds them with it.
// Both must agree, or rows and lines drift apart.
bool MpHasRate(const MediaPropBlock& b) { return b.Type == PACKET_VIDEO && b.Present[1]; }

void MpFree(Node* list) {
    ArrayFree(&MpNode(list)->Tags);
    ArrayFree(&MpNode(list)->Blocks);
    // Reader and Input are borrowed from the player and the reader, so they are forgotten here and
    // not freed. Null also makes MpFileLine leave out their values.
    MpNode(list)->Reader = nullptr;
    MpNode(list)->Input = nullptr;
    MpNode(list)->StreamCount = 0;
}

// The display name of a class: its language text 0, else its name.
void MpClassName(Node* list, FourCC cls, WChar* out, size_t capacity) {
    // Class 0, or a class with neither a text nor a name, leaves this empty string as the result.
    out[0] = 0;
    if (!cls)
        return;
    const WChar* text = LangGetText(cls, 0);
    if (!*text)
        text = ClassGetString(ClassFind(NodeGetContext(list), cls), CLASS_STRING_NAME);
    if (text)
        StrCopy(out, capacity, text);
}

// The class that handles stream i: the node its pin feeds, unless that is an output or the
// equalizer; else the first class that takes the format.
void MpCodecName(Node* list, int i, const PacketFormat* format, WChar* out, size_t capacity) {
    out[0] = 0;
    Pin pin{nullptr, 0};
    Node* reader = MpNode(list)->Reader;
    // A pin that leads straight to an output or the equalizer has no codec node to name, so the
    // lookup by format below is used instead.
    if (NodeGet(reader, READER_PIN + i, &pin, sizeof(pin)) == 0 && pin.Target &&
        !NodeIsA(pin.Target, CLASS_OUTP) && !NodeIsA(pin.Target, CLASS_EQUA)) {
        MpClassName(list, NodeGetClass(pin.Target)->Vtable.Class, out, capacity);
        return;
    }
    Array classes{};
    PacketFormatFindClasses(NodeGetContext(list), &classes, format);
    // Only the first match is shown; with none, the name stays empty.
    if (ArrayCount<FourCC>(&classes))
        MpClassName(list, ArrayBegin<FourCC>(&classes)[0], out, capacity);
    ArrayFree(&classes);
}

void MpAddBlock(Node* list, int i) {
    PacketFormat format{};
    if (NodeGet(MpNode(list)->Reader, READER_FORMAT + i, &format, sizeof(format)) != 0)
        return;
    // Starts at zero, so a packet type that no branch below handles keeps Rows at 0 and gets no
    // block.
    MediaPropBlock b{};
    b.Type = format.Type;
    b.ByteRate = format.ByteRate;
    if (format.Type == PACKET_VIDEO) {
        b.Width = format.Video.Width;
        b.Height = format.Video.Height;
        b.RateNum = format.PacketRate.Num;
        b.RateDen = format.PacketRate.Den;
        // The meaning of Present depends on the type: size, frame rate and bit rate for video, but
        // format and bit rate for audio. MpBlockLine must read it in the same way.
        b.Present[0] = b.Width || b.Height;
        b.Present[1] = b.RateNum || b.RateDen;
        b.Present[2] = b.ByteRate != 0;
        // The fixed 3 are the name, the codec and an empty line. A video stream with all three
        // facts has 6 rows, of which the last is empty.
        b.Rows = 3 + b.Present[0] + b.Present[1] + b.Present[2];
    } else if (format.Type == PACKET_AUDIO) {
        b.SampleRate = format.Audio.SampleRate;
        b.Channels = format.Audio.Channels;
        b.Present[0] = b.SampleRate || b.Channels;
        b.Present[1] = b.ByteRate != 0;
        b.Rows = 3 + b.Present[0] + b.Present[1];
    } else if (format.Type == PACKET_SUBTITLE) {
        b.Rows = 3;
    }
    if (b.Rows) {
        PacketFormatDisplayName(&format, b.Name, MEDIAPROP_NAME_CHARS);
        MpCodecName(list, i, &format, b.Codec, MEDIAPROP_NAME_CHARS);
        ArrayAppend(&MpNode(list)->Blocks, &b, sizeof(b), 0);
    }
    // The format is the copy the reader published, lent: its extra bytes stay the reader's. A
    // stream whose format is not known yet has no block until the reader publishes more.
}

Node* MpOutput(Node* list) {
    Node* output = nullptr;
    // Asked of the player on each call and not kept in the node, so a changed or missing output is
    // noticed the next time a line is drawn.
    if (MpNode(list)->Player)
        NodeGet(MpNode(list)->Player, PLAY_VOUTPUT, &output, sizeof(output));
    return output;
}

// "label : value"; without a value the label and " : " alone.
void MpLine(WChar* text, size_t capacity, FourCC cls, int label, const WChar* value) {
    StrCopy(text, capacity, LangGetText(cls, label));
    StrConcat(text, capacity, u" : ");
    if (value)
        StrConcat(text, capacity, value);
}

void MpRate(WChar* out, size_t capacity, int num, int den) {
    // Counts in thousandths, in 64 bits so that the product cannot overflow. 30000/1001 gives
    // 29970 and is shown as "29.970"; a zero denominator gives "0.000".
    const int64_t milli = den ? int64_t(num) * 1000 / den : 0;
    StrPrintf(out, capacity, u"%d.%03d", int(milli / 1000), int(milli % 1000));
}

void MpFileLine(Node* list, int line, WChar* text, size_t capacity) {
    MediaPropNode* m = MpNode(list);
    std::vector<WChar> value(kMpTextChars, 0);
    switch (line) {
    case 0: {
        const int ok = m->Input && NodeGet(m->Input, STREAM_URL, value.data(), value.size() * sizeof(WChar)) == 0;
        // Ends the text inside the buffer even if the stream filled all of it.
        value.back() = 0;
        MpLine(text, capacity, LANG_PLST, kMpUrlLabel, ok ? value.data() : nullptr);
        return;
    }
    case 2:
        // Without a reader the label is still drawn, but with no value after it.
        if (m->Reader)
            MpClassName(list, NodeGetClass(m->Reader)->Vtable.Class, value.data(), value.size());
        MpLine(text, capacity, LANG_MEDI, kMpFormatLabel, m->Reader ? value.data() : nullptr);
        return;
    case 3: {
        Tick duration = 0;
        const int ok = m->Reader && NodeGet(m->Reader, READER_DURATION, &duration, sizeof(duration)) == 0;
        if (ok)
            TimeToStr(value.data(), value.size(), duration, 0, 1, 0);
        MpLine(text, capacity, LANG_FMT_, kMpDurationLabel, ok ? value.data() : nullptr);
        return;
    }
    case 4: {
        FilePos size = 0;
        const int ok = m->Reader && NodeGet(m->Reader, READER_FILESIZE, &size, sizeof(size)) == 0;
        // Whole kilobytes, rounded down: 1536 bytes show as "1 KB" and 1000 bytes as "0 KB".
        if (ok)
            StrPrintf(value.data(), value.size(), u"%d KB", int(size / 1024));
        MpLine(text, capacity, LANG_FMT_, kMpFileSizeLabel, ok ? value.data() : nullptr);
        return;
    }
    default:
        return;   // the empty lines
    }
}

void MpBlockLine(const MediaPropBlock& b, int line, WChar* text, size_t capacity) {
    WChar value[MEDIAPROP_NAME_CHARS];
    if (line == 0) {
        // The packet type is added to the label number, so the language texts must follow the
        // order of the packet types.
        MpLine(text, capacity, CLASS_PLAY, kMpStreamKindLabel + b.Type, b.Name);
        return;
    }
    if (line == 1) {
        MpLine(text, capacity, LANG_MEDI, kMpCodecLabel, b.Codec);
        return;
    }
    if (b.Type == PACKET_VIDEO) {
        // Each fact has a fixed line number, and lines that match none of the tests stay empty.
        if (line == 2 && b.Present[0]) {
            StrPrintf(value, MEDIAPROP_NAME_CHARS, u"%d x %d", b.Width, b.Height);
            MpLine(text, capacity, LANG_MEDI, kMpVideoSizeLabel, value);
        } else if (line == 3 && b.Present[1]) {
            MpRate(value, MEDIAPROP_NAME_CHARS, b.RateNum, b.RateDen);
            MpLine(text, capacity, LANG_MEDI, kMpFrameRateLabel, value);
        } else if (line == 4 && b.Present[2]) {
            // Bytes per second become thousands of bits: 16000 gives 128 kbit/s. The value is
            // widened first because eight times the rate may not fit an int.
            StrPrintf(value, MEDIAPROP_NAME_CHARS, u"%d kbit/s", int(int64_t(b.ByteRate) * 8 / 1000));
            MpLine(text, capacity, LANG_MEDI, kMpBitRateLabel, value);
        }
    } else if (b.Type == PACKET_AUDIO) {
        if (line == 2 && b.Present[0]) {
            StrPrintf(value, MEDIAPROP_NAME_CHARS, u"%d Hz %d Ch", b.SampleRate, b.Channels);
            MpLine(text, capacity, LANG_MEDI, kMpAudioFormatLabel, value);
        } else if (line == 3 && b.Present[1]) {
            StrPrintf(value, MEDIAPROP_NAME_CHARS, u"%d kbit/s", int(int64_t(b.ByteRate) * 8 / 1000));
            MpLine(text, capacity, LANG_MEDI, kMpBitRateLabel, value);
        }
    }
}

void MpOutputLine(Node* list, int line, WChar* text, size_t capacity) {
    Node* output = MpOutput(list);
    if (!output)
        return;
    // The counters are read at every draw, so the lines show the output's numbers of that moment
    // without a rebuild.
    const int played = NodeGetInt(output, OUTP_TOTAL, 0);
    const int dropped = NodeGetInt(output, OUTP_DROPPED, 0);
    WChar value[MEDIAPROP_NAME_CHARS];
    if (line < 2) {
        StrPrintf(value, MEDIAPROP_NAME_CHARS, u"%d", line == 0 ? played : dropped);
        MpLine(text, capacity, LANG_MEDI, line == 0 ? kMpPlayedLabel : kMpDroppedLabel, value);
        return;
    }
    int n = line - 2;
    for (int i = 0; i < MpBlockCount(list); ++i) {
        const MediaPropBlock& b = MpBlocks(list)[i];
        if (!MpHasRate(b) || n-- > 0)
            continue;
        // rate x played / (played + dropped), reduced while it would overflow.
        int64_t num = int64_t(b.RateNum) * played, den = int64_t(b.RateDen) * (int64_t(played) + dropped);
        // Halving both sides keeps the ratio nearly the same. 30000/1001 with 100000 frames played
        // and none dropped starts at 3000000000/100100000 and fits after one step.
        while (num > INT32_MAX || den > INT32_MAX || num < INT32_MIN) {
            num /= 2;
            den /= 2;
        }
        // At 25/1 with 900 frames played and 100 dropped this is 22500/1000, that is 22.5 frames
        // per second.
        const Fraction fps{int32_t(num), int32_t(den)};
        FractionToStr(value, MEDIAPROP_NAME_CHARS, &fps, 0, 3);
        MpLine(text, capacity, LANG_MEDI, kMpPlayedFpsLabel, value);
        return;
    }
}

Node* MpGetCell(Node* list, int row, int, WChar* text, size_t capacity) {
    if (!text || !capacity)
        return nullptr;
    text[0] = 0;
    if (row < 0 || row >= MpNode(list)->List.Rows)
        return nullptr;
    if (row < MpTagCount(list)) {
        const MediaPropTag& tag = MpTags(list)[row];
        std::vector<WChar> value(kMpTextChars, 0);
        // The value is fetched from the player at each draw; Tags holds only the parameter and its
        // label.
        if (MpNode(list)->Player)
            NodeGet(MpNode(list)->Player, tag.Param, value.data(), value.size() * sizeof(WChar));
        value.back() = 0;
        MpLine(text, capacity, CLASS_PLAY, tag.Label, value.data());
        return nullptr;
    }
    row -= MpTagCount(list);
    if (row < kMpFileLines) {
        MpFileLine(list, row, text, capacity);
        return nullptr;
    }
    row -= kMpFileLines;
    for (int i = 0; i < MpBlockCount(list); ++i) {
        const MediaPropBlock& b = MpBlocks(list)[i];
        if (row < b.Rows) {
            MpBlockLine(b, row, text, capacity);
            return nullptr;
        }
        row -= b.Rows;
    }
    // What is left over counts from the first line after the blocks. Without an output,
    // MpOutputLine writes nothing and the cell stays empty.
    MpOutputLine(list, row, text, capacity);
    text[capacity - 1] = 0;
    return nullptr;
}

int MpStart(Node* list) {
    const int result = reinterpret_cast<const WidgetVtable*>(NodeGetSuper(list, CLASS_UIMP))->Start(list);
    MediaPropNode* m = MpNode(list);
    m->Player = NodeFind(CLASS_PLAY);
    // Set after the base class's Start, so that its work cannot override these values.
    m->List.Selectable = 0;
    m->List.TopRow = 0;
    if (m->Player) {
        // Subscribed without a call, because the PLAY_TITLE line that follows calls
        // MediaPropRebuild at once; one build at start is enough.
        NodeSubscribe(m->Player, PLAY_FORMAT, MediaPropRebuild, list);
        NodeSubscribeAndCall(m->Player, PLAY_TITLE, MediaPropRebuild, list);
    }
    return result;
}

void MpStop(Node* list) {
    MediaPropNode* m = MpNode(list);
    // The subscriptions end before MpFree, so no notification can fill the arrays again once they
    // are released.
    if (m->Player) {
        NodeUnsubscribe(m->Player, PLAY_TITLE, MediaPropRebuild, list);
        NodeUnsubscribe(m->Player, PLAY_FORMAT, MediaPropRebuild, list);
    }
    MpFree(list);
    reinterpret_cast<const WidgetVtable*>(NodeGetSuper(list, CLASS_UIMP))->Stop(list);
}

// After a Stop there is nothing left to free; this covers a node that still holds its arrays when
// it is deleted.
void MpDelete(Node* list) { MpFree(list); }

}  // namespace

int MediaPropRebuild(void* user) {
    Node* list = static_cast<Node*>(user);
    MediaPropNode* m = MpNode(list);
    // Everything is built anew on each notification. Reader is null from here on, so if the player
    // gives none, the stream part is skipped.
    MpFree(list);
    std::vector<WChar> text(kMpTextChars, 0);
    for (const MediaPropTag& tag : kMpTags) {
        // Cleared for each tag, so the text of the previous one cannot make an empty tag count as
        // present. Tags without text get no line.
        text[0] = 0;
        if (m->Player && NodeGet(m->Player, tag.Param, text.data(), text.size() * sizeof(WChar)) == 0 && text[0])
            ArrayAppend(&m->Tags, &tag, sizeof(tag), 0);
    }
    if (m->Player)
        NodeGet(m->Player, PLAY_FORMAT, &m->Reader, sizeof(m->Reader));
    int streamRows = 0, rated = 0;
    if (m->Reader) {
        NodeGet(m->Reader, READER_INPUT, &m->Input, sizeof(m->Input));
        m->StreamCount = NodeGetInt(m->Reader, READER_STREAMCOUNT, 0);
        // The index is added to READER_FORMAT and READER_PIN to form parameter ids, so it must
        // stay below READER_MAX_STREAMS whatever count the reader reports.
        for (int i = 0; i < m->StreamCount && i < READER_MAX_STREAMS; ++i)
            MpAddBlock(list, i);
        for (int i = 0; i < MpBlockCount(list); ++i) {
            streamRows += MpBlocks(list)[i].Rows;
            rated += MpHasRate(MpBlocks(list)[i]);
        }
    }
    // The 5 is the file section without its closing empty line; with an output, the 3 adds that
    // line and the two counters. With 3 tags, blocks of 6 and 5 rows, one frame rate and an
    // output: 3 + 5 + 11 + 1 + 3 = 23.
    ListSetRows(list, MpTagCount(list) + 5 + streamRows + rated + (MpOutput(list) ? 3 : 0));
    WidgetInvalidateRect(list, nullptr);
    return 0;
}

const NodeMeta MediaPropClassTable[] = {
    NM_CLASS(CLASS_UIMP),
    NM_SIZE(sizeof(MediaPropNode)),
    NM_STRING(CLASS_STRING_NAME, u"MediaProp"),
    NM_DELETE(MpDelete),
    NM_SLOT(WidgetVtable, Start, MpStart),
    NM_SLOT(WidgetVtable, Stop, MpStop),
    NM_SLOT(ListVtable, GetCell, MpGetCell),
    NM_END(CLASS_UILV),
};
