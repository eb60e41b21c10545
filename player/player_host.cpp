// What the host tells the player: the window in the background or the foreground, phone
// calls; the volume read back from the audio output when the system's volume is used; and
// "dump.xml" for support.
#include "player/player.h"

#include "engine/audio_output.h"
#include "framework/context.h"
#include "framework/message_show.h"
#include "framework/node_notify.h"
#include "platform/advanced.h"
#include "platform/config.h"
#include "platform/folders.h"
#include "platform/stream.h"
#include "platform/xml_writer.h"
#include "runtime/lang_text.h"
#include "runtime/url.h"

namespace {

constexpr int HOST_TEXT_DUMPED = 0x68;    // "All information is dumped to "
constexpr int HOST_TEXT_DUMP = 0x69;      // "Dump"
constexpr WChar HOST_DUMP_FILE[] = u"dump.xml";
constexpr int HOST_DUMP_OPEN = STREAM_WRITE | STREAM_CREATE | STREAM_BUFFERED;

// Goes through PlayerSet instead of writing the field, so that everything tied to a change of play
// state happens as for any other caller.
void HostSetPlay(PlayerNode* p, int on) { PlayerSet(&p->Base, PLAY_PLAY, &on, sizeof(on)); }

int HostGetInt(Node* node, int id, int* value) {
    return NodeGet(node, id, value, sizeof(*value));
}

// The background value goes to every graph node that has one. Changing it may make an output
// give up its display, so from the first such node on every lock is held.
void HostTellBackground(PlayerNode* p) {
    int locked = 0;
    for (size_t i = 0; i < ArrayCount<PlayerGraphEntry>(&p->GraphNodes); ++i) {
        Node* node = ArrayBegin<PlayerGraphEntry>(&p->GraphNodes)[i].Target;
        int old = 0;
        // The old value is not used; the read only shows whether the node has a background value
        // at all.
        if (HostGetInt(node, GRAPH_BACKGROUND, &old) != 0)
            continue;
        // The locks are taken once and held to the end of the loop. If no node has the value, they
        // are not taken.
        if (!locked) {
            PlayerLockAll(p, 1);
            locked = 1;
        }
        NodeSet(node, GRAPH_BACKGROUND, &p->BackgroundState, sizeof(p->BackgroundState));
    }
    if (locked)
        PlayerUnlockAll(p, 1);
}

// Leaving the foreground stops what is not to go on playing there.
bool HostStopsInBackground(PlayerNode* p) {
    if (p->Foreground)
        return false;
    // Moving video and everything else have a setting each, so sound may go on in the background
    // while a film stops.
    return PlayerMovingVideo(p) ? !p->KeepPlyVid : !p->KeepPlyAud;
}

}  // namespace

// Copies volume, mute and balance from the audio output into the player and then notifies the
// page. The flag makes a nested call return at once if a notification leads back here.
void PlayerReadBackVolume(PlayerNode* p) {
    if (!p->AudioOutput || p->ReadingBackVolume || !p->SysVol)
        return;
    p->ReadingBackVolume = 1;
    HostGetInt(p->AudioOutput, AOUT_VOL, &p->Volume);
    HostGetInt(p->AudioOutput, AOUT_MUTE, &p->Mute);
    HostGetInt(p->AudioOutput, AOUT_BALANCE, &p->Panning);
    PlayerNotifyPage(p, CLASS_AUDI, PLAY_MUTE);
    PlayerNotifyPage(p, CLASS_AUDI, PLAY_PANNING);
    PlayerNotifyPage(p, CLASS_AUDI, PLAY_VOLUME);
    p->ReadingBackVolume = 0;
}

int PlayerUpdateBackground(PlayerNode* p) {
    PlayerMainLockHolder hold(p);
    // Only a player at rest counts as being in the background. With Background set and ShowInBack
    // clear, the state is 1 while paused and 0 while playing or moving fast forward.
    const int background = p->Background && !p->ShowInBack && !p->Playing && !p->FastForward;
    // The nodes are told at a change only, which avoids taking every lock on calls that alter
    // nothing.
    if (background != p->BackgroundState) {
        p->BackgroundState = background;
        HostTellBackground(p);
    }
    if (!p->Background)
        PlayerReadBackVolume(p);
    return 0;
}

// Play state is applied under all locks and the locks are given back before the video is updated.
// The update runs on either change, whether or not playing stops.
int PlayerForegroundChanged(PlayerNode* p) {
    if (HostStopsInBackground(p)) {
        PlayerLockAll(p, 1);
        PlayerApplyPlayState(p, 1);
        PlayerUnlockAll(p, 1);
    }
    return PlayerUpdateVideo(p, p->VideoOutput, 0, 1);
}

int PlayerOnBackground(Node* node) { return PlayerUpdateBackground(PlayerFromNode(node)); }

int PlayerOnForeground(Node* node) { return PlayerForegroundChanged(PlayerFromNode(node)); }

int PlayerOnShowInBack(Node* node) {
    PlayerNode* p = PlayerFromNode(node);
    PlayerUpdateVideo(p, p->VideoOutput, 0, 1);
    return PlayerUpdateBackground(p);
}

// Unsubscribing must pass the same functions and the same player as subscribing, so the two
// branches have to be changed together.
void PlayerWatchPhoneCalls(PlayerNode* p, int on) {
    Node* context = ContextNode(NodeGetContext(&p->Base));
    if (on) {
        NodeSubscribe(context, PLAT_CALL_BEGINS, PlayerPhoneCallBegin, p);
        NodeSubscribe(context, PLAT_CALL_ENDS, PlayerPhoneCallEnd, p);
    } else {
        NodeUnsubscribe(context, PLAT_CALL_BEGINS, PlayerPhoneCallBegin, p);
        NodeUnsubscribe(context, PLAT_CALL_ENDS, PlayerPhoneCallEnd, p);
    }
}

int PlayerPhoneCallBegin(void* player) {
    auto* p = static_cast<PlayerNode*>(player);
    PlayerMainLockHolder hold(p);
    // Cleared before the test, so a call that arrives while the player is paused leaves 0 and its
    // end does not start playing.
    p->PausedByCall = 0;
    if (p->Playing && AdvancedGet(ADVP_CALLPAUSE)) {
        p->PausedByCall = 1;
        HostSetPlay(p, 0);
    }
    return 0;
}

int PlayerPhoneCallEnd(void* player) {
    auto* p = static_cast<PlayerNode*>(player);
    PlayerMainLockHolder hold(p);
    if (!p->PausedByCall)
        return 0;
    // Cleared even if the setting does not allow resuming, so a later end of call cannot act on an
    // old pause.
    p->PausedByCall = 0;
    if (AdvancedGet(ADVP_CALLRESUME))
        HostSetPlay(p, 1);
    return 0;
}

int PlayerDump(PlayerNode*) {
    WChar path[PLAY_PATH_CHARS];
    FolderGetDocuments(path, PLAY_PATH_CHARS);
    PathAddSeparator(path, PLAY_PATH_CHARS);
    StrConcat(path, PLAY_PATH_CHARS, HOST_DUMP_FILE);
    Node* stream = StreamOpenUrl(path, HOST_DUMP_OPEN);
    // Without a file there is no dump and no message, and the result is still 0.
    if (!stream)
        return 0;
    XmlWriter root{};
    root.Stream = stream;
    XmlWriteBegin(&root, u"DUMP");
    NodeDumpAll(&root);
    // The root element has to be closed while the stream is open; the message follows once the
    // stream is released.
    XmlWriteEnd(&root);
    StreamRelease(stream);
    MessageShow(LangGetText(CLASS_PLAT, HOST_TEXT_DUMP), u"%s\"%s\".",
                LangGetText(CLASS_PLAT, HOST_TEXT_DUMPED), HOST_DUMP_FILE);
    return 0;
}
