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

struct Outcome {
    int32_t rc;
    HevcParserFrameInfo info;

    bool operator==(const Outcome &o) const {
        return rc == o.rc && info.width == o.info.width && info.height == o.info.height &&
               info.slice_type == o.info.slice_type && info.reserved == o.info.reserved &&
               info.PicOrderCntVal == o.info.PicOrderCntVal && info.flags == o.info.flags;
    }
};

std::vector<Outcome> parseStream(const StreamRecord &s) {
    std::vector<Outcome> out;
    HevcParserContext *ctx = HevcParserOpen();
    if (ctx == nullptr) {
        return out;
    }
    HevcParserFrameInfo info{};
    for (size_t i = 0; i < s.units.size(); ++i) {
        const Bytes au = s.accessUnit(i);
        HevcParserPacket pkt{static_cast<uint32_t>(au.size()), au.data()};
        const int32_t rc = HevcParserOneFrame(ctx, &pkt, &info);
        out.push_back({rc, info});
    }
    out.push_back({HevcParserClose(ctx), HevcParserFrameInfo{}});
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
            alone.push_back(parseStream(s));
        }
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // Each thread starts at another stream, so that different
                // streams run side by side.
                for (size_t k = 0; k < kRounds * streams.size(); ++k) {
                    const size_t i = (k + static_cast<size_t>(t)) % streams.size();
                    if (!(parseStream(streams[i]) == alone[i])) {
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
