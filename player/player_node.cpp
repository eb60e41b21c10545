// The player node: notifications.
#include "player/player.h"

#include "framework/context.h"
#include "framework/node_notify.h"

void PlayerNotify(PlayerNode* p, int id, int value) {
    NodeNotifyOnUiThread(&p->Base, id);
    if (p->Host.Fn)
        p->Host.Fn(p->Host.User, id, value);
}

void PlayerListChanged(PlayerNode* p) {
    NodeNotifyOnUiThread(&p->Base, PLAY_LISTCHANGED);
    if (p->ListChanged.Fn)
        p->ListChanged.Fn(p->ListChanged.User, 0, 0);
}

PlayerNode* PlayerFromContext(Context* ctx) {
    return reinterpret_cast<PlayerNode*>(ctx->Player);
}
