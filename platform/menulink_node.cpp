// The shell-menu registration node MNLR over the plug-in library of the Menulink Menu shell.
#include "platform/menulink_node.h"

#include <cstring>
#include <vector>

#include "framework/context.h"
#include "host/os/library.h"
#include "platform/folder_module.h"
#include "runtime/errors.h"

namespace {

// Links the node's one switch to two functions of a library loaded at run time. ShellMenuCreate
// loads the library and looks the functions up, the getter and setter call them with the project
// name, and ShellMenuDelete unloads it. The setter asks the getter for the present state first.
struct ShellMenu {
    Node Base;
    host::HMODULE Library;   // null when not loaded
    MenulinkRegisterFn Register;
    MenulinkIsRegisteredFn IsRegistered;
};

ShellMenu* AsShellMenu(Node* node) { return reinterpret_cast<ShellMenu*>(node); }

constexpr size_t PROJECT_NAME_CHARS = 260;

void ProjectName(Node* node, WChar* out, size_t capacity) {
    // Leaves an empty name when the property gives nothing.
    out[0] = 0;
    // The size is passed in bytes, not characters.
    NodeGet(ContextNode(NodeGetContext(node)), PLAT_PROJNAME, out, capacity * sizeof(WChar));
}

}  // namespace

int ShellMenuCreate(Node* node) {
    ShellMenu* self = AsShellMenu(node);
    const size_t nameChars = StrLen(MENULINK_LIBRARY);
    std::vector<WChar> path(FOLDER_PATH_CHARS + nameChars);
    // A missing folder or library still returns 0, so the node exists and its switch reads 0.
    if (!FolderGetModule(node, path.data(), FOLDER_PATH_CHARS))
        return 0;
    // The vector has room for the folder and the library name together. The full path ties the
    // load to the program folder.
    StrConcat(path.data(), path.size(), MENULINK_LIBRARY);
    self->Library = host::LoadLibraryW(path.data());
    if (!self->Library)
        return 0;
    // Either lookup can give null on its own, so each pointer is tested before its call.
    self->Register = reinterpret_cast<MenulinkRegisterFn>(
        host::GetProcAddressW(self->Library, u"MenulinkRegister"));
    self->IsRegistered = reinterpret_cast<MenulinkIsRegisteredFn>(
        host::GetProcAddressW(self->Library, u"MenulinkIsRegistered"));
    return 0;
}

void ShellMenuDelete(Node* node) {
    ShellMenu* self = AsShellMenu(node);
    if (self->Library)
        host::FreeLibrary(self->Library);
    // The function pointers lead into the unloaded library, so they are cleared with it.
    self->Library = nullptr;
    self->Register = nullptr;
    self->IsRegistered = nullptr;
}

int ShellMenuGetRegistered(Node* node, int, void* out, size_t size) {
    if (!out || size != sizeof(int))
        return ERR_INVALIDDATA;
    ShellMenu* self = AsShellMenu(node);
    int registered = 0;
    if (self->IsRegistered) {
        WChar name[PROJECT_NAME_CHARS];
        ProjectName(node, name, PROJECT_NAME_CHARS);
        // Reduced to 0 or 1, so that the setter can compare it with the wanted value.
        registered = self->IsRegistered(name) != 0;
    }
    memcpy(out, &registered, sizeof(registered));
    return 0;
}

int ShellMenuSetRegistered(Node* node, int id, const void* value, size_t size) {
    if (!value || size != sizeof(int))
        return ERR_INVALIDDATA;
    int wanted = 0;
    memcpy(&wanted, value, sizeof(wanted));
    // Any nonzero value counts as 1; a 5 would otherwise differ from a current 1 and register
    // again.
    wanted = wanted != 0;
    int current = 0;
    ShellMenuGetRegistered(node, id, &current, sizeof(current));
    ShellMenu* self = AsShellMenu(node);
    // The library is called only for a real change, since registering may block.
    if (wanted != current && self->Register) {
        WChar name[PROJECT_NAME_CHARS];
        ProjectName(node, name, PROJECT_NAME_CHARS);
        self->Register(name, wanted);
    }
    return 0;
}

const NodeMeta MNLRClassTable[] = {
    NM_CLASS(CLASS_MNLR),
    NM_SIZE(sizeof(ShellMenu)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_CREATE(ShellMenuCreate),
    NM_DELETE(ShellMenuDelete),
    NM_PARAM(MNLR_REGISTERED, TYPE_BOOL),
    NM_GET(MNLR_REGISTERED, ShellMenuGetRegistered),
    NM_SET(MNLR_REGISTERED, ShellMenuSetRegistered),
    NM_END(CLASS_NODE),
};
