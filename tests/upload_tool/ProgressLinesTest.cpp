// The pace of the upload tool's progress lines: a send reported thousands of times a second still writes a few
// lines a second, and never leaves out the first report or the end of the body.

#include "upload_tool/ProgressLines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using bucket_courier::ProgressLines;

namespace {

struct Report {
    int ms; // when, from the start
    std::uint64_t sent;
    std::uint64_t total;
};

struct PaceCase {
    const char* name;
    std::vector<Report> reports;
    std::vector<std::uint64_t> written; // "sent" of each line written
};

void PrintTo(const PaceCase& c, std::ostream* os) {
    *os << c.name;
}

class ProgressPace : public testing::TestWithParam<PaceCase> {};

TEST_P(ProgressPace, WritesTheLinesThatMatter) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    ASSERT_NE(out, nullptr);
    const ProgressLines::Clock::time_point start{};
    ProgressLines::Clock::time_point now = start;
    {
        ProgressLines lines(out, [&] { return now; });
        for (const Report& r : GetParam().reports) {
            now = start + std::chrono::milliseconds(r.ms);
            lines.report(r.sent, r.total);
        }
    }
    std::fclose(out);
    std::string expected;
    for (std::uint64_t sent : GetParam().written)
        expected += "{\"event\":\"progress\",\"sent\":" + std::to_string(sent) +
                    ",\"total\":" + std::to_string(GetParam().reports.front().total) + "}\n";
    EXPECT_EQ(std::string(buffer, size), expected);
    std::free(buffer);
}

std::vector<Report> Burst(std::uint64_t total, int steps, int overMs) {
    std::vector<Report> out;
    for (int i = 0; i <= steps; ++i)
        out.push_back({overMs * i / steps, total * std::uint64_t(i) / std::uint64_t(steps), total});
    return out;
}

const PaceCase kCases[] = {
    // A second of reports, a thousand of them: the first, one each 250 ms, and the end.
    {"ThousandReportsInASecond", Burst(1000000, 1000, 1000), {0, 250000, 500000, 750000, 1000000}},
    // All at once, as a small file goes out: the first report and the end.
    {"SmallFileAtOnce", {{0, 0, 5000}, {0, 4096, 5000}, {0, 5000, 5000}}, {0, 5000}},
    // The same figure again (libcurl reports while it waits for the answer) writes nothing more.
    {"RepeatsAreNotWritten", {{0, 0, 10}, {300, 10, 10}, {600, 10, 10}, {900, 10, 10}}, {0, 10}},
    // A body sent again after a redirect starts again at 0, at once.
    {"SentAgainFromTheStart",
     {{0, 0, 100}, {300, 100, 100}, {310, 0, 100}, {320, 50, 100}, {330, 100, 100}},
     {0, 100, 0, 100}},
};

INSTANTIATE_TEST_SUITE_P(Table, ProgressPace, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PaceCase>& info) { return info.param.name; });

} // namespace
