// The library's exports and its shell objects: the module, which makes items by type, and the
// items, which send their command to the player.
#include <strings.h>

#include <new>
#include <type_traits>

#include "host/os/sync.h"
#include "host/os/text.h"
#include "menulink/command.h"
#include "menulink/menulink.h"

// Gives the shell reference-counted objects behind C exports. MenulinkMenu_GetModule makes a
// module, the module's CreateItem turns a type text into an item that holds a fixed command, and
// the item's Run passes that command to PlayerSendCommand. Callers reach the operations through
// constant tables, so the order of the table entries is part of the contract. Module and item both
// start with one reference, and the object goes when the last one is released.
#define MENULINK_EXPORT extern "C" __attribute__((visibility("default")))

namespace menulink {

namespace {

struct ItemType {
    const char* Type;
    const char16_t* Command;
};

constexpr ItemType kItemTypes[] = {
    {"NuvoPlayerV", u"--batch view_playing"},
    {"NuvoPlayerN", u"--batch view_now"},
    {"NuvoPlayerL", u"--batch view_library"},
    {"NuvoPlayerF", u"--batch open_file"},
    {"NuvoPlayerU", u"--batch open_url"},
};

// The query every object answers: IUnknown and its own id.
template <class Object>
host::HRESULT Query(Object* self, const host::IID& own, host::REFIID iid, void** out)
{
    if (!out)
        return host::E_INVALIDARG;
    *out = nullptr;
    // A null iid gets the same answer as a foreign id. *out is already null here, so a refused
    // query leaves no stale pointer behind.
    if (!iid || (!host::IsEqualGUID(*iid, host::IID_IUnknown) && !host::IsEqualGUID(*iid, own)))
        return host::E_NOINTERFACE;
    // The pointer handed out carries its own reference, for which the caller owes one Release.
    self->Ops->AddRef(self);
    *out = self;
    return host::S_OK;
}

template <class Object>
host::ULONG AddRef(Object* self)
{
    return host::ULONG(host::InterlockedIncrement(&self->Refs));
}

template <class Object>
host::ULONG Release(Object* self)
{
    // The count is kept in a local because Destroy frees self, which must not be read afterwards.
    const host::LONG refs = host::InterlockedDecrement(&self->Refs);
    if (refs == 0)
        self->Ops->Destroy(self);
    return host::ULONG(refs);
}

template <class Object, host::HRESULT Result>
host::HRESULT Nothing(Object*)
{
    return Result;
}

host::HRESULT ItemQuery(Item* self, host::REFIID iid, void** out)
{
    return Query(self, IID_MenulinkItem, iid, out);
}

host::HRESULT ItemRun(Item* self)
{
    return PlayerSendCommand(self->Command, OwnModulePath());
}

void ItemDestroy(Item* self)
{
    delete self;
}

// Entries are matched to ItemOps by position, with Run fifth. Many share one signature, so the
// compiler would not notice two of them swapped.
constexpr ItemOps kItemOps = {
    ItemQuery,          AddRef<Item>,       Release<Item>,      Nothing<Item, 0>,
    ItemRun,            Nothing<Item, 0>,   Nothing<Item, 0>,   Nothing<Item, 0>,
    Nothing<Item, 0>,   Nothing<Item, 0>,   Nothing<Item, 0>,   Nothing<Item, 0>,
    Nothing<Item, 0>,   ItemDestroy,
};

host::HRESULT ModuleQuery(Module* self, host::REFIID iid, void** out)
{
    return Query(self, IID_MenulinkModule, iid, out);
}

host::HRESULT ModuleCreateItem(Module*, const char16_t* type, void*, host::REFIID iid,
                               void** out)
{
    if (!type)
        return host::S_FALSE;
    const std::string text = host::Utf16ToUtf8(type);
    for (const ItemType& known : kItemTypes) {
        if (strcasecmp(text.c_str(), known.Type) != 0)
            continue;
        // The count is 1 here, 2 after a successful query and 1 again after Release, which is the
        // caller's. When the query fails, Release goes from 1 to 0 and deletes the item. Command
        // points at a literal, so there is nothing to free with it.
        Item* item = new (std::nothrow) Item{&kItemOps, 1, known.Command};
        if (!item)
            return host::E_FAIL;
        const host::HRESULT result = item->Ops->QueryInterface(item, iid, out);
        item->Ops->Release(item);
        return result;
    }
    return host::S_FALSE;
}

void ModuleDestroy(Module* self)
{
    delete self;
}

constexpr ModuleOps kModuleOps = {
    ModuleQuery,        AddRef<Module>,      Release<Module>, Nothing<Module, 1>,
    Nothing<Module, 0>, Nothing<Module, 0>,  ModuleCreateItem, ModuleDestroy,
};

}  // namespace

}  // namespace menulink

MENULINK_EXPORT int MenulinkIsRegistered(const char16_t* playerName)
{
    return menulink::IsRegistered(playerName);
}

MENULINK_EXPORT host::HRESULT MenulinkMenu_GetModule(menulink::Module** out)
{
    if (!out)
        return host::E_FAIL;
    *out = new (std::nothrow) menulink::Module{&menulink::kModuleOps, 1};
    return *out ? host::S_OK : host::E_FAIL;
}

MENULINK_EXPORT int MenulinkRegister(const char16_t* playerName, int flag)
{
    menulink::Register(playerName, flag, menulink::OwnModulePath());
    return 0;
}

// Stops the build when an export's signature drifts from the type callers use for it.
static_assert(std::is_same_v<decltype(&MenulinkIsRegistered), MenulinkIsRegisteredFunction>);
static_assert(std::is_same_v<decltype(&MenulinkMenu_GetModule), MenulinkGetModuleFunction>);
static_assert(std::is_same_v<decltype(&MenulinkRegister), MenulinkRegisterFunction>);
