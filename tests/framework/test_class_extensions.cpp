/*
 * Checks that ClassHasNewExtensions reports a class only if its extension list has not appeared
 * earlier in the range. Each call gives the start of the range and the class to judge, so moving
 * the start changes which earlier lists count.
 */
#include <gtest/gtest.h>

#include "framework/class_extensions.h"
#include "framework/class_registry.h"
#include "node_test_context.h"

namespace {

struct Plain {
    Node Base;
};

const NodeMeta kReaders[] = {
    NM_CLASS(FCC("XBAS")), NM_FLAGS(CFLAG_ABSTRACT), NM_SIZE(sizeof(Plain)), NM_END_NEXT(CLASS_NODE),
    NM_CLASS(FCC("XMP3")), NM_STRING(CLASS_STRING_EXTENSIONS, u"mp3:A;mp2:A"), NM_END_NEXT(FCC("XBAS")),
    NM_CLASS(FCC("XMPA")), NM_STRING(CLASS_STRING_EXTENSIONS, u"MP3:A;MP2:A"), NM_END_NEXT(FCC("XBAS")),
    NM_CLASS(FCC("XOGG")), NM_STRING(CLASS_STRING_EXTENSIONS, u"ogg:A"), NM_END_NEXT(FCC("XBAS")),
    NM_CLASS(FCC("XNON")), NM_END(FCC("XBAS")),
};

}  // namespace

TEST(ClassHasNewExtensions, EachListOnce) {
    NodeTestContext t;
    t.Register(kReaders);
    const FourCC ids[] = {FCC("XMP3"), FCC("XMPA"), FCC("XOGG"), FCC("XNON"), FCC("XMP3")};
    EXPECT_EQ(ClassHasNewExtensions(ids, ids), 1);
    EXPECT_EQ(ClassHasNewExtensions(ids, ids + 1), 0);  // the same list in other case
    EXPECT_EQ(ClassHasNewExtensions(ids, ids + 2), 1);
    EXPECT_EQ(ClassHasNewExtensions(ids, ids + 3), 0);  // no list
    EXPECT_EQ(ClassHasNewExtensions(ids, ids + 4), 0);
    // The range now starts at XMPA, whose list equals that of the final XMP3 but for case.
    EXPECT_EQ(ClassHasNewExtensions(ids + 1, ids + 4), 0);
    // Only XOGG and XNON come before XMP3 here, so its list is new again.
    EXPECT_EQ(ClassHasNewExtensions(ids + 2, ids + 4), 1);
    const FourCC unknown = FCC("NONE");
    EXPECT_EQ(ClassHasNewExtensions(&unknown, &unknown), 0);
}
