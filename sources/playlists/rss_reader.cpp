// RSS_, the podcast feed reader.
#include "sources/playlists/rss_reader.h"

#include <algorithm>
#include <climits>

#include "engine/tags.h"
#include "framework/class_registry.h"
#include "framework/node_params.h"
#include "platform/xml_reader.h"
#include "runtime/errors.h"
#include "runtime/value_text.h"

namespace {

// Capacity of the entry's url and title and of the local buffers for element names, attribute
// names and values.
constexpr int RSS_TEXT_CHARS = 1024;
// Room for a 32-bit number in decimal: a sign, ten digits and the terminator take 12.
constexpr int RSS_NUMBER_CHARS = 16;
constexpr int RSS_SECONDS_PER_MINUTE = 60;
// A feed that names no refresh interval is read again after three hours.
constexpr const WChar* RSS_DEFAULT_REFRESH = u"10800";
// The tag under which an item's category is reported.
constexpr FourCC RSS_TAG_KEYWORDS = FCC("KEYW");

// The state moves forward only, from before the document through the channel to the end, or
// straight to the end when the document is no feed. RssInit sets it back.
enum RssState : int {
    RSS_BEFORE_DOCUMENT = 0,
    RSS_IN_CHANNEL,
    RSS_ENDED,
};

struct RssPlaylist {
    // Must stay the first member: AsRss casts the base pointer to the whole record.
    PlaylistNode Base;
    int State;
    // Set once the feed's own interval was reported; it keeps RssReportEnd from sending the
    // default.
    int RefreshReported;
    Tick Duration;                 // the item's, -1 none
    WChar Url[RSS_TEXT_CHARS];     // the item's enclosure, empty none
    WChar Title[RSS_TEXT_CHARS];
};

RssPlaylist* AsRss(PlaylistNode* playlist) { return reinterpret_cast<RssPlaylist*>(playlist); }

// Reads nothing from the stream, so a document that is no feed is noticed at the first
// RssReadEntry and not when Stream is set. The reset lets one node read several feeds in turn.
int RssInit(PlaylistNode* playlist) {
    RssPlaylist* rss = AsRss(playlist);
    rss->State = RSS_BEFORE_DOCUMENT;
    rss->RefreshReported = 0;
    rss->Url[0] = 0;
    rss->Title[0] = 0;
    rss->Duration = -1;
    return 0;
}

// The current element's text, then the rest of the element up to its end tag.
void RssElementText(TextReader* text, WChar* dst, size_t capacity) {
    // Emptied first, so a self-closing element gives an empty text and not what the buffer held
    // before.
    dst[0] = 0;
    XmlSkipAttrs(text);
    if (!text->SelfClosing)
        XmlReadText(text, dst, capacity);
    // With no name buffer the nested children are passed over, which leaves the reader behind this
    // element and ready for its next sibling.
    while (XmlNextChild(text, nullptr, 0)) {
    }
}

// The tag callback takes text, so numbers are sent in decimal.
void RssReportNumber(PlaylistNode* playlist, FourCC tag, int entry, int value) {
    WChar number[RSS_NUMBER_CHARS];
    IntToStr(number, RSS_NUMBER_CHARS, value, 0);
    PlaylistReportTag(playlist, tag, entry, number);
}

// Positions the reader in the channel's children; 0 when the document is no feed.
int RssOpenChannel(TextReader* text) {
    if (!XmlReadRoot(text, u"rss", 0))
        return 0;
    WChar name[RSS_TEXT_CHARS];
    // Children of the root that come before the channel are passed over; the first channel is the
    // one read.
    while (XmlNextChild(text, name, RSS_TEXT_CHARS))
        if (StrCompareNoCaseAscii(name, u"channel") == 0) {
            XmlSkipAttrs(text);
            return 1;
        }
    return 0;
}

void RssReadTtl(RssPlaylist* rss) {
    WChar value[RSS_TEXT_CHARS];
    RssElementText(&rss->Base.Text, value, RSS_TEXT_CHARS);
    // The ttl counts minutes and the tag seconds: 60 is reported as 3600. The clamp keeps the
    // product in an int, as the largest value let through, 35791394, gives 2147483640.
    const int minutes =
        std::clamp(StrToInt(value, 0), INT_MIN / RSS_SECONDS_PER_MINUTE, INT_MAX / RSS_SECONDS_PER_MINUTE);
    RssReportNumber(&rss->Base, TAG_REFRESH, PLAYLIST_WHOLE, minutes * RSS_SECONDS_PER_MINUTE);
    rss->RefreshReported = 1;
}

void RssReadDate(RssPlaylist* rss) {
    WChar value[RSS_TEXT_CHARS];
    RssElementText(&rss->Base.Text, value, RSS_TEXT_CHARS);
    // RFC 822 is the date form of RSS; ISO 8601 is tried for feeds that use it instead. A result
    // of 0 from both means no date, and no tag is sent.
    DateTime date = DateParseRfc822(value);
    if (!date)
        date = DateParseIso8601(value);
    if (date)
        RssReportNumber(&rss->Base, TAG_DATE, rss->Base.Entry, date);
}

void RssReadEnclosure(RssPlaylist* rss) {
    TextReader* text = &rss->Base.Text;
    WChar name[RSS_TEXT_CHARS];
    while (XmlReadAttrName(text, name, RSS_TEXT_CHARS)) {
        // The value is consumed in both branches, since the next attribute name can be read only
        // after it. When an item has several enclosures, the last url read replaces the earlier
        // ones.
        if (StrCompareNoCaseAscii(name, u"url") == 0)
            XmlReadAttrValue(text, rss->Url, RSS_TEXT_CHARS);
        else
            XmlSkipAttrValue(text);
    }
    while (XmlNextChild(text, nullptr, 0)) {
    }
}

// One item's children into the pending entry; the facts that are not entry fields go to the
// tag callback. Only what the caller asked for is read.
void RssReadItem(RssPlaylist* rss, bool wantUrl, bool wantTitle, bool wantDuration) {
    PlaylistNode* playlist = &rss->Base;
    TextReader* text = &playlist->Text;
    XmlSkipAttrs(text);
    // Cleared for each item, so one without a title or duration does not show those of the item
    // before.
    rss->Url[0] = 0;
    rss->Title[0] = 0;
    rss->Duration = -1;
    // Counts items, not entries handed out: an item without an enclosure takes a number too. The
    // second item has index 1 and reports track 2.
    ++playlist->Entry;
    RssReportNumber(playlist, TAG_TRACK, playlist->Entry, playlist->Entry + 1);
    WChar name[RSS_TEXT_CHARS];
    WChar value[RSS_TEXT_CHARS];
    while (XmlNextChild(text, name, RSS_TEXT_CHARS)) {
        // Facts without a parameter of their own follow a related one: the author is read when the
        // title is wanted, date and category when the duration is. A caller that passes a null
        // duration gets no date tags.
        if (wantTitle && StrCompareNoCaseAscii(name, u"title") == 0) {
            RssElementText(text, rss->Title, RSS_TEXT_CHARS);
        } else if (wantDuration && StrCompareNoCaseAscii(name, u"itunes:duration") == 0) {
            RssElementText(text, value, RSS_TEXT_CHARS);
            rss->Duration = StrToTime(value);
        } else if (wantDuration && StrCompareNoCaseAscii(name, u"pubDate") == 0) {
            RssReadDate(rss);
        } else if (wantUrl && StrCompareNoCaseAscii(name, u"enclosure") == 0) {
            RssReadEnclosure(rss);
        } else if (wantTitle && StrCompareNoCaseAscii(name, u"itunes:author") == 0) {
            RssElementText(text, value, RSS_TEXT_CHARS);
            PlaylistReportTag(playlist, TAG_ARTIST, playlist->Entry, value);
        } else if (wantDuration && StrCompareNoCaseAscii(name, u"category") == 0) {
            RssElementText(text, value, RSS_TEXT_CHARS);
            PlaylistReportTag(playlist, RSS_TAG_KEYWORDS, playlist->Entry, value);
        }
    }
}

// Hands out the pending entry when the item had an enclosure. 1 with an entry, else 0.
int RssTakeEntry(RssPlaylist* rss, WChar* url, size_t urlCapacity, WChar* title,
                 size_t titleCapacity, Tick* duration) {
    // Url is filled only when the caller has room for one. Without it no item becomes an entry,
    // and a single call runs through the whole feed, reporting tags on the way.
    if (rss->Base.Entry < 0 || !rss->Url[0])
        return 0;
    StrCopy(url, urlCapacity, rss->Url);
    if (title)
        StrCopy(title, titleCapacity, rss->Title);
    if (duration)
        *duration = rss->Duration;
    rss->Url[0] = 0;
    rss->Title[0] = 0;
    rss->Duration = -1;
    return 1;
}

// The facts known once the whole feed was read: the refresh interval when the feed named
// none, and the number of items.
void RssReportEnd(RssPlaylist* rss) {
    PlaylistNode* playlist = &rss->Base;
    // A channel without items reports neither interval nor count.
    if (playlist->Entry < 0)
        return;
    if (!rss->RefreshReported)
        PlaylistReportTag(playlist, TAG_REFRESH, PLAYLIST_WHOLE, RSS_DEFAULT_REFRESH);
    // Entry is the index of the last item, so 4 here means five items, those without an enclosure
    // included.
    RssReportNumber(playlist, TAG_TRACK_TOTAL, PLAYLIST_WHOLE, playlist->Entry + 1);
}

// An item without an enclosure gives no entry; reading goes on with the next item.
int RssReadEntry(PlaylistNode* playlist, WChar* url, size_t urlCapacity, WChar* title,
                 size_t titleCapacity, Tick* duration) {
    RssPlaylist* rss = AsRss(playlist);
    TextReader* text = &playlist->Text;
    // The channel is opened on the first call; later calls go on behind the item that the previous
    // one handed out.
    if (rss->State == RSS_BEFORE_DOCUMENT)
        rss->State = RssOpenChannel(text) ? RSS_IN_CHANNEL : RSS_ENDED;
    const bool wantUrl = url && urlCapacity;
    WChar name[RSS_TEXT_CHARS];
    // Channel facts are reported when the reader reaches them, so a title or ttl placed after the
    // items arrives only with a later call.
    while (rss->State == RSS_IN_CHANNEL && XmlNextChild(text, name, RSS_TEXT_CHARS)) {
        if (StrCompareNoCaseAscii(name, u"title") == 0) {
            WChar value[RSS_TEXT_CHARS];
            RssElementText(text, value, RSS_TEXT_CHARS);
            PlaylistReportTag(playlist, TAG_TITLE, PLAYLIST_WHOLE, value);
        } else if (StrCompareNoCaseAscii(name, u"ttl") == 0) {
            RssReadTtl(rss);
        } else if (StrCompareNoCaseAscii(name, u"item") == 0) {
            RssReadItem(rss, wantUrl, title != nullptr, duration != nullptr);
            if (RssTakeEntry(rss, url, urlCapacity, title, titleCapacity, duration))
                return 0;
        }
    }
    // Reached when the channel's children are used up. The change to RSS_ENDED lets the closing
    // facts go out once; further calls just answer ERR_ENDOFFILE.
    if (rss->State == RSS_IN_CHANNEL)
        RssReportEnd(rss);
    rss->State = RSS_ENDED;
    if (urlCapacity)
        url[0] = 0;
    return ERR_ENDOFFILE;
}

}  // namespace

// WriteEntry is not set here, so the base's stub answers ERR_NOTSUPPORTED to writing.
const NodeMeta RssPlaylistClassTable[] = {
    NM_CLASS(CLASS_RSS_),
    NM_SIZE(sizeof(RssPlaylist)),
    NM_PRIORITY(999),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"application/rss+xml,application/xml"),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"rss:P;xml:P"),
    NM_STRING(CLASS_STRING_PROBE, u"and(text,scan(512,stri('<rss '),0,fwd))"),
    NM_DEFAULT_FN(PlaylistNode, ReadEntry, RssReadEntry),
    NM_DEFAULT_FN(PlaylistNode, Init, RssInit),
    NM_PARAM(PLAYLIST_ENTRY_SOURCE, TYPE_INT),
    NM_GET(PLAYLIST_ENTRY_SOURCE, PlaylistFlagTrue),
    NM_END(CLASS_FMTL),
};
