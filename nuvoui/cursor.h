// The mouse cursor over the interface.
#pragma once

struct Node;

// Shows the system's arrow cursor for no widget or a widget that asks for it (param 0xAE);
// otherwise no cursor is shown.
void CursorShow(Node* widget);
