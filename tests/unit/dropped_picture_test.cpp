// SPDX-License-Identifier: MIT
// Real streams with one picture taken out (tests/data/drops.tsv, chosen from
// trace_headers' reference picture sets by make_drops.py and confirmed with
// FFmpeg's decoder). When a later picture's reference picture lists use the
// lost picture, the first such picture is refused with a missing reference,
// exactly where FFmpeg reports "Could not find ref"; when nothing uses it, the
// stream goes on without an error.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZqHevcParser.h"
#include "context_driver.h"
#include "silenced_stdout.h"
#include "stream_record.h"

namespace zqtest {
namespace {

// One row of drops.tsv; access unit indices are those of the clean stream.
struct Drop {
    std::string stream;
    size_t droppedAu = 0;
    int droppedPoc = 0;
    std::optional<size_t> firstRefAu;      // first picture whose lists use it
    std::optional<size_t> ffmpegMissingAu; // where FFmpeg reports it missing
};

std::optional<size_t> optionalIndex(const std::string &s) {
    if (s == "-") {
        return std::nullopt;
    }
    return static_cast<size_t>(std::stoul(s));
}

std::vector<Drop> readDrops() {
    const std::string path = std::string(ZQHEVC_TEST_DATA_DIR) + "/drops.tsv";
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line) ||
        line != "stream\tdropped_au\tdropped_poc\tfirst_ref_au\tffmpeg_missing_au") {
        throw std::runtime_error("missing or unexpected header in " + path);
    }
    std::vector<Drop> drops;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string stream, dropped, poc, firstRef, missing;
        if (!(std::getline(fields, stream, '\t') && std::getline(fields, dropped, '\t') &&
              std::getline(fields, poc, '\t') && std::getline(fields, firstRef, '\t') &&
              std::getline(fields, missing))) {
            throw std::runtime_error("short line in " + path + ": " + line);
        }
        drops.push_back({stream, static_cast<size_t>(std::stoul(dropped)), std::stoi(poc),
                         optionalIndex(firstRef), optionalIndex(missing)});
    }
    return drops;
}

// Results of the clean stream's access units up to and including `last`,
// without the dropped one, through a fresh context (index i holds unit i's
// result; the dropped unit keeps 0). *lastReason, when given, receives the
// last reason of unit `last`.
std::vector<int32_t> parseWithout(const StreamRecord &s, size_t dropped, size_t last,
                                  HevcParserReason *lastReason = nullptr) {
    std::vector<int32_t> rc(last + 1, HEVCPARSER_OK);
    ContextDriver driver;
    SilencedStdout quiet;
    for (size_t i = 0; i <= last; ++i) {
        if (i != dropped) {
            rc[i] = driver.feed(s.accessUnit(i));
        }
    }
    if (lastReason != nullptr) {
        const int32_t count = HevcParserGetReason(driver.context, 0, nullptr);
        *lastReason = HevcParserReason{};
        if (count > 0) {
            HevcParserGetReason(driver.context, static_cast<uint32_t>(count - 1), lastReason);
        }
    }
    return rc;
}

// Whether the reason lists the count among its missing short-term pictures.
bool listsMissing(const HevcParserReason &reason, int32_t poc) {
    for (int32_t i = 0; i < reason.missingCount && i < HEVCPARSER_MAX_MISSING; ++i) {
        if (reason.missingPoc[i] == poc && reason.missingLongTerm[i] == 0) {
            return true;
        }
    }
    return false;
}

class DroppedPicture : public ::testing::Test {
protected:
    // The data are loaded once; a load that fails shows in every test (a
    // failure here would make GoogleTest skip them instead).
    static void SetUpTestSuite() {
        drops_ = new std::vector<Drop>();
        try {
            *drops_ = readDrops();
        } catch (const std::exception &e) {
            loadError_ = new std::string(e.what());
        }
        streams_ = new std::map<std::string, StreamRecord>();
        for (StreamRecord &s : projectStreams()) {
            const std::string name = s.name;
            streams_->emplace(name, std::move(s));
        }
    }
    static void TearDownTestSuite() {
        delete drops_;
        delete streams_;
        delete loadError_;
        drops_ = nullptr;
        streams_ = nullptr;
        loadError_ = nullptr;
    }
    void SetUp() override { ASSERT_EQ(loadError_, nullptr) << *loadError_; }

    // The drop's stream, after checking that the row fits its record.
    static const StreamRecord *streamOf(const Drop &d) {
        const auto it = streams_->find(d.stream);
        if (it == streams_->end()) {
            ADD_FAILURE() << "no stream " << d.stream;
            return nullptr;
        }
        const StreamRecord &s = it->second;
        const size_t last = d.firstRefAu.value_or(s.units.size() - 1);
        if (d.droppedAu == 0 || d.droppedAu >= last || last >= s.units.size()) {
            ADD_FAILURE() << "row does not fit the record's " << s.units.size() << " units";
            return nullptr;
        }
        EXPECT_EQ(s.units[d.droppedAu].poc, d.droppedPoc) << "the record has another count";
        return &s;
    }

    static std::vector<Drop> *drops_;
    static std::map<std::string, StreamRecord> *streams_;
    static std::string *loadError_;
};

std::vector<Drop> *DroppedPicture::drops_ = nullptr;
std::map<std::string, StreamRecord> *DroppedPicture::streams_ = nullptr;
std::string *DroppedPicture::loadError_ = nullptr;

TEST_F(DroppedPicture, LostReferenceFailsWhereFfmpegMissesIt) {
    int rows = 0;
    for (const Drop &d : *drops_) {
        if (!d.firstRefAu) {
            continue;
        }
        SCOPED_TRACE(testing::Message() << d.stream << ", drop au " << d.droppedAu << " (count "
                                        << d.droppedPoc << "), first user au " << *d.firstRefAu);
        ++rows;
        EXPECT_EQ(d.ffmpegMissingAu, d.firstRefAu);
        const StreamRecord *s = streamOf(d);
        if (s == nullptr) {
            continue;
        }
        HevcParserReason reason{};
        const std::vector<int32_t> rc = parseWithout(*s, d.droppedAu, *d.firstRefAu, &reason);
        for (size_t i = 0; i < *d.firstRefAu; ++i) {
            EXPECT_EQ(rc[i], HEVCPARSER_OK) << "au " << i;
        }
        EXPECT_EQ(rc[*d.firstRefAu], HEVCPARSER_ERR_REF_MISSING);
        // The reason names the lost picture among those missing.
        EXPECT_EQ(reason.result, HEVCPARSER_ERR_REF_MISSING);
        EXPECT_GE(reason.missingCount, 1);
        EXPECT_TRUE(listsMissing(reason, d.droppedPoc)) << reason.text;
    }
    EXPECT_GE(rows, 10);
}

TEST_F(DroppedPicture, LostUnusedPictureGoesUnnoticed) {
    int rows = 0;
    for (const Drop &d : *drops_) {
        if (d.firstRefAu) {
            continue;
        }
        SCOPED_TRACE(testing::Message() << d.stream << ", drop au " << d.droppedAu << " (count "
                                        << d.droppedPoc << ")");
        ++rows;
        EXPECT_FALSE(d.ffmpegMissingAu.has_value());
        const StreamRecord *s = streamOf(d);
        if (s == nullptr) {
            continue;
        }
        const std::vector<int32_t> rc = parseWithout(*s, d.droppedAu, s->units.size() - 1);
        for (size_t i = 0; i < rc.size(); ++i) {
            EXPECT_EQ(rc[i], HEVCPARSER_OK) << "au " << i;
        }
    }
    EXPECT_GE(rows, 3);
}

// A picture that fails on its lost reference does not take the end of
// sequence behind it in its packet down with it: the CRA picture after it
// begins a new coded video sequence (its count may repeat the old one's).
// The packets are split as a host splits them, the end of sequence closing
// the access unit it ends.
TEST_F(DroppedPicture, AnEndOfSequenceBehindAFailedPictureStillEndsItsSequence) {
    const auto it = streams_->find("x265-eos-cra");
    ASSERT_NE(it, streams_->end());
    const StreamRecord &s = it->second;
    size_t eosAu = 0; // the access unit the record begins with the end of sequence
    while (eosAu < s.units.size() &&
           (s.units[eosAu].nalTypes.empty() || s.units[eosAu].nalTypes[0] != 36)) {
        ++eosAu;
    }
    ASSERT_LT(eosAu + 1, s.units.size());
    const Bytes next = s.accessUnit(eosAu);
    const std::vector<NalUnitSpan> spans = nalUnitSpansOf(next);
    ASSERT_GE(spans.size(), 2u);
    // Its start code and the unit, then the rest of the access unit.
    const auto eosEnd = next.begin() + static_cast<std::ptrdiff_t>(spans[0].end);
    const Bytes eos(next.begin(), eosEnd);
    const Bytes rest(eosEnd, next.end());
    ContextDriver driver;
    SilencedStdout quiet;
    for (size_t i = 0; i + 1 < eosAu; ++i) {
        if (i != 4) { // a reference of the picture before the end of sequence
            driver.feed(s.accessUnit(i));
        }
    }
    ASSERT_EQ(driver.feed(concat({s.accessUnit(eosAu - 1), eos})), HEVCPARSER_ERR_REF_MISSING);
    EXPECT_EQ(driver.feed(rest), HEVCPARSER_OK); // the CRA picture
}

} // namespace
} // namespace zqtest
