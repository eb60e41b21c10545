// Arbitrary bytes as "library.db" in the user's folder, opened by the library host at its
// first view, queried through the view, then the program's end: no crash, and a file that was
// refused is left byte for byte while one that opened is written back whole.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "host/device/shell_folders.h"
#include "library/library_host.h"
#include "platform/platform_init.h"
#include "tests/fuzz/platform_fuzz_context.h"

namespace {

std::string& HostFuzzFolder() {
    static std::string folder;
    return folder;
}

void HostFuzzRemoveFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(HostFuzzFolder(), ignored);
}

const std::string& HostFuzzFile() {
    static const std::string path = [] {
        char shm[] = "/dev/shm/nuvo-fuzz-library-XXXXXX";
        char tmp[] = "/tmp/nuvo-fuzz-library-XXXXXX";
        char* folder = mkdtemp(shm);
        if (!folder)
            folder = mkdtemp(tmp);
        if (!folder)
            abort();
        HostFuzzFolder() = folder;
        atexit(HostFuzzRemoveFolder);
        setenv("XDG_CONFIG_HOME", folder, 1);
        host::MakeFolders(host::DataFolderPath());
        g_Platform.SHGetSpecialFolderPath = host::SHGetSpecialFolderPath;
        return host::DataFolderPath() + "/library.db";
    }();
    return path;
}

std::vector<uint8_t> HostFuzzRead(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* file = fopen(path.c_str(), "rb")) {
        uint8_t buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        fclose(file);
    }
    return bytes;
}

// A context as the program has one: the database and library classes, the library on.
Context* HostFuzzStart() {
    auto* ctx = new Context();
    ContextSetGlobal(ctx);
    ContextInitNodes(ctx, PlatformClassTable);
    StreamRegisterTables(ContextNode(ctx));
    NodeSet(ContextNode(ctx), PLAT_PROJNAME, u"NuvoPlayer", sizeof(u"NuvoPlayer"));
    ctx->ErrorHandler = [](void*, FourCC, const WChar*) {};
    ctx->Database = 1;
    ClassRegisterTable(ContextNode(ctx), TreeClassTable);
    ClassRegisterTable(ContextNode(ctx), DatabaseBaseClassTable);
    ClassRegisterTable(ContextNode(ctx), LibraryClassTable);
    return ctx;
}

void HostFuzzEnd(Context* ctx) {
    ContextDone(ctx);
    ContextSetGlobal(nullptr);
    delete ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = HostFuzzFile();
    FuzzContext();   // the language table the reports read
    if (FILE* file = fopen(path.c_str(), "wb")) {
        fwrite(data, 1, size, file);
        fclose(file);
    } else {
        return 0;
    }
    Context* ctx = HostFuzzStart();
    Node* view = LibraryGetView(ContextFindNode(ctx, CLASS_DBHS), 0);
    if (view) {
        // The stored live lists' programs run as the screens run them.
        Array rows{}, lists{}, program{};
        LibraryViewQueryLive(view, nullptr, nullptr, &lists);
        for (const uint32_t* list = ArrayBegin<uint32_t>(&lists); list != ArrayEnd<uint32_t>(&lists); ++list) {
            size_t length = 0;
            const uint8_t* words = LibraryViewGetLiveData(view, int(*list), FCC("QURY"), &length);
            ArrayClear(&program);
            ArrayAppend(&program, words, length & ~size_t(3), 0);
            LibraryViewQueryItems(view, -1, &program, &rows);
        }
        LibraryViewGetFieldRows(view, -1, &rows, FCC("TPE1"), 1);
        LibraryViewGetFieldRows(view, -1, &rows, FCC("KEYW"), 0);
        ArrayFree(&rows);
        ArrayFree(&lists);
        ArrayFree(&program);
    }
    HostFuzzEnd(ctx);
    const std::vector<uint8_t> after = HostFuzzRead(path);
    if (!view) {
        // Refused: left exactly as it was.
        if (after != std::vector<uint8_t>(data, data + size))
            abort();
    } else {
        // Opened: written back whole, and it opens again.
        Context* again = HostFuzzStart();
        const bool reopened = LibraryGetView(ContextFindNode(again, CLASS_DBHS), 0) != nullptr;
        HostFuzzEnd(again);
        if (!reopened)
            abort();
    }
    unlink(path.c_str());
    return 0;
}
