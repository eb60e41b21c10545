// MELO in a program folder without the sound bank: the user learns which file is missing and
// the song does not play. Built into a program of its own, in a folder of its own.
#include "tests/sources/midi_test_support.h"

namespace {

struct MidiBankReports {
    std::vector<std::u16string> Texts;
};

void MidiKeepBankReport(void* data, FourCC, const WChar* text) {
    static_cast<MidiBankReports*>(data)->Texts.emplace_back(text);
}

TEST_F(MidiReaderTest, WithoutTheBankInitReportsTheMissingFileAndFails) {
    // The reader's context first: it brings a language table of its own.
    Context* contexts[] = {node.Ctx, DumpContext()};
    LangSetTable(&texts);
    TextTableSet(&texts, 0, CLASS_ERR, ERR_FILENOTFOUND, u"File not found!\n%s");
    MidiBankReports reports;
    for (Context* ctx : contexts) {
        ctx->ErrorHandler = MidiKeepBankReport;
        ctx->ErrorHandlerData = &reports;
    }
    const DumpResult r = Run(smf_test::SmfTempoSong(), Options());
    for (Context* ctx : contexts)
        ctx->ErrorHandler = nullptr;
    EXPECT_EQ(r.Error, ERR_NOTSUPPORTED);
    EXPECT_EQ(CallIndex("bank"), -1);
    EXPECT_EQ(CallIndex("song"), -1);
    EXPECT_EQ(gMidiKit.Live, 0);
    ASSERT_EQ(reports.Texts.size(), 1u);
    EXPECT_EQ(reports.Texts[0], u"File not found!\nmelo.mbk");
}

}  // namespace
