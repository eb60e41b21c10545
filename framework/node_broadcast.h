// Messages sent to every live node.
#pragma once

// Sends NODE_RELEASE_MEMORY to the nodes at rising urgency; 1 when some node freed memory.
int NodeReleaseMemory();
