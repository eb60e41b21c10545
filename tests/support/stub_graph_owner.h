// A stand-in for the graph owner a codec node asks to reconnect its graph (another IDCT node,
// the stream handed to another decoder): it records the last request and answers as told.
// Register StubGraphOwnerTable, create CLASS_STUB_GRAPH_OWNER and give the codec the pin
// Pin{owner, STUB_GRAPH_OWNER_REQUEST}.
#pragma once

#include "framework/node.h"
#include "framework/node_params.h"

namespace test_support {

constexpr FourCC CLASS_STUB_GRAPH_OWNER = FCC("TOWN");
constexpr int STUB_GRAPH_OWNER_REQUEST = 0x200;

struct StubGraphOwner {
    Node Base;
    ParamRef Request;   // the last request
    int Answer;         // what every request is answered
};

inline StubGraphOwner* AsStubGraphOwner(Node* node) { return reinterpret_cast<StubGraphOwner*>(node); }

inline int StubGraphOwnerRequest(Node* node, int, const void* value, size_t size) {
    StubGraphOwner* owner = AsStubGraphOwner(node);
    ParamCopyIn(&owner->Request, value, size);
    return owner->Answer;
}

inline const NodeMeta StubGraphOwnerTable[] = {
    NM_CLASS(CLASS_STUB_GRAPH_OWNER),
    NM_SIZE(sizeof(StubGraphOwner)),
    NM_PARAM(STUB_GRAPH_OWNER_REQUEST, TYPE_PARAMREF),
    NM_SET(STUB_GRAPH_OWNER_REQUEST, StubGraphOwnerRequest),
    NM_END(CLASS_NODE),
};

}  // namespace test_support
