// The test media objects load through the host's module loader and answer through our own
// interface declarations; the program lends them its task allocator.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "host/os/library.h"
#include "host/os/media_object.h"
#include "tests/audio/dmo/test_dmos/test_dmo_control.h"

using namespace host;

namespace {

// Loads each test library, makes a media object through whichever entry point the library exports,
// calls it through the function table and compares what the library recorded. The control record
// is shared with the library, so it must be read before the library is freed. A second test checks
// that the task allocator is visible to loaded libraries.
struct DmoLibraryCase {
    const char16_t* Name;
    bool ClassFactory;
};

// The caller owns the one reference of the object returned. Null means that the entry point is
// missing or the creation failed.
IMediaObject* DmoLibraryCreate(HMODULE module, bool classFactory)
{
    IMediaObject* object = nullptr;
    if (!classFactory) {
        auto create = reinterpret_cast<CreateCodecDMOExFn>(GetProcAddressW(module, u"CreateCodecDMOEx"));
        return create && create(0x161, &object) == S_OK ? object : nullptr;
    }
    auto get = reinterpret_cast<DllGetClassObjectFn>(GetProcAddressW(module, u"DllGetClassObject"));
    IClassFactory* factory = nullptr;
    if (!get || get(&IID_IUnknown, &IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK)
        return nullptr;
    factory->lpVtbl->CreateInstance(factory, nullptr, &IID_IMediaObject, reinterpret_cast<void**>(&object));
    // The factory is needed just for the creation; the object lives on without it.
    factory->lpVtbl->Release(factory);
    return object;
}

TEST(DmoTestLibraries, AnswerThroughTheInterfaceInTableOrder)
{
    for (const DmoLibraryCase& c : {DmoLibraryCase{u"wmadecoder.dll", false},
                                    DmoLibraryCase{u"wmavdecoder.dll", false},
                                    DmoLibraryCase{u"mp3dmod.dll", true}}) {
        HMODULE module = LoadLibraryW(c.Name);
        ASSERT_NE(module, nullptr);
        auto control = reinterpret_cast<TestDmoControlFn>(GetProcAddressW(module, u"TestDmoControl"))();
        EXPECT_EQ(GetProcAddressW(module, u"CreateCodecDMO") == nullptr, c.ClassFactory);
        EXPECT_EQ(GetProcAddressW(module, u"DllCanUnloadNow") == nullptr, !c.ClassFactory);
        const int objects = control->Objects;  // earlier tests may have left some behind
        IMediaObject* object = DmoLibraryCreate(module, c.ClassFactory);
        ASSERT_NE(object, nullptr);
        control->AcceptedTags[0] = 0x161;
        control->AcceptedTagCount = 1;
        // Cleared after the object exists, so that the three calls counted below are those made
        // from here on.
        control->CallCount = 0;

        const WAVEFORMATEX wave = {0x161, 2, 44100, 16000, 2973, 16, 0};
        DMO_MEDIA_TYPE type = {MEDIATYPE_Audio, MediaSubtype(0x161), TRUE, FALSE, 0,
                               FORMAT_WaveFormatEx, nullptr, sizeof wave,
                               static_cast<uint8_t*>(CoTaskMemAlloc(sizeof wave))};
        memcpy(type.pbFormat, &wave, sizeof wave);
        EXPECT_EQ(object->lpVtbl->SetInputType(object, 0, &type, 0), S_OK);
        // The block is freed before the recorded format is compared, so the match further down
        // shows that the library copied it.
        CoTaskMemFree(type.pbFormat);
        DWORD size = 1;
        DWORD align = 0;
        // No output type has been set, so the size is refused; that also proves the call landed in
        // the right slot of the table.
        EXPECT_EQ(object->lpVtbl->GetOutputSizeInfo(object, 0, &size, &align), DMO_E_TYPE_NOT_SET);
        EXPECT_EQ(object->lpVtbl->Release(object), 0u);

        ASSERT_EQ(control->CallCount, 3u);
        EXPECT_EQ(control->Calls[0], TDC_SET_INPUT_TYPE);
        EXPECT_EQ(control->Calls[1], TDC_GET_OUTPUT_SIZE_INFO);
        EXPECT_EQ(control->Calls[2], TDC_RELEASE);
        ASSERT_EQ(control->InputFormatSize, sizeof wave);
        EXPECT_EQ(memcmp(control->InputFormat, &wave, sizeof wave), 0);
        EXPECT_EQ(control->Objects, objects);
        EXPECT_EQ(FreeLibrary(module), TRUE);
    }
}

TEST(DmoTestLibraries, ProgramExportsTheTaskAllocator)
{
    // The default lookup is the one a loaded library's undefined symbols go through, so equal
    // addresses mean both sides allocate and free on the same heap.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "CoTaskMemAlloc"), reinterpret_cast<void*>(&CoTaskMemAlloc));
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "CoTaskMemFree"), reinterpret_cast<void*>(&CoTaskMemFree));
}

}  // namespace
