#pragma once
// English glosses of the numbered errors, for authors who do not read the Japanese texts.
// They go to standard error after the report; the dialog and the trace keep the game's text.
#include <span>
#include <string_view>

namespace kr::lang {

struct ErrorGlossRow {
    int number;
    const char* english;
};

// Every gloss, in ascending number order.
std::span<const ErrorGlossRow> ErrorGlosses();
// The gloss of `number`; a general one for numbers without their own.
std::string_view ErrorGloss(int number);

}  // namespace kr::lang
