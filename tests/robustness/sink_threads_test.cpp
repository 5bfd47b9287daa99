// SPDX-License-Identifier: MIT
// Message sinks from a host's side, through the shared library: contexts on
// threads of their own, each with its own sink, check different streams at
// once with no lock around the calls while another thread writes to fd 1.
// Each sink must get exactly the reasons a single-threaded run of its stream
// gives, and nothing reaches fd 1 from the library. Without a sink the
// library prints the reasons' messages to standard output, byte for byte.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ZqHevcParser.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Stream = std::vector<Bytes>; // one packet per access unit

const char kNoise[] = "fd1-noise-0123456789\n";

bool readFile(const std::string &path, std::string *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    *out = text.str();
    return true;
}

// A stream of tests/data cut into its access units where its record (FFmpeg's
// reading, .expect.tsv: au, pos, size) puts them; empty when missing.
Stream loadStream(const std::string &name) {
    const std::string base = std::string(ZQHEVC_TEST_DATA_DIR) + "/" + name;
    std::string data;
    std::string record;
    if (!readFile(base + ".hevc", &data) || !readFile(base + ".expect.tsv", &record)) {
        return {};
    }
    Stream stream;
    std::istringstream lines(record);
    std::string line;
    std::getline(lines, line); // the header
    while (std::getline(lines, line)) {
        unsigned long au = 0;
        unsigned long pos = 0;
        unsigned long size = 0;
        if (std::sscanf(line.c_str(), "%lu\t%lu\t%lu", &au, &pos, &size) != 3 ||
            pos + size > data.size()) {
            return {};
        }
        stream.emplace_back(data.begin() + static_cast<long>(pos),
                            data.begin() + static_cast<long>(pos + size));
    }
    return stream;
}

// Every field of a reason on one line, to compare and to print.
std::string describe(const HevcParserReason &r) {
    std::ostringstream out;
    out << "kind=" << r.kind << " result=" << r.result << " check=" << r.check
        << " nal=" << r.nalIndex << "/" << r.nalType << "@" << r.nalOffset
        << " set=" << r.parameterSetId << " fields=" << r.fields << " value=" << r.value
        << " range=" << r.minimum << ".." << r.maximum << " missing=" << r.missingCount;
    for (int i = 0; i < r.missingCount && i < HEVCPARSER_MAX_MISSING; ++i) {
        out << " " << r.missingPoc[i] << (r.missingLongTerm[i] != 0 ? "L" : "S");
    }
    out << " element=" << r.element << " rule=" << r.rule << " clause=" << r.clause
        << " text=" << r.text << " message=" << r.message;
    return out.str();
}

// What one call gave: its result and the reasons its sink got.
struct Call {
    int32_t result;
    std::vector<std::string> reasons;
    bool operator==(const Call &other) const {
        return result == other.result && reasons == other.reasons;
    }
};

void collect(void *user, const HevcParserReason *reason) {
    static_cast<std::vector<std::string> *>(user)->push_back(describe(*reason));
}

// The stream `rounds` times over on a context of its own with a sink. Also
// records whether HevcParserGetReason agreed with the sink after every call.
std::vector<Call> checkWithSink(const Stream &stream, int rounds, bool *agrees) {
    std::vector<Call> calls;
    std::vector<std::string> got;
    HevcParserContext *context = HevcParserOpen();
    if (context == nullptr) {
        *agrees = false;
        return calls;
    }
    HevcParserSetMessageSink(context, collect, &got);
    *agrees = true;
    for (int round = 0; round < rounds; ++round) {
        for (const Bytes &au : stream) {
            got.clear();
            HevcParserPacket packet{static_cast<uint32_t>(au.size()), au.data()};
            HevcParserFrameInfo info{};
            const int32_t rc = HevcParserOneFrame(context, &packet, &info);
            const int32_t count = HevcParserGetReason(context, 0, nullptr);
            bool same = count == static_cast<int32_t>(got.size());
            for (int32_t i = 0; same && i < count; ++i) {
                HevcParserReason reason;
                HevcParserGetReason(context, static_cast<uint32_t>(i), &reason);
                same = describe(reason) == got[static_cast<size_t>(i)];
            }
            *agrees = *agrees && same;
            calls.push_back(Call{rc, got});
        }
    }
    HevcParserClose(context);
    return calls;
}

// The first PPS of access unit 0 with a byte 0x80 behind it: its
// rbsp_trailing_bits are no longer its last bits.
Stream withDamagedPps(Stream stream) {
    Bytes &au = stream.at(0);
    for (size_t i = 0; i + 3 < au.size(); ++i) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1 && ((au[i + 3] >> 1) & 0x3F) == 34) {
            size_t end = i + 3;
            while (end + 2 < au.size() && !(au[end] == 0 && au[end + 1] == 0 && au[end + 2] <= 1)) {
                ++end;
            }
            au.insert(au.begin() + static_cast<long>(end), 0x80);
            return stream;
        }
    }
    stream.clear();
    return stream;
}

Stream withoutAccessUnit(Stream stream, size_t index) {
    stream.erase(stream.begin() + static_cast<long>(index));
    return stream;
}

size_t failures(const std::vector<Call> &calls) {
    size_t n = 0;
    for (const Call &call : calls) {
        n += call.result != HEVCPARSER_OK;
    }
    return n;
}

struct Streams {
    std::vector<std::string> names;
    std::vector<Stream> streams;
};

// The clean stream, a copy with a reference picture dropped (access unit 7
// of the open GOP stream, which access unit 8 refers to: tests/data/drops.tsv)
// and one with a broken PPS.
Streams loadStreams() {
    Streams s;
    const Stream clean = loadStream("x265-main-bpyramid-ref4");
    const Stream open = loadStream("x265-open-gop-cra");
    if (clean.empty() || open.size() < 9) {
        return s;
    }
    s.names = {"clean", "reference dropped", "PPS damaged"};
    s.streams = {clean, withoutAccessUnit(open, 7), withDamagedPps(clean)};
    return s;
}

// fd 1 pointed at a pipe that a thread drains, for the life of the object.
class CapturedFd1 {
public:
    CapturedFd1() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        int fds[2];
        if (saved_ < 0 || pipe(fds) != 0) {
            return;
        }
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        const int readEnd = fds[0];
        reader_ = std::thread([this, readEnd] {
            char buffer[4096];
            ssize_t n;
            while ((n = read(readEnd, buffer, sizeof buffer)) > 0) {
                text_.append(buffer, static_cast<size_t>(n));
            }
            close(readEnd);
        });
        ok_ = true;
    }
    // Restores fd 1 and returns everything written to it meanwhile.
    std::string finish() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO); // the pipe's last write end closes
            close(saved_);
            saved_ = -1;
        }
        if (reader_.joinable()) {
            reader_.join();
        }
        return text_;
    }
    ~CapturedFd1() { finish(); }
    bool ok() const { return ok_; }

private:
    int saved_ = -1;
    bool ok_ = false;
    std::thread reader_;
    std::string text_;
};

TEST(SinkThreads, EachSinkGetsItsOwnStreamWhileFd1IsWritten) {
    const Streams s = loadStreams();
    if (s.streams.empty() || s.streams[2].empty()) {
        GTEST_SKIP() << "tests/data lacks x265-main-bpyramid-ref4 or x265-open-gop-cra";
    }
    const int rounds = 25;
    std::vector<std::vector<Call>> alone;
    for (size_t i = 0; i < s.streams.size(); ++i) {
        bool agrees = false;
        alone.push_back(checkWithSink(s.streams[i], rounds, &agrees));
        EXPECT_TRUE(agrees) << s.names[i] << ": HevcParserGetReason differs from the sink";
    }
    EXPECT_EQ(failures(alone[0]), 0u);
    EXPECT_GT(failures(alone[1]), 0u);
    EXPECT_GT(failures(alone[2]), 0u);
    EXPECT_NE(alone[1], alone[2]);

    std::vector<std::vector<Call>> together(s.streams.size());
    std::vector<int> agreed(s.streams.size(), 0);
    std::atomic<bool> stop{false};
    std::atomic<long> noiseWrites{0};
    std::atomic<size_t> ready{0}; // the checkers start together, the writer already running
    std::string fd1;
    {
        CapturedFd1 capture;
        ASSERT_TRUE(capture.ok());
        std::thread writer([&] {
            while (!stop.load()) {
                if (write(STDOUT_FILENO, kNoise, sizeof kNoise - 1) ==
                    static_cast<ssize_t>(sizeof kNoise - 1)) {
                    noiseWrites.fetch_add(1);
                }
            }
        });
        std::vector<std::thread> checkers;
        for (size_t i = 0; i < s.streams.size(); ++i) {
            checkers.emplace_back([&, i] {
                ready.fetch_add(1);
                while (ready.load() < s.streams.size() || noiseWrites.load() == 0) {
                    std::this_thread::yield();
                }
                bool agrees = false;
                together[i] = checkWithSink(s.streams[i], rounds, &agrees);
                agreed[i] = agrees;
            });
        }
        for (std::thread &t : checkers) {
            t.join();
        }
        stop.store(true);
        writer.join();
        fd1 = capture.finish();
    }

    for (size_t i = 0; i < s.streams.size(); ++i) {
        EXPECT_TRUE(agreed[i]) << s.names[i] << ": HevcParserGetReason differs from the sink";
        ASSERT_EQ(together[i].size(), alone[i].size()) << s.names[i];
        for (size_t k = 0; k < alone[i].size(); ++k) {
            EXPECT_EQ(together[i][k], alone[i][k]) << s.names[i] << ": call " << k;
            for (const std::string &reason : together[i][k].reasons) {
                EXPECT_EQ(reason.find("fd1-noise"), std::string::npos) << reason;
            }
        }
    }
    // fd 1 holds the noise, whole writes, and nothing of the library.
    std::string noise;
    for (long k = 0; k < noiseWrites.load(); ++k) {
        noise += kNoise;
    }
    EXPECT_GT(noiseWrites.load(), 0);
    EXPECT_TRUE(fd1 == noise) << fd1.size() << " bytes on fd 1, " << noise.size()
                              << " of noise; first other: "
                              << fd1.substr(0, std::min<size_t>(fd1.size(), 200));
}

// Without a sink (never set, or set and cleared again) the library prints
// every reason's message to standard output and nothing else.
TEST(SinkThreads, WithoutSinkMessagesGoToStandardOutput) {
    const Streams s = loadStreams();
    if (s.streams.empty() || s.streams[2].empty()) {
        GTEST_SKIP() << "tests/data lacks x265-main-bpyramid-ref4 or x265-open-gop-cra";
    }
    std::string expected;
    std::string fd1;
    size_t failing = 0;
    {
        CapturedFd1 capture;
        ASSERT_TRUE(capture.ok());
        std::vector<std::string> ignored;
        for (int cleared = 0; cleared < 2; ++cleared) {
            for (size_t i = 1; i < s.streams.size(); ++i) {
                HevcParserContext *context = HevcParserOpen();
                ASSERT_NE(context, nullptr);
                if (cleared != 0) {
                    HevcParserSetMessageSink(context, collect, &ignored);
                    HevcParserSetMessageSink(context, nullptr, nullptr);
                }
                for (const Bytes &au : s.streams[i]) {
                    HevcParserPacket packet{static_cast<uint32_t>(au.size()), au.data()};
                    HevcParserFrameInfo info{};
                    failing += HevcParserOneFrame(context, &packet, &info) != HEVCPARSER_OK;
                    const int32_t count = HevcParserGetReason(context, 0, nullptr);
                    for (int32_t k = 0; k < count; ++k) {
                        HevcParserReason reason;
                        HevcParserGetReason(context, static_cast<uint32_t>(k), &reason);
                        expected += reason.message;
                    }
                }
                HevcParserClose(context);
            }
        }
        EXPECT_TRUE(ignored.empty());
        fd1 = capture.finish();
    }
    EXPECT_GT(failing, 0u);
    EXPECT_FALSE(expected.empty());
    EXPECT_TRUE(fd1 == expected) << "standard output (" << fd1.size() << " bytes):\n"
                                 << fd1 << "\nthe reasons' messages (" << expected.size()
                                 << " bytes):\n"
                                 << expected;
}

} // namespace
