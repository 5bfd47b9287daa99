// SPDX-License-Identifier: MIT
// Contexts are independent: eight contexts on eight threads, each over every
// real stream at once, report exactly what one context alone reports. Run
// under ThreadSanitizer by fuzz/run_tsan.sh.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ZqHevcParser.h"
#include "silenced_stdout.h"
#include "stream_record.h"

using namespace zqtest;

namespace {

using Outcome = PacketOutcome;

// The stream's outcomes with the result of closing the context behind them.
std::vector<Outcome> parseStreamAndClose(const StreamRecord &s) {
    int32_t closed = 0;
    std::vector<Outcome> out = parseStream(s, &closed);
    out.push_back({closed, HevcParserFrameInfo{}});
    return out;
}

TEST(Threads, EightContextsOnEightThreadsMatchOneContextAlone) {
    std::vector<StreamRecord> streams = projectStreams();
    ASSERT_FALSE(streams.empty()) << "no streams in " << ZQHEVC_TEST_DATA_DIR;
    for (StreamRecord &s : sharedStreams()) {
        streams.push_back(std::move(s));
    }

    constexpr int kThreads = 8;
    constexpr int kRounds = 2;
    std::vector<std::vector<Outcome>> alone;
    std::vector<std::vector<std::string>> mismatches(kThreads);
    {
        SilencedStdout quiet;
        for (const StreamRecord &s : streams) {
            alone.push_back(parseStreamAndClose(s));
        }
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // Each thread starts at another stream, so that different
                // streams run side by side.
                for (size_t k = 0; k < kRounds * streams.size(); ++k) {
                    const size_t i = (k + static_cast<size_t>(t)) % streams.size();
                    if (!(parseStreamAndClose(streams[i]) == alone[i])) {
                        mismatches[static_cast<size_t>(t)].push_back(streams[i].name);
                    }
                }
            });
        }
        for (std::thread &th : threads) {
            th.join();
        }
    }
    for (int t = 0; t < kThreads; ++t) {
        for (const std::string &name : mismatches[static_cast<size_t>(t)]) {
            ADD_FAILURE() << "thread " << t << ": " << name << " differs from a context alone";
        }
    }
}

} // namespace
