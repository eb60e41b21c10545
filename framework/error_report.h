// Error reports: a message for the user made from a language text, shown by the user
// interface's error handler or in a message box.
#pragma once

#include <cstddef>

#include "framework/node.h"
#include "runtime/str.h"

// The class of the texts of the ERR_* codes: number = the code.
inline constexpr FourCC CLASS_ERR = FCC("ERR_");
// The message box caption ("Error"): text 0x6C of PLAT.
inline constexpr int PLAT_TEXT_ERROR = 0x6C;

// While one of these lives, reports made on its thread show nothing; other threads' reports
// still show. Scopes nest.
class ErrorSilenceScope {
public:
    ErrorSilenceScope();
    ~ErrorSilenceScope();
    ErrorSilenceScope(const ErrorSilenceScope&) = delete;
    ErrorSilenceScope& operator=(const ErrorSilenceScope&) = delete;
};

// Reports made on the calling thread so far, shown or not: a caller compares two counts to
// learn whether what it called explained a failure itself.
unsigned ErrorReportsMade();

// Reports shown so far by every thread of the process (not those silenced): a caller compares
// two counts to learn whether the user was told anything meanwhile.
unsigned ErrorReportsShown();

// ErrorReport with its arguments already tagged.
void ErrorReportTagged(Node* node, FourCC classId, int number, const FmtArg* args, size_t count);

// Reports the language text (classId, number) formatted with the arguments, after the display
// name of the node's class when a node is given; without a text the key itself ("PLAY0107").
// Each argument is tagged by its type, so a text whose directives do not match the arguments
// leaves those directives empty instead of reading what was never passed. Shows nothing while
// the context's error-silence flag is set or
// an ErrorSilenceScope lives on the calling thread.
template <class... A>
void ErrorReport(Node* node, FourCC classId, int number, A... args) {
    if constexpr (sizeof...(A) == 0) {
        ErrorReportTagged(node, classId, number, nullptr, 0);
    } else {
        const FmtArg list[] = {FmtTag(args)...};
        ErrorReportTagged(node, classId, number, list, sizeof...(A));
    }
}
