// Objects made through CoCreateInstance from the class factories registered in the process.
#include <atomic>

#include <gtest/gtest.h>

#include "host/os/com.h"

namespace host {
namespace {

// {6A1D1E4B-1F0C-4E53-9B1A-3C2F7E5D9A01}
constexpr CLSID kWidgetClass = {0x6A1D1E4B, 0x1F0C, 0x4E53,
                                {0x9B, 0x1A, 0x3C, 0x2F, 0x7E, 0x5D, 0x9A, 0x01}};
// {6A1D1E4B-1F0C-4E53-9B1A-3C2F7E5D9A02}
constexpr CLSID kUnknownClass = {0x6A1D1E4B, 0x1F0C, 0x4E53,
                                 {0x9B, 0x1A, 0x3C, 0x2F, 0x7E, 0x5D, 0x9A, 0x02}};
// {6A1D1E4B-1F0C-4E53-9B1A-3C2F7E5D9A03}
constexpr IID kWidgetInterface = {0x6A1D1E4B, 0x1F0C, 0x4E53,
                                  {0x9B, 0x1A, 0x3C, 0x2F, 0x7E, 0x5D, 0x9A, 0x03}};
// {6A1D1E4B-1F0C-4E53-9B1A-3C2F7E5D9A04}
constexpr IID kOtherInterface = {0x6A1D1E4B, 0x1F0C, 0x4E53,
                                 {0x9B, 0x1A, 0x3C, 0x2F, 0x7E, 0x5D, 0x9A, 0x04}};

// The test interface: IUnknown's three methods, then one that answers the maker's number.
struct IWidget;
// The first three slots keep IUnknown's order, because a caller holding only an IUnknown pointer
// calls through them by position; Maker therefore has to come after them.
struct IWidgetVtbl {
    HRESULT (*QueryInterface)(IWidget* self, REFIID iid, void** out);
    ULONG (*AddRef)(IWidget* self);
    ULONG (*Release)(IWidget* self);
    int (*Maker)(IWidget* self);
};
struct IWidget {
    const IWidgetVtbl* lpVtbl;
};

// Create raises this and WidgetRelease lowers it when a count reaches zero, so 0 after a call
// means that no widget leaked. The tests share it, so a widget left over in one would also upset
// the checks of the next.
std::atomic<int> g_liveWidgets{0};

struct TestWidget {
    // Must stay the first member: WidgetOf turns a pointer to Face back into the TestWidget by a
    // plain cast.
    IWidget Face;
    ULONG Refs;
    int MakerNumber;
};

TestWidget* WidgetOf(IWidget* self) { return reinterpret_cast<TestWidget*>(self); }

// Both accepted ids give the same pointer. A reference is added only on success, so a refused
// query leaves the count as it was and the result null.
HRESULT WidgetQuery(IWidget* self, REFIID iid, void** out)
{
    if (!IsEqualGUID(*iid, IID_IUnknown) && !IsEqualGUID(*iid, kWidgetInterface)) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ++WidgetOf(self)->Refs;
    *out = self;
    return S_OK;
}
ULONG WidgetAddRef(IWidget* self) { return ++WidgetOf(self)->Refs; }
ULONG WidgetRelease(IWidget* self)
{
    TestWidget* widget = WidgetOf(self);
    // The new count is kept in a local because the widget may be deleted before the return.
    const ULONG left = --widget->Refs;
    if (left == 0) {
        delete widget;
        --g_liveWidgets;
    }
    return left;
}
int WidgetMaker(IWidget* self) { return WidgetOf(self)->MakerNumber; }
constexpr IWidgetVtbl kWidgetVtbl = {WidgetQuery, WidgetAddRef, WidgetRelease, WidgetMaker};

// A factory object that counts its references and stamps its number into what it makes.
struct TestFactory {
    // First member for the same reason as in TestWidget: Of casts the interface pointer straight
    // to the factory.
    IClassFactory Face{&kFactoryVtbl};
    // The starting reference belongs to the test that declares the factory, so 1 means that nobody
    // else holds it.
    ULONG Refs = 1;
    int Number = 0;

    static TestFactory* Of(IClassFactory* self) { return reinterpret_cast<TestFactory*>(self); }
    static HRESULT Query(IClassFactory* self, REFIID iid, void** out)
    {
        if (!IsEqualGUID(*iid, IID_IUnknown) && !IsEqualGUID(*iid, IID_IClassFactory)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        ++Of(self)->Refs;
        *out = self;
        return S_OK;
    }
    static ULONG AddRef(IClassFactory* self) { return ++Of(self)->Refs; }
    // Nothing is deleted at zero, since the tests keep their factories on the stack; the count is
    // there only to be checked.
    static ULONG Release(IClassFactory* self) { return --Of(self)->Refs; }
    static HRESULT Create(IClassFactory* self, IUnknown* outer, REFIID iid, void** out)
    {
        *out = nullptr;
        // Refused before anything is allocated, so g_liveWidgets does not change.
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* widget = new TestWidget{{&kWidgetVtbl}, 1, Of(self)->Number};
        ++g_liveWidgets;
        const HRESULT result = WidgetQuery(&widget->Face, iid, out);
        // Drops the reference the widget was born with. After a successful query the count goes 1,
        // 2, 1 and the caller owns the one left; after a failed query it goes 1, 0 and the widget
        // is deleted here.
        WidgetRelease(&widget->Face);
        return result;
    }
    static HRESULT Lock(IClassFactory*, BOOL) { return S_OK; }
    static constexpr IClassFactoryVtbl kFactoryVtbl = {Query, AddRef, Release, Create, Lock};

    // The cast holds because the class factory's table also begins with IUnknown's three methods.
    IUnknown* Unknown() { return reinterpret_cast<IUnknown*>(&Face); }
};

// The number of the widget's maker, or -1 when none was made.
int MakeWidget(DWORD context = CLSCTX_INPROC_SERVER, HRESULT* result = nullptr)
{
    // Starts as a non-null dummy, so that the null check after a failure proves that the call
    // cleared it.
    void* out = reinterpret_cast<void*>(uintptr_t{0x1});
    const HRESULT hr = CoCreateInstance(&kWidgetClass, nullptr, context, &kWidgetInterface, &out);
    if (result)
        *result = hr;
    if (FAILED(hr)) {
        EXPECT_EQ(out, nullptr);
        return -1;
    }
    auto* widget = static_cast<IWidget*>(out);
    const int maker = widget->lpVtbl->Maker(widget);
    // Gives back the only reference, which deletes the widget; the maker's number has to be read
    // before this.
    widget->lpVtbl->Release(widget);
    return maker;
}

TEST(ComClasses, ARegisteredClassMakesObjectsAndAnUnknownOneIsNotRegistered)
{
    TestFactory factory;
    factory.Number = 7;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(&kWidgetClass, factory.Unknown(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    // One reference is the test's own and one is held by the registration.
    EXPECT_EQ(factory.Refs, 2u);

    EXPECT_EQ(MakeWidget(), 7);
    EXPECT_EQ(g_liveWidgets, 0) << "the creation's reference must be the only one left";
    EXPECT_EQ(factory.Refs, 2u);

    void* out = &factory;
    // The number is the value of REGDB_E_CLASSNOTREG, written out.
    EXPECT_EQ(CoCreateInstance(&kUnknownClass, nullptr, CLSCTX_INPROC_SERVER, &kWidgetInterface,
                               &out), HRESULT(0x80040154));
    EXPECT_EQ(out, nullptr);
    // The factory's own answers come back: an interface the object lacks, aggregation.
    out = &factory;
    EXPECT_EQ(CoCreateInstance(&kWidgetClass, nullptr, CLSCTX_INPROC_SERVER, &kOtherInterface,
                               &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // Serves only as a non-null outer object; Create refuses it without calling it.
    TestFactory outer;
    EXPECT_EQ(CoCreateInstance(&kWidgetClass, outer.Unknown(), CLSCTX_INPROC_SERVER,
                               &kWidgetInterface, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(g_liveWidgets, 0);
    // Only the contexts registered are served.
    HRESULT result = S_OK;
    EXPECT_EQ(MakeWidget(CLSCTX_LOCAL_SERVER, &result), -1);
    EXPECT_EQ(result, REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(&kWidgetClass, nullptr, CLSCTX_INPROC_SERVER, &kWidgetInterface,
                               nullptr), E_POINTER);

    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    // Revoking gives back the registration's reference, which has to happen before the factory on
    // the stack goes away.
    EXPECT_EQ(factory.Refs, 1u);
    EXPECT_EQ(MakeWidget(CLSCTX_INPROC_SERVER, &result), -1);
    EXPECT_EQ(result, REGDB_E_CLASSNOTREG);
    // A cookie works once; revoking it again finds no registration.
    EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
}

TEST(ComClasses, TheNewestRegistrationServesUntilItIsRevoked)
{
    TestFactory first, second;
    first.Number = 1;
    second.Number = 2;
    DWORD firstCookie = 0, secondCookie = 0;
    ASSERT_EQ(CoRegisterClassObject(&kWidgetClass, first.Unknown(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &firstCookie), S_OK);
    // The second factory covers both contexts and the first only the in-process one. Once the
    // second is revoked, an in-process request falls back to the first and gives 1, while a
    // local-server request finds nothing and gives -1.
    ASSERT_EQ(CoRegisterClassObject(&kWidgetClass, second.Unknown(),
                                    CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                    &secondCookie), S_OK);
    EXPECT_NE(firstCookie, secondCookie);
    EXPECT_EQ(MakeWidget(), 2);
    EXPECT_EQ(MakeWidget(CLSCTX_LOCAL_SERVER), 2);
    EXPECT_EQ(CoRevokeClassObject(secondCookie), S_OK);
    EXPECT_EQ(MakeWidget(), 1);
    EXPECT_EQ(MakeWidget(CLSCTX_LOCAL_SERVER), -1);
    EXPECT_EQ(CoRevokeClassObject(firstCookie), S_OK);
    EXPECT_EQ(first.Refs, 1u);
    EXPECT_EQ(second.Refs, 1u);

    // Starts non-zero so that the check for 0 shows that a refused registration clears the cookie.
    DWORD cookie = 5;
    EXPECT_EQ(CoRegisterClassObject(&kWidgetClass, nullptr, CLSCTX_INPROC_SERVER, 0, &cookie),
              E_INVALIDARG);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(CoRegisterClassObject(&kWidgetClass, first.Unknown(), 0, 0, &cookie), E_INVALIDARG);
    EXPECT_EQ(CoRegisterClassObject(&kWidgetClass, first.Unknown(), CLSCTX_INPROC_SERVER, 0,
                                    nullptr), E_POINTER);
    // None of the refused registrations kept a reference to the factory.
    EXPECT_EQ(first.Refs, 1u);
}

}  // namespace
}  // namespace host
