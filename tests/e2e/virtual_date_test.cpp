// A headless run's date is virtual: it starts at 2000-01-01T00:00:00 (or the --date given)
// and advances with the frames, so the same game run twice leaves the same variables however
// far apart the runs are.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "krcom/run_game.h"

namespace kr {
namespace {

// The script keeps DATETIME's 16 fields (now: 0-7, at start: 8-15) once 90 frames (about one
// and a half virtual seconds) have passed.
constexpr const char* kDateScript = R"(
INT d[16] = 0
*SYSTEM_START
WAIT 90
LOOP 16
    d[LOOPCOUNT - 1] = DATETIME[LOOPCOUNT - 1]
NEXT
END
)";

// Year, month, day, day of the week, hour, minute, second of the dump's fields `from`..`from+6`.
std::string DateFields(const std::string& values, int from) {
    std::vector<std::string> fields;
    size_t at = 0;
    while (at <= values.size()) {
        size_t comma = values.find(", ", at);
        fields.push_back(values.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) break;
        at = comma + 2;
    }
    if (fields.size() < static_cast<size_t>(from + 7)) return "<" + values + ">";
    std::string out;
    for (int i = from; i < from + 7; ++i) out += (i > from ? " " : "") + fields[static_cast<size_t>(i)];
    return out;
}

TEST(VirtualDate, TwoRunsAgreeAndTheDateAdvancesWithTheFrames) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string atStart;  // year month day weekday hour minute second
        std::string later;
    };
    const Case cases[] = {
        {"default date", {}, "2000 1 1 6 0 0 0", "2000 1 1 6 0 0 1"},
        {"leap day, one second before midnight",
         {"--date", "2024-02-29T23:59:59"},
         "2024 2 29 4 23 59 59",
         "2024 3 1 5 0 0 0"},
    };
    for (const Case& c : cases) {
        test::GameOptions options;
        options.frames = 150;
        options.args = c.args;
        test::GameRun first = test::RunGame(kDateScript, options);
        // A real second between the runs: a wall clock would show it.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        test::GameRun second = test::RunGame(kDateScript, options);
        ASSERT_EQ(first.result.exitCode, 0) << c.what << ": " << first.result.err;
        ASSERT_EQ(second.result.exitCode, 0) << c.what << ": " << second.result.err;
        EXPECT_EQ(first.vars, second.vars) << c.what;

        const std::string values = test::VarValues(first.vars, 1000);
        EXPECT_EQ(DateFields(values, 8), c.atStart) << c.what << ": " << values;
        EXPECT_EQ(DateFields(values, 0), c.later) << c.what << ": " << values;
    }
}

TEST(VirtualDate, AMalformedOrImpossibleDateIsRefused) {
    for (const char* date : {"2023-02-29T12:00:00", "2024-02-29", "2024-02-29T25:00:00"}) {
        test::GameOptions options;
        options.frames = 1;
        options.args = {"--date", date};
        test::GameRun run = test::RunGame(kDateScript, options);
        EXPECT_EQ(run.result.exitCode, 1) << date;
        EXPECT_NE(run.result.err.find("--date needs a real date and time as YYYY-MM-DDTHH:MM:SS"), std::string::npos)
            << date << ": " << run.result.err;
    }
}

}  // namespace
}  // namespace kr
