// UIBE, the benchmark results.
#include "app/bench_results.h"

#include <algorithm>
#include <cstring>

#include "engine/flow.h"
#include "engine/format_reader.h"
#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "host/os/debug_log.h"
#include "host/os/text.h"
#include "player/player.h"
#include "platform/stream.h"
#include "runtime/errors.h"
#include "runtime/lang_text.h"
#include "runtime/muldiv.h"
#include "runtime/packet_format.h"
#include "runtime/str.h"
#include "runtime/tick.h"
#include "runtime/value_text.h"

namespace {

// Shares RowIds with the result ids. Those start at 0x100, so 0 cannot be taken for a result.
constexpr int kSeparator = 0;
// The kbit/s rates from here on show as Mbit/s.
constexpr int64_t kMegabit = 1000;
constexpr size_t kValueChars = 64;

// The results are computed in 64 bits but stored in 32-bit fields. An excessive value stops at the
// end of the int32 range instead of wrapping to a wrong sign.
int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A null output or a failed read counts as 0, which Layout takes as "no value", so the row is left
// out.
int CountTotal(Node* output) {
    int total = 0;
    return output && NodeGet(output, OUTP_TOTAL, &total, sizeof(total)) == 0 ? total : 0;
}

// The audio output's Total counts bytes: samples are bytes per sample (and per channel unless
// the channels lie in planes) of its input.
int AudioSamples(Node* output) {
    // Starts as the byte count and is returned undivided when the input format cannot be read, is
    // not audio or has fewer than 8 bits. The last test also keeps the divisor Bits / 8 from being
    // 0. For 16-bit interleaved stereo, 176400 bytes / 2 / 2 gives 44100 samples.
    int count = CountTotal(output);
    PacketFormat in{};
    if (!output || NodeGet(output, OUTP_IN | PIN_FORMAT, &in, sizeof(in)) != 0 || in.Type != PACKET_AUDIO ||
        in.Audio.Bits < 8)
        return count;
    count /= in.Audio.Bits / 8;
    if (!(in.Audio.Flags & AUDIO_PLANAR) && in.Audio.Channels != 0)
        count /= in.Audio.Channels;
    return count;
}

// Null for a missing player as well as for an unset parameter. The results go straight into
// CountTotal and AudioSamples, which accept null.
Node* PlayerNodeParam(Node* player, int id) {
    Node* node = nullptr;
    return player && NodeGet(player, id, &node, sizeof(node)) == 0 ? node : nullptr;
}

// Picks the rows from the fields as they stand, so it has to run after they are all computed. The
// list holds twelve results and two separators, exactly BENCH_MAX_ROWS, so a new result needs a
// larger RowIds. The separators do not depend on any value: RowCount is 2 even when nothing was
// measured.
void Layout(BenchResultsNode* b) {
    const struct {
        int Id;
        bool Shown;
    } order[] = {
        {UIBE_AVERAGESPEED, b->AverageSpeed.Num != 0},
        {UIBE_VIDEOFRAMES, b->VideoFrames != 0},
        {UIBE_AUDIOSAMPLES, b->AudioSamples != 0},
        {UIBE_AMOUNTOFDATA, b->AmountOfData != 0},
        {kSeparator, true},
        {UIBE_BENCHTIME, b->BenchTime != 0},
        {UIBE_BENCHFRAMERATE, b->BenchFrameRate.Num != 0},
        {UIBE_BENCHSAMPLERATE, b->BenchSampleRate != 0},
        {UIBE_BENCHDATARATE, b->BenchDataRate != 0},
        {kSeparator, true},
        {UIBE_ORIGINALTIME, b->OriginalTime != 0},
        {UIBE_ORIGINALFRAMERATE, b->OriginalFrameRate.Num != 0},
        {UIBE_ORIGINALSAMPLERATE, b->OriginalSampleRate != 0},
        {UIBE_ORIGINALDATARATE, b->OriginalDataRate != 0},
    };
    b->RowCount = 0;
    for (const auto& row : order)
        if (row.Shown)
            b->RowIds[b->RowCount++] = row.Id;
}

// Bytes per second as kbit/s below 1000, else Mbit/s with two decimals.
void DataRateText(WChar* out, size_t capacity, int32_t bytesPerSecond) {
    // Widened before the multiplication, since 8 times a large int32 would overflow. 16000 bytes
    // per second show as 128 kbit/s; 187500 give 1500 kbit, shown as the fraction 1500/1000 in
    // Mbit/s.
    const int64_t kbit = int64_t(bytesPerSecond) * 8 / 1000;
    if (kbit < kMegabit) {
        StrPrintfChecked(out, capacity, u"%d kbit/s", int(kbit));
        return;
    }
    Fraction mbit;
    FractionFromInt64(&mbit, kbit, kMegabit);
    FractionToStr(out, capacity, &mbit, 0, 2);
    StrCatPrintf(out, capacity, u" Mbit/s");
}

void ValueText(BenchResultsNode* b, int id, WChar* out, size_t capacity) {
    switch (id) {
    case UIBE_AVERAGESPEED:
        FractionToStr(out, capacity, &b->AverageSpeed, 1, 2);
        return;
    case UIBE_VIDEOFRAMES:
        StrPrintfChecked(out, capacity, u"%d", b->VideoFrames);
        return;
    case UIBE_AUDIOSAMPLES:
        StrPrintfChecked(out, capacity, u"%d", b->AudioSamples);
        return;
    case UIBE_BENCHSAMPLERATE:
        StrPrintfChecked(out, capacity, u"%d", b->BenchSampleRate);
        return;
    case UIBE_ORIGINALSAMPLERATE:
        StrPrintfChecked(out, capacity, u"%d", b->OriginalSampleRate);
        return;
    case UIBE_AMOUNTOFDATA:
        StrPrintfChecked(out, capacity, u"%d KB", b->AmountOfData);
        return;
    case UIBE_BENCHTIME:
        TimeToStr(out, capacity, b->BenchTime, 0, 1, 0);
        return;
    case UIBE_ORIGINALTIME:
        TimeToStr(out, capacity, b->OriginalTime, 0, 1, 0);
        return;
    case UIBE_BENCHFRAMERATE:
        FractionToStr(out, capacity, &b->BenchFrameRate, 0, 2);
        return;
    case UIBE_ORIGINALFRAMERATE:
        FractionToStr(out, capacity, &b->OriginalFrameRate, 0, 2);
        return;
    case UIBE_BENCHDATARATE:
        DataRateText(out, capacity, b->BenchDataRate);
        return;
    case UIBE_ORIGINALDATARATE:
        DataRateText(out, capacity, b->OriginalDataRate);
        return;
    default:
        StrCopy(out, capacity, u"");
        return;
    }
}

// The column is ignored because a row is one composed line. The text goes into the caller's buffer
// and no node is handed back.
Node* BeGetCell(Node* list, int row, int, WChar* text, size_t capacity) {
    BenchResultsCellText(list, row, text, capacity);
    return nullptr;
}

// Computes before the list view's own Start, so that the base class starts with the final row
// count.
int BeStart(Node* list) {
    BenchResultsCompute(list);
    // The rows as they show, for whoever follows the program's debug log (a test of it whole).
    for (int row = 0; row < AsBenchResults(list)->RowCount; ++row) {
        // Twice the size of a value, to leave room for the label and the " : " in front of it.
        WChar text[kValueChars * 2];
        BenchResultsCellText(list, row, text, kValueChars * 2);
        if (text[0])
            host::OutputDebugLine(("benchmark: " + host::Utf16ToUtf8(text)).c_str());
    }
    return reinterpret_cast<const WidgetVtable*>(NodeGetSuper(list, CLASS_UIBE))->Start(list);
}

}  // namespace

// Reads three totals (bytes, frames, samples), derives from them the time the media takes at
// normal speed, and divides by that time and by the benchmark's. For example, 3000 frames at 25
// per second are 120 s; run in 40 s, they give a speed of 3 and 75 frames per second.
void BenchResultsCompute(Node* list) {
    BenchResultsNode* b = AsBenchResults(list);
    // Clears one contiguous block from VideoFrames through RowCount and leaves the list part
    // alone. A result field added outside that span would keep its value from the previous start.
    memset(&b->VideoFrames, 0,
           offsetof(BenchResultsNode, RowCount) + sizeof(b->RowCount) - offsetof(BenchResultsNode, VideoFrames));
    Node* player = NodeFind(CLASS_PLAY);
    Node* reader = PlayerNodeParam(player, PLAY_FORMAT);
    const Tick benchTime = NodeGetInt(player, PLAY_BENCHTIME, 0);
    int64_t bytes = 0;
    int64_t frames = 0, samples = 0;
    Fraction frameRate{0, 0};
    int sampleRate = 0;
    if (reader) {
        // The amount of data is the position the reader has reached. A failed read or a position
        // of 0 or below leaves bytes at 0.
        FilePos position = 0;
        if (NodeGet(reader, READER_FILEPOS, &position, sizeof(position)) == 0 && position > 0)
            bytes = position;
        b->AmountOfData = Clamp32(bytes / 1024);
        // There is no pin count to ask for: the first pin id that cannot be read ends the loop.
        for (int i = 0;; ++i) {
            Pin pin{};
            if (NodeGet(reader, READER_PIN + i, &pin, sizeof(pin)) != 0)
                break;
            PacketFormat format{};
            // An unconnected pin is passed over without ending the loop, as connected ones may
            // follow it.
            if (!pin.Target || NodeGet(reader, (READER_PIN + i) | PIN_FORMAT, &format, sizeof(format)) != 0)
                continue;
            if (format.Type == PACKET_VIDEO) {
                // The rate comes from the pin, the count from the player's output. If several
                // connected pins carry video, the last one's rate stays.
                frameRate = format.PacketRate;
                b->VideoFrames = CountTotal(PlayerNodeParam(player, PLAY_VOUTPUT));
                frames = b->VideoFrames;
            } else if (format.Type == PACKET_AUDIO) {
                sampleRate = format.Audio.SampleRate;
                b->AudioSamples = AudioSamples(PlayerNodeParam(player, PLAY_AOUTPUT));
                samples = b->AudioSamples;
            }
        }
    }
    // Video decides when it has both a count and a rate, otherwise audio. Den / Num is the length
    // of a frame: at 30000/1001, 30000 frames last 1001 s. If neither applies, normal stays 0 and
    // the speed and original data rate keep no value.
    int64_t normal = 0;
    if (frames && frameRate.Num)
        normal = MulDiv128(frames * TICKS_PER_SECOND, frameRate.Den, frameRate.Num);
    else if (samples && sampleRate)
        normal = samples * TICKS_PER_SECOND / sampleRate;
    b->OriginalTime = Clamp32(normal);
    // Guards the divisions below. Without a benchmark time the run's results stay 0 and their rows
    // are not shown.
    if (benchTime > 0) {
        b->BenchTime = benchTime;
        if (normal)
            FractionFromInt64(&b->AverageSpeed, normal, benchTime);
        if (frames)
            FractionFromInt64(&b->BenchFrameRate, frames * TICKS_PER_SECOND, benchTime);
        b->BenchSampleRate = Clamp32(samples * TICKS_PER_SECOND / benchTime);
        b->BenchDataRate = Clamp32(bytes * TICKS_PER_SECOND / benchTime);
    }
    if (frameRate.Num)
        b->OriginalFrameRate = frameRate;
    b->OriginalSampleRate = sampleRate;
    // Uses the unclamped time, not the OriginalTime field, and must not divide by 0. 1920000 bytes
    // over 120 s are 16000 bytes per second.
    if (normal)
        b->OriginalDataRate = Clamp32(bytes * TICKS_PER_SECOND / normal);
    // The layout comes first because it sets the RowCount that the list is then given; the two
    // must agree for GetCell to find its rows.
    Layout(b);
    NodeSetInt(list, UILV_ROWS, b->RowCount);
    b->List.TopRow = 0;
    b->List.Selectable = 0;
}

// Empties the text before any early return, so that BeStart can tell a separator by its first
// character.
void BenchResultsCellText(Node* list, int row, WChar* text, size_t capacity) {
    BenchResultsNode* b = AsBenchResults(list);
    if (!capacity)
        return;
    text[0] = 0;
    if (row < 0 || row >= b->RowCount || b->RowIds[row] == kSeparator)
        return;
    const int id = b->RowIds[row];
    WChar value[kValueChars];
    ValueText(b, id, value, kValueChars);
    // The label is looked up under the result's own id, so a new result also needs a language text
    // with the key (BENC, id).
    StrPrintfChecked(text, capacity, u"%s : %s", LangGetText(CLASS_BENC, id), value);
}

// The entries of one result: the parameter, its name, the field it reads from and its read-only
// mark. The type must match the field's, as BenchResultsCompute writes the fields directly.
#define UIBE_RESULT(id, name, type, field)                                                     \
    NM_PARAM(id, type | PFLAG_READONLY | PFLAG_SETTINGS), NM_NAME(id, name),                 \
        NM_STORE(id, type, BenchResultsNode, field), NM_READONLY(id)

// The closing entry names the parent, UILV. The two slots replace the list view's Start and
// GetCell; BeStart still calls the inherited one.
const NodeMeta BenchResultsClassTable[] = {
    NM_CLASS(CLASS_UIBE),
    NM_SIZE(sizeof(BenchResultsNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"benchprop"),
    NM_SLOT(WidgetVtable, Start, BeStart),
    NM_SLOT(ListVtable, GetCell, BeGetCell),
    UIBE_RESULT(UIBE_VIDEOFRAMES, u"VideoFrames", TYPE_INT, VideoFrames),
    UIBE_RESULT(UIBE_BENCHTIME, u"BenchTime", TYPE_TICK, BenchTime),
    UIBE_RESULT(UIBE_BENCHFRAMERATE, u"BenchFrameRate", TYPE_FRACTION, BenchFrameRate),
    UIBE_RESULT(UIBE_ORIGINALTIME, u"OriginalTime", TYPE_TICK, OriginalTime),
    UIBE_RESULT(UIBE_ORIGINALFRAMERATE, u"OriginalFrameRate", TYPE_FRACTION, OriginalFrameRate),
    UIBE_RESULT(UIBE_AVERAGESPEED, u"AverageSpeed", TYPE_FRACTION, AverageSpeed),
    UIBE_RESULT(UIBE_AUDIOSAMPLES, u"AudioSamples", TYPE_INT, AudioSamples),
    UIBE_RESULT(UIBE_BENCHSAMPLERATE, u"BenchSampleRate", TYPE_INT, BenchSampleRate),
    UIBE_RESULT(UIBE_ORIGINALSAMPLERATE, u"OriginalSampleRate", TYPE_INT, OriginalSampleRate),
    UIBE_RESULT(UIBE_AMOUNTOFDATA, u"AmountOfData", TYPE_INT, AmountOfData),
    UIBE_RESULT(UIBE_BENCHDATARATE, u"BenchDataRate", TYPE_INT, BenchDataRate),
    UIBE_RESULT(UIBE_ORIGINALDATARATE, u"OriginalDataRate", TYPE_INT, OriginalDataRate),
    NM_END(CLASS_UILV),
};
