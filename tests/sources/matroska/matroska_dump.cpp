/*
 * Pulls frames and metadata out of an opened parser and flattens them into plain records and text.
 * Frames are reduced to a CRC32 while their reference is held, then released, so the records own
 * nothing. The text functions build on one printf-style appender and walk the parser's lists in
 * order, recursing for nested chapters. Reading frames moves the parser forward, whereas the
 * information dump goes through its getters.
 */
#include "tests/sources/matroska/matroska_dump.h"

#include <zlib.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace {

// The attribute lets the compiler check the arguments against the format: the string is parameter
// 2 and the values start at 3.
void MkvDumpAppend(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

void MkvDumpAppend(std::string& out, const char* format, ...) {
    // One call adds at most 1199 characters, since vsnprintf cuts the rest and ends the text with
    // a zero. Long output therefore has to be split over several calls.
    char line[1200];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    out += line;
}

// Passing null to %s is undefined, so a missing string prints as "-"; an empty one stays empty and
// can be told apart.
const char* MkvDumpText(const char* text) { return text ? text : "-"; }

void MkvDumpTrack(std::string& out, uint32_t index, const MatroskaTrackInfo& t) {
    MkvDumpAppend(out, "track %u: number %u type %u codec %s private %u flags %x language %s name %s\n", index,
                  t.Number, t.Type, MkvDumpText(t.CodecID), t.CodecPrivateLength, t.TrackFlags, t.Language,
                  MkvDumpText(t.Name));
    // The type selects which group of fields is printed; a track of another type, such as
    // subtitles, gets the first line alone.
    if (t.Type == MATROSKA_TRACK_VIDEO)
        MkvDumpAppend(out, "  video %ux%u display %ux%u\n", t.Video.PixelWidth, t.Video.PixelHeight,
                      t.Video.DisplayWidth, t.Video.DisplayHeight);
    if (t.Type == MATROSKA_TRACK_AUDIO)
        MkvDumpAppend(out, "  audio %d Hz %u channels %u bits\n", MatroskaFixedToInt(t.Audio.SamplingFrequency),
                      t.Audio.Channels, t.Audio.BitDepth);
}

void MkvDumpChapter(std::string& out, const MatroskaChapter& c, int depth) {
    // "%*s" with an empty string pads to 2 * depth spaces, so depth 1 is indented by two and its
    // children by four.
    MkvDumpAppend(out, "%*schapter %" PRIu64 "-%" PRIu64 " flags %x", 2 * depth, "", c.Start, c.End, c.ChapterFlags);
    for (uint32_t i = 0; i < c.Displays.Count; ++i)
        MkvDumpAppend(out, " \"%s\"", MkvDumpText(c.Displays.Items[i].String));
    // Ends the line after all display names, so that each child chapter starts on a line of its
    // own.
    out += '\n';
    for (uint32_t i = 0; i < c.Children.Count; ++i)
        MkvDumpChapter(out, c.Children.Items[i], depth + 1);
}

}  // namespace

std::vector<MatroskaDumpFrame> MatroskaDumpFrames(MatroskaParser* parser, MatroskaTestIo& io, uint32_t mask,
                                                  size_t limit) {
    std::vector<MatroskaDumpFrame> frames;
    MatroskaDumpFrame f{};
    MatroskaRef ref = nullptr;
    // Checking the limit first means a limit of 0 reads nothing and no reference is left over.
    while (frames.size() < limit &&
           MatroskaReadFrame(parser, mask, &f.Track, &f.Start, &f.End, &f.Position, &f.Size, &ref, &f.Flags) == 0) {
        // The cast holds because references come from the ReadRefs callback of MatroskaTestIo; a
        // parser opened on another callback table must not be passed here.
        const auto* bytes = static_cast<const MatroskaTestRef*>(ref);
        // Must come before the release, which frees the record that Data and Size are read from. A
        // null reference gives 0.
        f.Crc = bytes ? uint32_t(crc32(0, bytes->Data, bytes->Size)) : 0;
        MatroskaTestRelease(io, ref);
        frames.push_back(f);
    }
    return frames;
}

// End and Position are left out of the line, so a difference in them does not show in this text.
// The CRC is padded to eight digits.
std::string MatroskaDumpFrameLine(const MatroskaDumpFrame& f) {
    std::string line;
    MkvDumpAppend(line, "%u,%" PRId64 ",%u,%x,%08x\n", f.Track, f.Start, f.Size, f.Flags, f.Crc);
    return line;
}

std::string MatroskaDumpInfo(MatroskaParser* parser) {
    std::string out;
    const MatroskaFileInfo* info = MatroskaGetFileInfo(parser);
    MkvDumpAppend(out, "title %s\nmuxer %s\nwriter %s\nscale %" PRIu64 "\nduration %" PRIu64 "\n",
                  MkvDumpText(info->Title), MkvDumpText(info->MuxingApp), MkvDumpText(info->WritingApp),
                  info->TimecodeScale, info->Duration);
    for (uint32_t i = 0; i < MatroskaGetTrackCount(parser); ++i)
        MkvDumpTrack(out, i, *MatroskaGetTrackInfo(parser, i));
    const MatroskaAttachment* attachments = nullptr;
    // Shared by the attachment, chapter and tag lists: each getter overwrites it, so a list must
    // be printed before the next one is fetched.
    uint32_t count = 0;
    MatroskaGetAttachments(parser, &attachments, &count);
    for (uint32_t i = 0; i < count; ++i)
        MkvDumpAppend(out, "attachment %s %s at %" PRIu64 " length %" PRIu64 "\n",
                      MkvDumpText(attachments[i].FileName), MkvDumpText(attachments[i].MimeType),
                      attachments[i].DataPosition, attachments[i].DataLength);
    const MatroskaChapter* editions = nullptr;
    MatroskaGetChapters(parser, &editions, &count);
    for (uint32_t i = 0; i < count; ++i) {
        MkvDumpAppend(out, "edition flags %x\n", editions[i].ChapterFlags);
        // The top-level entries are editions, so the real chapters are their children and start at
        // depth 1.
        for (uint32_t c = 0; c < editions[i].Children.Count; ++c)
            MkvDumpChapter(out, editions[i].Children.Items[c], 1);
    }
    const MatroskaTag* tags = nullptr;
    MatroskaGetTags(parser, &tags, &count);
    for (uint32_t i = 0; i < count; ++i) {
        out += "tag";
        for (uint32_t t = 0; t < tags[i].Targets.Count; ++t)
            MkvDumpAppend(out, " target %u:%" PRIu64, tags[i].Targets.Items[t].Kind, tags[i].Targets.Items[t].UID);
        out += '\n';
        // Prints one level of name and value pairs, each on its own line below the tag's targets.
        for (uint32_t s = 0; s < tags[i].SimpleTags.Count; ++s)
            MkvDumpAppend(out, "  %s=%s\n", MkvDumpText(tags[i].SimpleTags.Items[s].Name),
                          MkvDumpText(tags[i].SimpleTags.Items[s].Value));
    }
    return out;
}
