// The program's data as a later start reads it: a context of the program's own, made on the
// configuration folder of a test's runs (its library file there) and ended around what runs in
// between. Tests of the whole program look through it at what the program kept.
#pragma once

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/context_startup.h"
#include "framework/node_params.h"
#include "library/library_host.h"
#include "library/library_view.h"

namespace app_test {

// Runs use with the context and its library's view of every item, XDG_CONFIG_HOME pointing at
// config meanwhile.
inline void WithProgramLibrary(const std::string& config, const std::function<void(Context*, Node* view)>& use) {
    const char* old = getenv("XDG_CONFIG_HOME");
    const std::string kept = old ? old : "";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    Context* ctx = ContextCreate(nullptr);
    ASSERT_NE(ctx, nullptr);
    const WChar project[] = u"NuvoPlayer";
    NodeSet(ContextNode(ctx), PLAT_PROJNAME, project, sizeof(project));
    EXPECT_EQ(ContextInit(ctx, nullptr), 0);
    Node* view = LibraryGetView(ContextFindNode(ctx, CLASS_DBHS), 0);
    EXPECT_NE(view, nullptr);
    if (view)
        use(ctx, view);
    ContextDestroy(ctx);
    if (old)
        setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

// The library's rows of the items of the player's list, in order (view: the library's view of
// every item).
inline std::vector<int> NowPlayingRows(Node* view) {
    std::vector<int> rows;
    Node* state = LibraryGetView(ContextFindNode(NodeGetContext(view), CLASS_DBHS), LIBRARY_VIEW_PLAYER);
    EXPECT_NE(state, nullptr);
    if (!state)
        return rows;
    Array kept{};
    EXPECT_EQ(LibraryViewGetStateArray(state, LIBRARY_COL_ITEM, &kept), 0);
    rows.assign(ArrayBegin<int>(&kept), ArrayEnd<int>(&kept));
    ArrayFree(&kept);
    return rows;
}

// An item's path, as the library keeps it.
inline std::string LibraryItemPath(Node* view, int row) {
    WChar path[1024] = {};
    LibraryViewGetItemPath(view, row, path, 1024);
    std::string text;
    for (const WChar* c = path; *c; ++c)
        text += char(*c);
    return text;
}

// The paths of the player's list that the library file keeps, in order.
inline std::vector<std::string> NowPlayingPaths(const std::string& config) {
    std::vector<std::string> paths;
    WithProgramLibrary(config, [&](Context*, Node* view) {
        for (const int row : NowPlayingRows(view))
            paths.push_back(LibraryItemPath(view, row));
    });
    return paths;
}

}  // namespace app_test
