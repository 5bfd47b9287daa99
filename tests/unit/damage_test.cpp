// SPDX-License-Identifier: MIT
// Damaged real streams: every access unit of every stream, truncated, with
// bits flipped, duplicated, reordered and with garbage between its NAL units,
// fed through one context per stream and kind of damage. Every call has to
// return a documented code and leave the packet cursor inside the packet
// (the sanitizer builds watch the memory); afterwards the clean stream on a
// new context gives the same results as before the damage, and the damaged
// context itself, fed the clean stream again, recovers at its first IRAP.
//
// Big streams are sampled (fixed seed), not exhausted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ZqHevcParser.h"
#include "api/parser_context.h"
#include "context_driver.h"
#include "silenced_stdout.h"
#include "stream_record.h"

using namespace zqtest;

namespace {

bool isDocumentedResult(int32_t rc) {
    static const int32_t kCodes[] = {0, -1, -2, -3, -4, -5, -6, -8, -13, -14};
    return std::find(std::begin(kCodes), std::end(kCodes), rc) != std::end(kCodes);
}

using Outcome = PacketOutcome;

std::string describe(const Outcome &o) {
    std::ostringstream s;
    s << "rc " << o.rc << " size " << o.info.width << "x" << o.info.height << " type "
      << o.info.slice_type << " poc " << o.info.PicOrderCntVal << " flags " << o.info.flags;
    return s.str();
}

// One context over a run of packets. Whatever is wrong with a call is kept
// as text (standard output is silenced meanwhile) and reported afterwards.
class Feeder {
public:
    Feeder() {
        if (driver_.context == nullptr) {
            problems.push_back("HevcParserOpen failed");
        }
    }
    ~Feeder() { close(); }
    Feeder(const Feeder &) = delete;
    Feeder &operator=(const Feeder &) = delete;

    bool ok() const { return driver_.context != nullptr && problems.empty(); }

    void close() {
        if (driver_.close() != HEVCPARSER_OK) {
            problems.push_back("HevcParserClose failed");
        }
    }

    Outcome feed(const Bytes &bytes, const std::string &what) {
        const uint8_t *after = nullptr;
        const int32_t rc = driver_.feed(bytes, &after);
        const HevcParserFrameInfo &info = driver_.info;
        const uint8_t *end = bytes.data() + bytes.size();
        if (!isDocumentedResult(rc)) {
            problems.push_back(what + ": undocumented result " + std::to_string(rc));
        } else if (after < bytes.data() || after > end) {
            problems.push_back(what + ": cursor outside the packet");
        } else if (rc == HEVCPARSER_OK && after != end) {
            problems.push_back(what + ": success before the packet end");
        } else if (info.reserved != 0 || (info.flags & ~(HEVCPARSER_FLAG_MULTI_SLICE |
                                                         HEVCPARSER_FLAG_CONFORMANCE)) != 0) {
            problems.push_back(what + ": reserved bits set");
        }
        return {rc, info};
    }

    std::vector<std::string> problems;

private:
    ContextDriver driver_;
};

std::vector<Outcome> cleanRun(Feeder &f, const StreamRecord &s) {
    std::vector<Outcome> out;
    for (size_t i = 0; i < s.units.size(); ++i) {
        out.push_back(f.feed(s.accessUnit(i), "clean au " + std::to_string(i)));
    }
    return out;
}

// Offsets of the start codes of a packet (the first zero byte of each) and
// of the bytes right behind them.
struct UnitBounds {
    std::vector<size_t> startCode;
    std::vector<size_t> unit;
};

UnitBounds unitBounds(const Bytes &p) {
    UnitBounds b;
    size_t zeros = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        if (zeros >= 2 && p[i] == 1) {
            b.startCode.push_back(i - zeros);
            b.unit.push_back(i + 1);
        }
        zeros = p[i] == 0 ? zeros + 1 : 0;
    }
    return b;
}

// An IDR or BLA picture: it empties the picture table and restarts the
// picture order count, so what came before it no longer shows.
bool isIdrOrBla(const Bytes &au) {
    for (size_t u : unitBounds(au).unit) {
        if (u < au.size()) {
            const int type = (au[u] >> 1) & 0x3F;
            if (type <= 9 || (type >= 16 && type <= 21)) {
                return type >= 16 && type <= 20; // the first slice segment decides
            }
        }
    }
    return false;
}

class Random {
public:
    explicit Random(const std::string &seed) : gen_(std::hash<std::string>{}(seed)&0xFFFFFFFFu) {}
    // 0 to n - 1 (n > 0); mt19937's sequence is fixed by the standard.
    size_t below(size_t n) { return static_cast<size_t>(gen_() % n); }
    bool chance(unsigned percent) { return below(100) < percent; }
    uint8_t byte() { return static_cast<uint8_t>(gen_() & 0xFF); }

private:
    std::mt19937 gen_;
};

// The access units that get damaged: all of a short stream; of a long one
// the first four and twenty others.
std::vector<size_t> sample(const StreamRecord &s, Random &rnd) {
    std::vector<size_t> all(s.units.size());
    for (size_t i = 0; i < all.size(); ++i) {
        all[i] = i;
    }
    if (all.size() <= 24) {
        return all;
    }
    std::vector<size_t> picked(all.begin(), all.begin() + 4);
    std::vector<size_t> rest(all.begin() + 4, all.end());
    for (int k = 0; k < 20; ++k) {
        const size_t j = rnd.below(rest.size());
        picked.push_back(rest[j]);
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(j));
    }
    std::sort(picked.begin(), picked.end());
    return picked;
}

// Damaged variants of one access unit.
using Damage = std::vector<Bytes> (*)(const Bytes &au, Random &rnd);

Bytes prefix(const Bytes &b, size_t n) {
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(n, b.size())));
}

// Cut at every start code, right behind it, behind each header byte, and at
// three random offsets.
std::vector<Bytes> truncations(const Bytes &au, Random &rnd) {
    std::vector<Bytes> out;
    const UnitBounds b = unitBounds(au);
    for (size_t i = 0; i < b.unit.size(); ++i) {
        if (i > 0) {
            out.push_back(prefix(au, b.startCode[i]));
        }
        out.push_back(prefix(au, b.unit[i]));
        out.push_back(prefix(au, b.unit[i] + 1));
        out.push_back(prefix(au, b.unit[i] + 2));
    }
    for (int k = 0; k < 3 && !au.empty(); ++k) {
        out.push_back(prefix(au, rnd.below(au.size())));
    }
    return out;
}

// One to four flipped bits, most of them in the first bytes of a unit, where
// its header and the parsed syntax lie (slice data is never read).
std::vector<Bytes> bitFlips(const Bytes &au, Random &rnd) {
    std::vector<Bytes> out;
    const UnitBounds b = unitBounds(au);
    for (int v = 0; v < 12 && !au.empty(); ++v) {
        Bytes d = au;
        const size_t flips = 1 + rnd.below(4);
        for (size_t k = 0; k < flips; ++k) {
            size_t pos = rnd.below(d.size());
            if (!b.unit.empty() && rnd.chance(85)) {
                pos = std::min(d.size() - 1, b.unit[rnd.below(b.unit.size())] + rnd.below(40));
            }
            d[pos] = static_cast<uint8_t>(d[pos] ^ (1u << rnd.below(8)));
        }
        out.push_back(std::move(d));
    }
    return out;
}

// Garbage at a unit boundary: random bytes, zero runs, stray start codes,
// emulation prevention bytes, a unit with a random header.
std::vector<Bytes> garbage(const Bytes &au, Random &rnd) {
    std::vector<Bytes> out;
    const UnitBounds b = unitBounds(au);
    for (int v = 0; v < 12; ++v) {
        Bytes junk;
        switch (v % 6) {
        case 0:
            for (size_t k = 1 + rnd.below(16); k > 0; --k) {
                junk.push_back(rnd.byte());
            }
            break;
        case 1:
            junk.assign(3 + rnd.below(8), 0x00);
            break;
        case 2:
            junk = {0x00, 0x00, 0x01};
            break;
        case 3:
            junk = {0x00, 0x00, 0x03, 0x00, 0x00, 0x03};
            break;
        case 4:
            junk = {0x00, 0x00, 0x01, rnd.byte(), rnd.byte(), rnd.byte(), rnd.byte()};
            break;
        default: // a copy of another unit's first bytes behind a start code
            junk = {0x00, 0x00, 0x01};
            if (!b.unit.empty()) {
                const size_t from = b.unit[rnd.below(b.unit.size())];
                const Bytes copied =
                    prefix(Bytes(au.begin() + static_cast<std::ptrdiff_t>(from), au.end()),
                           1 + rnd.below(24));
                junk.insert(junk.end(), copied.begin(), copied.end());
            }
            break;
        }
        size_t at = au.size();
        if (!b.startCode.empty() && rnd.chance(80)) {
            at = b.startCode[rnd.below(b.startCode.size())];
        }
        Bytes d = prefix(au, at);
        d.insert(d.end(), junk.begin(), junk.end());
        d.insert(d.end(), au.begin() + static_cast<std::ptrdiff_t>(at), au.end());
        out.push_back(std::move(d));
    }
    return out;
}

void report(const std::string &stream, const std::vector<std::string> &problems) {
    for (size_t i = 0; i < problems.size() && i < 5; ++i) {
        ADD_FAILURE() << stream << ": " << problems[i];
    }
}

class DamageTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        streams_ = new std::vector<StreamRecord>(projectStreams());
        projectCount_ = streams_->size();
        for (StreamRecord &s : sharedStreams()) {
            streams_->push_back(std::move(s));
        }
        SilencedStdout quiet;
        baseline_ = new std::vector<std::vector<Outcome>>();
        for (const StreamRecord &s : *streams_) {
            Feeder f;
            baseline_->push_back(cleanRun(f, s));
        }
    }
    static void TearDownTestSuite() {
        delete streams_;
        delete baseline_;
        streams_ = nullptr;
        baseline_ = nullptr;
    }

    // After damage to s: the clean stream on a fresh context as before; the
    // damaged context, fed the clean stream again, as before from its first
    // IDR or BLA picture on.
    static void checkAfterDamage(size_t index, Feeder &damaged,
                                 std::vector<std::string> &problems) {
        const StreamRecord &s = (*streams_)[index];
        const std::vector<Outcome> &want = (*baseline_)[index];
        Feeder fresh;
        const std::vector<Outcome> again = cleanRun(fresh, s);
        fresh.close();
        problems.insert(problems.end(), fresh.problems.begin(), fresh.problems.end());
        for (size_t i = 0; i < want.size(); ++i) {
            if (!(again[i] == want[i])) {
                problems.push_back("fresh context, au " + std::to_string(i) + ": " +
                                   describe(again[i]) + ", clean run gave " + describe(want[i]));
                break;
            }
        }
        bool recovered = false;
        for (size_t i = 0; i < want.size(); ++i) {
            const Bytes au = s.accessUnit(i);
            recovered = recovered || (isIdrOrBla(au) && want[i].rc == HEVCPARSER_OK);
            const Outcome o = damaged.feed(au, "recovery au " + std::to_string(i));
            if (recovered && !(o == want[i])) {
                problems.push_back("damaged context, au " + std::to_string(i) + ": " + describe(o) +
                                   ", clean run gave " + describe(want[i]));
                break;
            }
        }
    }

    // Each sampled access unit replaced by its damaged variants, each fed
    // as a packet, followed by the clean access unit.
    static void runDamage(const char *kind, Damage damage) {
        ASSERT_GT(projectCount_, 0u) << "no streams in " << ZQHEVC_TEST_DATA_DIR;
        for (size_t index = 0; index < streams_->size(); ++index) {
            const StreamRecord &s = (*streams_)[index];
            std::vector<std::string> problems;
            {
                SilencedStdout quiet;
                Random rnd(s.name + kind);
                const std::vector<size_t> picked = sample(s, rnd);
                Feeder f;
                size_t next = 0;
                for (size_t i = 0; i < s.units.size() && f.ok(); ++i) {
                    const Bytes au = s.accessUnit(i);
                    if (next < picked.size() && picked[next] == i) {
                        ++next;
                        const std::vector<Bytes> variants = damage(au, rnd);
                        for (size_t v = 0; v < variants.size() && f.ok(); ++v) {
                            f.feed(variants[v], std::string(kind) + " au " + std::to_string(i) +
                                                    " variant " + std::to_string(v));
                        }
                    }
                    f.feed(au, "au " + std::to_string(i));
                }
                if (f.ok()) {
                    checkAfterDamage(index, f, problems);
                }
                f.close();
                problems.insert(problems.begin(), f.problems.begin(), f.problems.end());
            }
            report(s.name, problems);
        }
    }

    static std::vector<StreamRecord> *streams_; // the project's first
    static size_t projectCount_;
    static std::vector<std::vector<Outcome>> *baseline_;
};

std::vector<StreamRecord> *DamageTest::streams_ = nullptr;
size_t DamageTest::projectCount_ = 0;
std::vector<std::vector<Outcome>> *DamageTest::baseline_ = nullptr;

TEST_F(DamageTest, TruncatedAtUnitBoundariesAndRandomOffsets) {
    runDamage("truncated", truncations);
}

TEST_F(DamageTest, FlippedBits) {
    runDamage("flipped", bitFlips);
}

TEST_F(DamageTest, GarbageBetweenUnits) {
    runDamage("garbage", garbage);
}

// The stream's access units duplicated, swapped, dropped and replayed from
// further back, in one pass.
TEST_F(DamageTest, DuplicatedReorderedAndDroppedPackets) {
    ASSERT_GT(projectCount_, 0u) << "no streams in " << ZQHEVC_TEST_DATA_DIR;
    for (size_t index = 0; index < streams_->size(); ++index) {
        const StreamRecord &s = (*streams_)[index];
        std::vector<std::string> problems;
        {
            SilencedStdout quiet;
            Random rnd(s.name + "order");
            std::vector<size_t> order;
            for (size_t i = 0; i < s.units.size(); ++i) {
                if (rnd.chance(5)) {
                    continue; // dropped
                }
                order.push_back(i);
                if (rnd.chance(15)) {
                    order.push_back(i); // duplicated
                }
                if (rnd.chance(10) && i > 0) {
                    order.push_back(i - 1 - rnd.below(std::min<size_t>(i, 8))); // replayed
                }
                if (rnd.chance(15) && order.size() >= 2) {
                    std::swap(order[order.size() - 1], order[order.size() - 2]);
                }
            }
            Feeder f;
            for (size_t k = 0; k < order.size() && f.ok(); ++k) {
                f.feed(s.accessUnit(order[k]),
                       "packet " + std::to_string(k) + " (au " + std::to_string(order[k]) + ")");
            }
            if (f.ok()) {
                checkAfterDamage(index, f, problems);
            }
            f.close();
            problems.insert(problems.begin(), f.problems.begin(), f.problems.end());
        }
        report(s.name, problems);
    }
}

} // namespace
