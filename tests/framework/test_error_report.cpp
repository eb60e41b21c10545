/*
 * Checks the path of an error report: a text is looked up by class and number, filled with the
 * arguments, prefixed with the node's display name and handed to the context's handler, or to a
 * message box if there is none. The fixture installs a handler that collects the reports in a
 * vector. Reports made without a node reach it through the global context, so the fixture sets
 * that up and clears it again after each test.
 */
#include "framework/error_report.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "host/window/message_box.h"
#include "runtime/errors.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"

namespace {

constexpr FourCC kWave = FCC("WAVO");
constexpr FourCC kVideo = FCC("VOUT");
constexpr FourCC kPlay = FCC("PLAY");
constexpr FourCC kTest = FCC("TEST");

const NodeMeta kTestClasses[] = {
    NM_CLASS(kWave),
    NM_STRING(CLASS_STRING_NAME, u"Wave Output"),
    NM_END(CLASS_NODE),
};

struct Report {
    void* Data;
    FourCC Class;
    std::u16string Text;
};

// Copies the text, so a report stays readable after the handler has returned. The data pointer is
// kept too, to show that the handler gets back what was registered with it.
void RecordReport(void* data, FourCC classId, const WChar* text) {
    static_cast<std::vector<Report>*>(data)->push_back(Report{data, classId, text});
}

// A global context with the English texts the reports below use and a node whose class has
// a display name.
struct ErrorReportTest : ::testing::Test {
    void SetUp() override {
        TextTableInit(&texts, 4096, 1);
        LangSetTable(&texts);
        ContextSetGlobal(&ctx);
        ASSERT_EQ(ContextInitNodes(&ctx, nullptr), 0);
        ClassRegisterTable(ContextNode(&ctx), kTestClasses);
        wave = NodeCreate(kWave);
        ASSERT_NE(wave, nullptr);
        TextTableSet(&texts, 1, CLASS_ERR, ERR_DEVICEERROR, u"Device error!");
        TextTableSet(&texts, 1, CLASS_ERR, ERR_FILENOTFOUND, u"File not found!\n%s");
        TextTableSet(&texts, 1, kVideo, 0x100, u"Maximum %d x %d video size is supported!");
        TextTableSet(&texts, 1, CLASS_PLAT, PLAT_TEXT_ERROR, u"Error");
        ctx.ErrorHandler = RecordReport;
        ctx.ErrorHandlerData = &reports;
        host::MessageBoxClearLog();
    }
    void TearDown() override {
        // The node is still null if the set-up stopped early. It has to go before the context that
        // owns its class, and the language table is detached before its memory is freed.
        if (wave)
            NodeDelete(wave);
        ContextDone(&ctx);
        LangSetTable(nullptr);
        TextTableDone(&texts);
        ContextSetGlobal(nullptr);
        host::MessageBoxClearLog();
    }

    Context ctx{};
    TextTable texts{};
    Node* wave = nullptr;
    std::vector<Report> reports;
};

TEST_F(ErrorReportTest, MessagesFromTextsArgumentsAndKeys) {
    struct Case {
        const char* name;
        bool withNode;
        FourCC classId;
        int number;
        std::u16string expected;
    };
    // The negative code shows the 16-bit form: FFE7 is -25 cut to 16 bits, 65536 - 25 = 65511.
    const Case cases[] = {
        {"a missing text gives the key", false, kPlay, 0x107, u"PLAY0107"},
        {"a missing negative code gives its 16-bit number, the class without its \"_\"", false,
         CLASS_ERR, ERR_TIMEOUT, u"ERRFFE7"},
        {"a node's display name comes first", true, CLASS_ERR, ERR_DEVICEERROR,
         u"Wave Output: Device error!"},
        {"the key follows the display name", true, kPlay, 0x107, u"Wave Output: PLAY0107"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        ErrorReport(c.withNode ? wave : nullptr, c.classId, c.number);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].Text, c.expected);
        EXPECT_EQ(reports[0].Data, &reports);
        // A report without a node passes class 0 to the handler, not the class of the text.
        EXPECT_EQ(reports[0].Class, c.withNode ? kWave : 0u);
    }
    EXPECT_TRUE(host::MessageBoxLog().empty());
}

TEST_F(ErrorReportTest, ArgumentsAreFormattedByType) {
    ErrorReport(nullptr, CLASS_ERR, ERR_FILENOTFOUND, u"/media/a.mp3");
    ErrorReport(wave, kVideo, 0x100, 1008, 1008);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].Text, u"File not found!\n/media/a.mp3");
    EXPECT_EQ(reports[1].Text, u"Wave Output: Maximum 1008 x 1008 video size is supported!");
}

// A language file may hold any text; directives without a matching argument stay empty
// instead of reading arguments that were never passed.
TEST_F(ErrorReportTest, LoadedTextWithMismatchedDirectivesReadsNothingUnpassed) {
    struct Case {
        const WChar* text;
        std::u16string expected;
    };
    // Each text gets the single integer 5. A string directive cannot take it and stays empty, so
    // in "%s%s%d" the 5 is left for %d; once it is used, later directives stay empty too. %c takes
    // it as the character U+0005.
    const Case cases[] = {
        {u"%s%s%d", u"5"},
        {u"[%d|%d|%s]", u"[5||]"},
        {u"%S and %c%x", u" and \u0005"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + StrLen(c.text)));
        reports.clear();
        TextTableSet(&texts, 0, kTest, 1, c.text);
        ErrorReport(nullptr, kTest, 1, 5);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].Text, c.expected);
    }
}

// The argument itself contains directives. They have to come out as they are, which fails if the
// finished message is used as a format a second time.
TEST_F(ErrorReportTest, WithoutHandlerTheMessageBoxShowsTheMessageUnchanged) {
    ctx.ErrorHandler = nullptr;
    ErrorReport(wave, CLASS_ERR, ERR_FILENOTFOUND, u"/tmp/%s%d%n.mp3");
    const std::vector<host::MessageBoxRecord> log = host::MessageBoxLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Caption, u"Error");
    EXPECT_EQ(log[0].Text, u"Wave Output: File not found!\n/tmp/%s%d%n.mp3");
    EXPECT_EQ(log[0].Flags, host::MB_SETFOREGROUND | host::MB_TOPMOST);
    EXPECT_TRUE(reports.empty());
}

// Silence applies to both ways out, so it is tried with the handler and again without it.
TEST_F(ErrorReportTest, SilencedContextShowsNothing) {
    ctx.ErrorSilence = 1;
    ErrorReport(wave, CLASS_ERR, ERR_DEVICEERROR);
    ctx.ErrorHandler = nullptr;
    ErrorReport(nullptr, kPlay, 0x107);
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(host::MessageBoxLog().empty());
}

// Scopes nest: the end of the inner one must not lift the silence of the outer one. The other
// thread reports while this one is silent, and is joined before the vector is touched again. Of
// the five reports, only that one and the last, made after both scopes, arrive.
TEST_F(ErrorReportTest, ASilencedThreadKeepsOtherThreadsHeard) {
    {
        ErrorSilenceScope outer;
        {
            ErrorSilenceScope inner;
            ErrorReport(nullptr, CLASS_ERR, ERR_DEVICEERROR);
        }
        ErrorReport(nullptr, CLASS_ERR, ERR_DEVICEERROR);
        std::thread other([] { ErrorReport(nullptr, CLASS_ERR, ERR_FILENOTFOUND, u"x"); });
        other.join();
    }
    ErrorReport(nullptr, CLASS_ERR, ERR_DEVICEERROR);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].Text, u"File not found!\nx");
    EXPECT_EQ(reports[1].Text, u"Device error!");
}

TEST_F(ErrorReportTest, LongArgumentIsCutAtTheMessageSize) {
    const std::u16string path(3000, u'p');
    ErrorReport(wave, CLASS_ERR, ERR_FILENOTFOUND, path.c_str());
    ASSERT_EQ(reports.size(), 1u);
    const std::u16string head = u"Wave Output: File not found!\n";
    EXPECT_EQ(reports[0].Text.size(), 1023u);
    // The prefix and the fixed text take 29 units, so 994 of the 3000 path units fit into the
    // 1023.
    EXPECT_EQ(reports[0].Text, head + path.substr(0, 1023 - head.size()));
}

}  // namespace
