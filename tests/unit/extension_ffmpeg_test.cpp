// SPDX-License-Identifier: MIT
// The range extensions of SPS and PPS against FFmpeg: its trace_headers
// bitstream filter reads sps_range_extension( ) and pps_range_extension( )
// (not the SCC ones). Each fixture is written as an Annex-B file of VPS, SPS
// and PPS; FFmpeg must report every range extension element with the value
// written, the library must store the same values, and both must end the
// RBSP at the same bit. A value one past a bound must be refused by both.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "api/parser_context.h"
#include "context_driver.h"
#include "param_set_writer.h"

using namespace zqtest;

namespace {

struct RangeFixture {
    const char *name;
    SpsFields sps;
    PpsFields pps;
};

SpsFields rangeSps(uint64_t chromaFormatIdc, uint64_t lumaMinus8, uint64_t chromaMinus8,
                   uint32_t flagBits) {
    SpsFields f;
    f.profile_tier_level.general.profile_idc = 4; // format range extensions
    f.chroma_format_idc = chromaFormatIdc;
    f.bit_depth_luma_minus8 = lumaMinus8;
    f.bit_depth_chroma_minus8 = chromaMinus8;
    f.sps_extension_present_flag = true;
    f.sps_range_extension_flag = true;
    // Bit 8 - i of flagBits is the i-th flag of the extension.
    SpsRangeExtensionFields &r = f.range_extension;
    bool *flags[] = {
        &r.transform_skip_rotation_enabled_flag, &r.transform_skip_context_enabled_flag,
        &r.implicit_rdpcm_enabled_flag,          &r.explicit_rdpcm_enabled_flag,
        &r.extended_precision_processing_flag,   &r.intra_smoothing_disabled_flag,
        &r.high_precision_offsets_enabled_flag,  &r.persistent_rice_adaptation_enabled_flag,
        &r.cabac_bypass_alignment_enabled_flag};
    for (uint32_t i = 0; i < 9; ++i) {
        *flags[i] = ((flagBits >> (8 - i)) & 1u) != 0;
    }
    return f;
}

PpsFields rangePps(bool transformSkip, uint64_t skipSizeMinus2, bool crossComponent,
                   std::vector<int64_t> cb, std::vector<int64_t> cr, uint64_t saoLuma,
                   uint64_t saoChroma) {
    PpsFields f;
    f.transform_skip_enabled_flag = transformSkip;
    f.pps_extension_present_flag = true;
    f.pps_range_extension_flag = true;
    PpsRangeExtensionFields &r = f.range_extension;
    r.log2_max_transform_skip_block_size_minus2 = skipSizeMinus2;
    r.cross_component_prediction_enabled_flag = crossComponent;
    r.chroma_qp_offset_list_enabled_flag = !cb.empty();
    if (!cb.empty()) {
        r.diff_cu_chroma_qp_offset_depth = cb.size() % 4; // 0 to 3 with CTB 64, min CB 8
        r.chroma_qp_offset_list_len_minus1 = cb.size() - 1;
    }
    r.cb_qp_offset_list = std::move(cb);
    r.cr_qp_offset_list = std::move(cr);
    r.log2_sao_offset_scale_luma = saoLuma;
    r.log2_sao_offset_scale_chroma = saoChroma;
    return f;
}

const RangeFixture kFixtures[] = {
    {"ycbcr444_12bit", rangeSps(3, 4, 4, 0x155),
     rangePps(true, 3, true, {-12, -7, 0, 3, 11, 12}, {12, 6, -1, 0, -9, -12}, 2, 2)},
    {"ycbcr420_14_13bit", rangeSps(1, 6, 5, 0x0AA), rangePps(false, 0, false, {}, {}, 4, 3)},
    {"ycbcr422_10bit", rangeSps(2, 2, 2, 0x1FF), rangePps(true, 1, false, {5}, {-5}, 0, 0)},
    {"monochrome_8bit", rangeSps(0, 0, 0, 0x000), rangePps(true, 0, false, {0, 1}, {2, 3}, 0, 0)},
};

void PrintTo(const RangeFixture &f, std::ostream *os) {
    *os << f.name;
}

// What FFmpeg reported of one parameter set: each element's first value and
// the position of rbsp_stop_one_bit, counted from the NAL unit header.
struct TracedSet {
    std::map<std::string, int64_t> values;
    std::optional<uint64_t> stopBit;
};

struct Trace {
    TracedSet sps;
    TracedSet pps;
    std::string log;
};

bool ffmpegOnPath() {
    return std::system("command -v ffmpeg > /dev/null 2>&1") == 0;
}

// Runs FFmpeg's trace_headers on the file. FFmpeg traces the parameter sets
// when the filter starts, then gives up with "dimensions not set": a stream
// without pictures has no frame size. Its exit status is therefore not used.
Trace traceHeaders(const std::string &path) {
    Trace t;
    const std::string command = "ffmpeg -hide_banner -nostdin -v info -f hevc -i '" + path +
                                "' -c copy -bsf:v trace_headers -f null - 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return t;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        t.log += buffer;
    }
    pclose(pipe);

    const std::regex element(R"(^\[trace_headers @ [^\]]+\] (\d+) +(\S+) +[01]+ = (-?\d+)\s*$)");
    TracedSet *current = nullptr;
    size_t begin = 0;
    while (begin < t.log.size()) {
        size_t end = t.log.find('\n', begin);
        end = end == std::string::npos ? t.log.size() : end;
        const std::string line = t.log.substr(begin, end - begin);
        begin = end + 1;
        // The first SPS and the first PPS; FFmpeg may trace them again.
        if (line.find("] Sequence Parameter Set") != std::string::npos) {
            current = t.sps.stopBit ? nullptr : &t.sps;
            continue;
        }
        if (line.find("] Picture Parameter Set") != std::string::npos) {
            current = t.pps.stopBit ? nullptr : &t.pps;
            continue;
        }
        std::smatch m;
        if (current == nullptr || !std::regex_match(line, m, element)) {
            continue;
        }
        if (m[2] == "rbsp_stop_one_bit") {
            current->stopBit = std::stoull(m[1]);
            current = nullptr;
            continue;
        }
        current->values.emplace(m[2], std::stoll(m[3]));
    }
    return t;
}

// Writes the stream to a temporary file and traces it.
Trace traceStream(const Bytes &stream, const std::string &name) {
    const std::string path = testing::TempDir() + "zqhevc_range_" + name + "_" +
                             std::to_string(static_cast<long>(getpid())) + ".hevc";
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        ADD_FAILURE() << "cannot write " << path;
        return {};
    }
    const bool written = std::fwrite(stream.data(), 1, stream.size(), file) == stream.size();
    std::fclose(file);
    EXPECT_TRUE(written) << path;
    Trace t = traceHeaders(path);
    std::remove(path.c_str());
    return t;
}

// Bits that ZQPS_parseSps / ZQPS_parsePps consume of an RBSP.
template <typename Record, typename Parse>
uint64_t bitsRead(const Bytes &rbsp, HevcParserContext *context, Parse parse) {
    HevcBitReader reader = rbspReader(rbsp);
    Record record;
    std::memset(&record, 0, sizeof record);
    EXPECT_EQ(parse(&reader, &record, ZQPS_paramSetTables(context)), HEVCPARSER_OK);
    return ZQPS_bitsConsumed(&reader);
}

constexpr uint64_t kNalHeaderBits = 16;

class RangeExtensionFfmpegTest : public testing::TestWithParam<RangeFixture> {};

TEST_P(RangeExtensionFfmpegTest, FfmpegAndTheLibraryReadTheValuesWritten) {
    if (!ffmpegOnPath()) {
        GTEST_SKIP() << "ffmpeg is not on PATH (Debian package ffmpeg): the range extensions "
                        "are not checked against FFmpeg";
    }
    const RangeFixture &fx = GetParam();
    const Bytes stream = parameterSetPacket(VpsFields{}, fx.sps, fx.pps);
    const Trace trace = traceStream(stream, fx.name);
    ASSERT_TRUE(trace.sps.stopBit && trace.pps.stopBit) << trace.log;

    ContextDriver parser;
    ASSERT_EQ(parser.feed(stream), HEVCPARSER_OK);
    const HevcSps &sps = parser.context->spsTable[0];
    const HevcPps &pps = parser.context->ppsTable[0];

    // Element name, value written, value the library stored.
    struct Element {
        std::string name;
        int64_t written;
        int64_t stored;
    };
    const SpsRangeExtensionFields &ws = fx.sps.range_extension;
    const HevcSpsRangeExtension &ls = sps.rangeExtension;
    const std::vector<Element> spsElements = {
        {"sps_range_extension_flag", 1, sps.sps_range_extension_flag},
        {"transform_skip_rotation_enabled_flag", ws.transform_skip_rotation_enabled_flag,
         ls.transform_skip_rotation_enabled_flag},
        {"transform_skip_context_enabled_flag", ws.transform_skip_context_enabled_flag,
         ls.transform_skip_context_enabled_flag},
        {"implicit_rdpcm_enabled_flag", ws.implicit_rdpcm_enabled_flag,
         ls.implicit_rdpcm_enabled_flag},
        {"explicit_rdpcm_enabled_flag", ws.explicit_rdpcm_enabled_flag,
         ls.explicit_rdpcm_enabled_flag},
        {"extended_precision_processing_flag", ws.extended_precision_processing_flag,
         ls.extended_precision_processing_flag},
        {"intra_smoothing_disabled_flag", ws.intra_smoothing_disabled_flag,
         ls.intra_smoothing_disabled_flag},
        {"high_precision_offsets_enabled_flag", ws.high_precision_offsets_enabled_flag,
         ls.high_precision_offsets_enabled_flag},
        {"persistent_rice_adaptation_enabled_flag", ws.persistent_rice_adaptation_enabled_flag,
         ls.persistent_rice_adaptation_enabled_flag},
        {"cabac_bypass_alignment_enabled_flag", ws.cabac_bypass_alignment_enabled_flag,
         ls.cabac_bypass_alignment_enabled_flag},
    };
    const PpsRangeExtensionFields &wp = fx.pps.range_extension;
    const HevcPpsRangeExtension &lp = pps.rangeExtension;
    std::vector<Element> ppsElements = {
        {"pps_range_extension_flag", 1, pps.pps_range_extension_flag},
        {"cross_component_prediction_enabled_flag", wp.cross_component_prediction_enabled_flag,
         lp.cross_component_prediction_enabled_flag},
        {"chroma_qp_offset_list_enabled_flag", wp.chroma_qp_offset_list_enabled_flag,
         lp.chroma_qp_offset_list_enabled_flag},
        {"log2_sao_offset_scale_luma", static_cast<int64_t>(wp.log2_sao_offset_scale_luma),
         lp.log2_sao_offset_scale_luma},
        {"log2_sao_offset_scale_chroma", static_cast<int64_t>(wp.log2_sao_offset_scale_chroma),
         lp.log2_sao_offset_scale_chroma},
    };
    // Elements that only some fixtures carry; FFmpeg must not report them otherwise.
    std::vector<std::string> absent;
    if (fx.pps.transform_skip_enabled_flag) {
        ppsElements.push_back({"log2_max_transform_skip_block_size_minus2",
                               static_cast<int64_t>(wp.log2_max_transform_skip_block_size_minus2),
                               lp.log2_max_transform_skip_block_size_minus2});
    } else {
        absent.push_back("log2_max_transform_skip_block_size_minus2");
    }
    if (wp.chroma_qp_offset_list_enabled_flag) {
        ppsElements.push_back({"diff_cu_chroma_qp_offset_depth",
                               static_cast<int64_t>(wp.diff_cu_chroma_qp_offset_depth),
                               lp.diff_cu_chroma_qp_offset_depth});
        ppsElements.push_back({"chroma_qp_offset_list_len_minus1",
                               static_cast<int64_t>(wp.chroma_qp_offset_list_len_minus1),
                               lp.chroma_qp_offset_list_len - 1});
        for (size_t i = 0; i < wp.cb_qp_offset_list.size(); ++i) {
            const std::string index = "[" + std::to_string(i) + "]";
            ppsElements.push_back(
                {"cb_qp_offset_list" + index, wp.cb_qp_offset_list[i], lp.cb_qp_offset_list[i]});
            ppsElements.push_back(
                {"cr_qp_offset_list" + index, wp.cr_qp_offset_list[i], lp.cr_qp_offset_list[i]});
        }
    } else {
        absent.insert(absent.end(), {"diff_cu_chroma_qp_offset_depth",
                                     "chroma_qp_offset_list_len_minus1", "cb_qp_offset_list[0]"});
    }

    const auto check = [](const std::vector<Element> &elements, const TracedSet &traced) {
        for (const Element &e : elements) {
            SCOPED_TRACE(e.name);
            const auto it = traced.values.find(e.name);
            ASSERT_NE(it, traced.values.end()) << "FFmpeg did not report it";
            EXPECT_EQ(it->second, e.written) << "FFmpeg";
            EXPECT_EQ(e.stored, e.written) << "library";
        }
    };
    check(spsElements, trace.sps);
    check(ppsElements, trace.pps);
    for (const std::string &name : absent) {
        EXPECT_EQ(trace.pps.values.count(name), 0u) << name;
    }

    // Both stop where the writer did: FFmpeg's stop bit is the first bit
    // behind what the library reads.
    ContextDriver single;
    ASSERT_EQ(single.feedUnits({vpsNal()}), HEVCPARSER_OK);
    EXPECT_EQ(*trace.sps.stopBit - kNalHeaderBits,
              bitsRead<HevcSps>(spsRbsp(fx.sps), single.context, ZQPS_parseSps));
    ASSERT_EQ(single.feedUnits({spsNal(fx.sps)}), HEVCPARSER_OK);
    EXPECT_EQ(*trace.pps.stopBit - kNalHeaderBits,
              bitsRead<HevcPps>(ppsRbsp(fx.pps), single.context, ZQPS_parsePps));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RangeExtensionFfmpegTest, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<RangeFixture> &info) {
                             return std::string(info.param.name);
                         });

// One element one past its bound, over the 4:4:4 SPS of 12-bit luma and
// 10-bit chroma (MaxTbLog2SizeY 5, log2_diff_max_min_luma_coding_block_size 3).
struct BoundCase {
    const char *name;
    void (*mutate)(PpsRangeExtensionFields &r, PpsFields &f);
    const char *ffmpegElement; // as FFmpeg names it in its out-of-range message
};

const BoundCase kBounds[] = {
    {"transform_skip_size_4",
     [](PpsRangeExtensionFields &r, PpsFields &f) {
         f.transform_skip_enabled_flag = true;
         r.log2_max_transform_skip_block_size_minus2 = 4;
     },
     "log2_max_transform_skip_block_size_minus2"},
    {"chroma_qp_offset_depth_4",
     [](PpsRangeExtensionFields &r, PpsFields &) {
         r.chroma_qp_offset_list_enabled_flag = true;
         r.diff_cu_chroma_qp_offset_depth = 4;
     },
     "diff_cu_chroma_qp_offset_depth"},
    {"chroma_qp_offset_list_7",
     [](PpsRangeExtensionFields &r, PpsFields &) {
         r.chroma_qp_offset_list_enabled_flag = true;
         r.chroma_qp_offset_list_len_minus1 = 6;
     },
     "chroma_qp_offset_list_len_minus1"},
    {"cb_qp_offset_list_13",
     [](PpsRangeExtensionFields &r, PpsFields &) {
         r.chroma_qp_offset_list_enabled_flag = true;
         r.cb_qp_offset_list = {13};
     },
     "cb_qp_offset_list[i]"},
    {"cr_qp_offset_list_minus13",
     [](PpsRangeExtensionFields &r, PpsFields &) {
         r.chroma_qp_offset_list_enabled_flag = true;
         r.cr_qp_offset_list = {-13};
     },
     "cr_qp_offset_list[i]"},
    {"sao_scale_luma_3",
     [](PpsRangeExtensionFields &r, PpsFields &) { r.log2_sao_offset_scale_luma = 3; },
     "log2_sao_offset_scale_luma"},
    {"sao_scale_chroma_1",
     [](PpsRangeExtensionFields &r, PpsFields &) { r.log2_sao_offset_scale_chroma = 1; },
     "log2_sao_offset_scale_chroma"},
};

void PrintTo(const BoundCase &c, std::ostream *os) {
    *os << c.name;
}

class RangeExtensionBoundFfmpegTest : public testing::TestWithParam<BoundCase> {};

TEST_P(RangeExtensionBoundFfmpegTest, FfmpegAndTheLibraryRefuseIt) {
    if (!ffmpegOnPath()) {
        GTEST_SKIP() << "ffmpeg is not on PATH (Debian package ffmpeg): the range extension "
                        "bounds are not checked against FFmpeg";
    }
    const BoundCase &c = GetParam();
    const SpsFields sps = rangeSps(3, 4, 2, 0);
    PpsFields pps = rangePps(false, 0, false, {}, {}, 0, 0);
    c.mutate(pps.range_extension, pps);
    const Trace trace = traceStream(parameterSetPacket(VpsFields{}, sps, pps), c.name);
    EXPECT_NE(trace.log.find(std::string("] ") + c.ffmpegElement + " out of range: "),
              std::string::npos)
        << trace.log;
    EXPECT_FALSE(trace.pps.stopBit) << "FFmpeg read the PPS to its end";

    ContextDriver parser;
    ASSERT_EQ(parser.feedUnits({vpsNal(), spsNal(sps)}), HEVCPARSER_OK);
    const Bytes rbsp = ppsRbsp(pps);
    HevcBitReader reader = rbspReader(rbsp);
    HevcPps record;
    std::memset(&record, 0, sizeof record);
    EXPECT_EQ(ZQPS_parsePps(&reader, &record, ZQPS_paramSetTables(parser.context)),
              HEVCPARSER_ERR_PPS_VALUE);
}

INSTANTIATE_TEST_SUITE_P(Bounds, RangeExtensionBoundFfmpegTest, testing::ValuesIn(kBounds),
                         [](const testing::TestParamInfo<BoundCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
