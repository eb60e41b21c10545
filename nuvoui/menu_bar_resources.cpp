// The shell menu bars the native window makes: resources 110-113 are the two soft keys (each
// plain or opening a menu, by the two bits of the mask), 114 eight menu buttons. Every label is
// string 40110 (" "), replaced by the window.
#include <iterator>

#include "host/os/module.h"
#include "host/window/shell_bar.h"

namespace {

template <size_t N>
struct MenuBarResource {
    host::MENUBAR_RESOURCE Head;
    host::MENUBAR_RESOURCE_BUTTON Buttons[N];
};

constexpr host::DWORD kBarFirstCommand = 40120;

constexpr host::MENUBAR_RESOURCE_BUTTON BarButton(int index, bool dropDown) {
    return {kBarFirstCommand + 2 * host::DWORD(index), dropDown ? 1u : 0u, u" "};
}

constexpr MenuBarResource<2> kBar110{{2}, {BarButton(0, false), BarButton(1, false)}};
constexpr MenuBarResource<2> kBar111{{2}, {BarButton(0, true), BarButton(1, false)}};
constexpr MenuBarResource<2> kBar112{{2}, {BarButton(0, false), BarButton(1, true)}};
constexpr MenuBarResource<2> kBar113{{2}, {BarButton(0, true), BarButton(1, true)}};
constexpr MenuBarResource<8> kBar114{{8},
                                     {BarButton(0, true), BarButton(1, true), BarButton(2, true),
                                      BarButton(3, true), BarButton(4, true), BarButton(5, true),
                                      BarButton(6, true), BarButton(7, true)}};

const host::ResourceEntry kBarEntries[] = {
    {host::kMenuBarResourceType, 110, &kBar110, sizeof(kBar110)},
    {host::kMenuBarResourceType, 111, &kBar111, sizeof(kBar111)},
    {host::kMenuBarResourceType, 112, &kBar112, sizeof(kBar112)},
    {host::kMenuBarResourceType, 113, &kBar113, sizeof(kBar113)},
    {host::kMenuBarResourceType, 114, &kBar114, sizeof(kBar114)},
};

}  // namespace

void MenuBarResourcesRegister() {
    static const bool registered =
        (host::RegisterResources(kBarEntries, std::size(kBarEntries)), true);
    (void)registered;
}
