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

// The paths of the player's list that the library file keeps (with "/"), in order.
inline std::vector<std::string> NowPlayingPaths(const std::string& config) {
    std::vector<std::string> paths;
    WithProgramLibrary(config, [&](Context* ctx, Node* view) {
        Node* state = LibraryGetView(ContextFindNode(ctx, CLASS_DBHS), LIBRARY_VIEW_PLAYER);
        ASSERT_NE(state, nullptr);
        Array rows{};
        EXPECT_EQ(LibraryViewGetStateArray(state, LIBRARY_COL_ITEM, &rows), 0);
        for (const int* row = ArrayBegin<int>(&rows); row != ArrayEnd<int>(&rows); ++row) {
            WChar path[1024];
            LibraryViewGetItemPath(view, *row, path, 1024);
            std::string text;
            for (const WChar* c = path; *c; ++c)
                text += *c == u'\\' ? '/' : char(*c);
            paths.push_back(text);
        }
        ArrayFree(&rows);
    });
    return paths;
}

}  // namespace app_test
