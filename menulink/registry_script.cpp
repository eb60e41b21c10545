// The scripts built into the library, by type and id. REGISTRY 101 lists the player's entries
// in the shell's menu: the module list's value names this file, and the Multimedia folder holds
// the player's folder with its five items. Paths name this library's file as the system does
// ("/" separators); the icons are the file's icon groups 1000 (the folder) and 1-5 (the items).
#include <strings.h>

#include <string_view>

#include "host/os/text.h"
#include "menulink/command.h"

namespace menulink {

namespace {

// Holds the registry script as text and hands it out by type and id through FindScript; the
// registrar's syntax applies to it. Whoever runs it must supply PLAYER_NAME and INSTALLDIR,
// because the registrar refuses a script with an unknown name. PLAYER_NAME also names a key, so it
// may not contain a backslash. The part of each Type value before the bar is a type that
// kItemTypes in menulink/library.cpp lists, so the two must change together. Removal deletes the
// player's folder whole, keeps the NoRemove keys, and drops the two unflagged keys under Customize
// only once they are empty.
constexpr char kPlayerEntries[] = R"(HKLM
{
    NoRemove Software
    {
        NoRemove 'Menulink Software House'
        {
            NoRemove 'Shared'
            {
                NoRemove 'Menulink Menu'
                {
                    NoRemove 'Modules'
                    {
                        val '%PLAYER_NAME%' = s '%INSTALLDIR%/menulink.so'
                    }
                    NoRemove '1.0'
                    {
                        NoRemove 'Multimedia'
                        {
                            ForceRemove '%PLAYER_NAME%'
                            {
                                val Add = d 1
                                val DrawType = s 'List'
                                val Text = s '%PLAYER_NAME%'
                                val ImagePath = s '%INSTALLDIR%/menulink.so,-1000'
                                val Index = d 0
                                ForceRemove 'View'
                                {
                                    val Text = s 'View'
                                    val Type = s 'NuvoPlayerV|%PLAYER_NAME%'
                                    val Index = d 0
                                    val ImagePath = s '%INSTALLDIR%/menulink.so,-1'
                                    val Inactive = d 0
                                }
                                ForceRemove 'Now Playing'
                                {
                                    val Text = s 'Now Playing'
                                    val Type = s 'NuvoPlayerN|%PLAYER_NAME%'
                                    val Index = d 1
                                    val ImagePath = s '%INSTALLDIR%/menulink.so,-2'
                                    val Inactive = d 0
                                }
                                ForceRemove 'Library'
                                {
                                    val Text = s 'Library'
                                    val Type = s 'NuvoPlayerL|%PLAYER_NAME%'
                                    val Index = d 2
                                    val ImagePath = s '%INSTALLDIR%/menulink.so,-3'
                                    val Inactive = d 0
                                }
                                ForceRemove 'Open File'
                                {
                                    val Text = s 'Open File'
                                    val Type = s 'NuvoPlayerF|%PLAYER_NAME%'
                                    val Index = d 3
                                    val ImagePath = s '%INSTALLDIR%/menulink.so,-4'
                                    val Inactive = d 0
                                }
                                ForceRemove 'Open URL'
                                {
                                    val Text = s 'Open URL'
                                    val Type = s 'NuvoPlayerU|%PLAYER_NAME%'
                                    val Index = d 4
                                    val ImagePath = s '%INSTALLDIR%/menulink.so,-5'
                                    val Inactive = d 0
                                }
                            }
                        }
                    }
                    NoRemove 'Customize'
                    {
                        'Multimedia'
                        {
                            'NuvoPlayer'
                            {
                                val Inactive = d 0
                            }
                        }
                    }
                }
            }
        }
    }
}
)";

// Text is a view and owns nothing, so it must point at characters that last as long as the
// program, as kPlayerEntries does.
struct Script {
    const char16_t* Type;
    int Id;
    std::string_view Text;
};

// The view's length is taken up to the array's closing zero, which is not part of the script. A
// further script needs its own pair of type and id, since the search returns the first match.
constexpr Script kScripts[] = {
    {SCRIPT_TYPE, SCRIPT_ID, kPlayerEntries},
};

}  // namespace

std::string_view FindScript(const char16_t* type, int id)
{
    // A null type gives the same empty view as an unknown one.
    if (!type)
        return {};
    // strcasecmp works on 8-bit text, so both types are converted to UTF-8 before they are
    // compared.
    const std::string wanted = host::Utf16ToUtf8(type);
    for (const Script& script : kScripts) {
        // The id is compared first, so a stored type is converted only when its id fits. The case
        // of the type does not matter: registry with id 101 finds the script as REGISTRY does.
        if (script.Id == id && strcasecmp(host::Utf16ToUtf8(script.Type).c_str(), wanted.c_str()) == 0)
            return script.Text;
    }
    // The registrar would run an empty script as a success that changes nothing, so a caller that
    // needs to know whether the script exists has to test for empty.
    return {};
}

}  // namespace menulink
