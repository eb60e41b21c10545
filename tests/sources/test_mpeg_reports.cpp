// The program stream reader tells of scrambled content once per file, however often reading
// comes back to it.
#include "sources/mpeg_reader.h"
#include "tests/sources/mpeg_test_support.h"

namespace {

struct MpegReportLog {
    std::vector<std::pair<FourCC, std::u16string>> Reports;
};

void MpegKeepReport(void* data, FourCC classId, const WChar* text) {
    static_cast<MpegReportLog*>(data)->Reports.emplace_back(classId, text);
}

TEST_F(MpegReaderTest, ScrambledContentIsReportedOncePerFile) {
    // Past the reader's seek threshold before the scrambled packets come.
    const MpegBytes audio = MpegCounting(2000);
    MpegBytes file = MpegPack();
    for (int i = 0; i < 80; ++i)
        file = MpegCat({file, MpegPes2(0x1C0, audio, 9000 + 2400 * i, -1, i >= 78 ? 1 : 0)});
    MpegReportLog log;
    Context* contexts[] = {node.Ctx, DumpContext()};
    for (Context* ctx : contexts) {
        ctx->ErrorHandler = MpegKeepReport;
        ctx->ErrorHandlerData = &log;
    }
    // Read up to the scrambled packets, then again from the start.
    DumpOptions options;
    options.SeekMs = 0;
    const DumpResult r = Run(file, options);
    for (Context* ctx : contexts)
        ctx->ErrorHandler = nullptr;
    ASSERT_EQ(r.Class, CLASS_MPEG);
    EXPECT_EQ(r.SeekTime, 0);
    ASSERT_EQ(log.Reports.size(), 1u);
    EXPECT_EQ(log.Reports[0].first, CLASS_MPEG);
}

}  // namespace
