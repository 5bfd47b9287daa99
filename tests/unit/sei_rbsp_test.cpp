// SPDX-License-Identifier: MIT
// SEI units as a host meets them: every fault of an SEI message is a
// conformance finding of kind HEVCPARSER_CHECK_SEI that names the element,
// the value and the range, while the packet's result stays 0 and nothing is
// printed. The units are built with the bit writer behind the parameter
// sets (4:2:0, so that decoded_picture_hash has three hashes).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZqHevcParser.h"
#include "bit_writer.h"
#include "param_set_writer.h"
#include "parser_fixture.h"

namespace zqtest {
namespace {

// Builds SEI units byte by byte, feeds them to the parser and compares the findings it records
// with what each row of a table expects. The small payload helpers make the bytes, message() puts
// type and size in front of them, and the unit builders close the RBSP and wrap it in a NAL unit.
// The parameter sets go in ahead of the table's units, because the expected size of a picture hash
// depends on the SPS's chroma format. The last test shows that dependency by itself, with no SPS
// and then with a monochrome one.
constexpr uint32_t kPrefixSei = 39;
constexpr uint32_t kSuffixSei = 40;

// sei_message( ): payloadType and payloadSize as runs of 0xFF bytes, then
// the payload; declaredSize stands in for the payload's length when given.
void message(BitWriter &w, uint32_t type, const Bytes &payload, int64_t declaredSize = -1) {
    // A declared size larger than the payload makes a message that claims bytes the RBSP does not
    // have, such as 40 declared over 20 written.
    uint32_t size = declaredSize < 0 ? static_cast<uint32_t>(payload.size())
                                     : static_cast<uint32_t>(declaredSize);
    // Each 0xFF adds 255 and a last byte below 255 ends the run, so type 392 becomes FF 89. That
    // last byte alone would read as 137, a type with a fixed size, so the row with 392 also shows
    // that the run is summed.
    for (; type >= 255; type -= 255) {
        w.u(8, 0xFF);
    }
    w.u(8, type);
    // The closing byte is written even when the remainder is 0: a size of 255 is FF 00, and 300 is
    // FF 2D.
    for (; size >= 255; size -= 255) {
        w.u(8, 0xFF);
    }
    w.u(8, size);
    w.bytes(payload);
}

// The payload ends on a byte boundary, so the trailing bits take one whole byte. This is why a
// 20-byte payload declared as 40 leaves 21 bytes as the maximum in the table.
Bytes seiUnit(uint32_t nalType, uint32_t type, const Bytes &payload, int64_t declaredSize = -1) {
    BitWriter w;
    message(w, type, payload, declaredSize);
    w.trailingBits();
    return nalUnit(nalType, w.data());
}

// Most significant byte first, as the bitstream stores numbers: be(0x03E80190, 4) gives 03 E8 01
// 90, which is 1000 and 400 as two 16-bit values.
Bytes be(uint64_t value, int bytes) {
    Bytes out;
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    return out;
}

// The defaults are a sound message, so a case that changes one value can expect exactly one
// finding.
struct Mdcv {
    uint32_t primaries[3][2] = {{13250, 34500}, {7500, 3000}, {34000, 16000}};
    uint32_t white[2] = {15635, 16450};
    uint32_t maxLuminance = 10000000;
    uint32_t minLuminance = 1;
};

// The fields go out in syntax order, six primaries and two white point values of 2 bytes and two
// luminances of 4, together 12 + 4 + 8 = 24 bytes. That is the size the payloadSize rows expect.
Bytes mdcv(const Mdcv &m) {
    Bytes out;
    for (const auto &p : m.primaries) {
        for (uint32_t v : p) {
            const Bytes b = be(v, 2);
            out.insert(out.end(), b.begin(), b.end());
        }
    }
    for (const Bytes &b :
         {be(m.white[0], 2), be(m.white[1], 2), be(m.maxLuminance, 4), be(m.minLuminance, 4)}) {
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// Row 1, column 0 is the x coordinate that the finding names display_primaries_x[1]; 50001 is the
// first value past its range.
Mdcv primaryX1(uint32_t v) {
    Mdcv m;
    m.primaries[1][0] = v;
    return m;
}

Mdcv whiteY(uint32_t v) {
    Mdcv m;
    m.white[1] = v;
    return m;
}

// The maximum must lie above the minimum, so with 500 for both the finding's range begins at 501.
Mdcv luminance(uint32_t maxL, uint32_t minL) {
    Mdcv m;
    m.maxLuminance = maxL;
    m.minLuminance = minL;
    return m;
}

Bytes filled(size_t n, uint8_t value = 0x5A) {
    return Bytes(n, value);
}

// decoded_picture_hash: hash_type and its hashes.
Bytes hash(uint8_t type, size_t hashBytes) {
    // The type byte counts towards payloadSize: three MD5 hashes of 16 bytes make 49, three CRCs
    // of 2 bytes make 7 and three checksums of 4 bytes make 13.
    Bytes out{type};
    const Bytes h = filled(hashBytes, 0x11);
    out.insert(out.end(), h.begin(), h.end());
    return out;
}

// Both messages share one RBSP and one set of trailing bits, so a fault in the second is found
// only if the parser goes on after the first.
Bytes twoMessages(uint32_t nalType, uint32_t firstType, const Bytes &first, uint32_t secondType,
                  const Bytes &second) {
    BitWriter w;
    message(w, firstType, first);
    message(w, secondType, second);
    w.trailingBits();
    return nalUnit(nalType, w.data());
}

// With a payload of 16 bytes, a whole UUID, the size is in order and the absent trailing bits are
// the one fault left.
Bytes withoutTrailingBits(uint32_t nalType, uint32_t type, const Bytes &payload) {
    BitWriter w;
    message(w, type, payload);
    return nalUnit(nalType, w.data());
}

// The numbers are compared only where the finding says it carries them, so zeros in a row may
// simply go unused.
struct SeiCase {
    const char *name;
    Bytes unit;
    const char *element; // "" for no finding
    int64_t value, minimum, maximum;
    const char *rule; // null: not compared
    const char *clause;
};

// The call with a null output gives the number of reasons, and the loop then fetches them one by
// one. Reasons of another kind or check are dropped, so they cannot upset the count of findings.
std::vector<HevcParserReason> seiFindingsOf(const HevcParserContext *context) {
    std::vector<HevcParserReason> findings;
    const int32_t count = HevcParserGetReason(context, 0, nullptr);
    for (int32_t i = 0; i < count; ++i) {
        HevcParserReason r{};
        HevcParserGetReason(context, static_cast<uint32_t>(i), &r);
        if (r.kind == HEVCPARSER_REASON_FINDING && r.check == HEVCPARSER_CHECK_SEI) {
            findings.push_back(r);
        }
    }
    return findings;
}

class SeiRbspTest : public ParserTest {};

TEST_F(SeiRbspTest, EachFaultIsAFindingThatNamesItsElement) {
    const SeiCase cases[] = {
        // Sound messages, in their own kind of unit or in either.
        {"sound_mdcv", seiUnit(kPrefixSei, 137, mdcv(Mdcv{})), "", 0, 0, 0, nullptr, ""},
        {"sound_cll", seiUnit(kPrefixSei, 144, be(0x03E80190, 4)), "", 0, 0, 0, nullptr, ""},
        {"sound_atc", seiUnit(kPrefixSei, 147, {18}), "", 0, 0, 0, nullptr, ""},
        {"unregistered_in_suffix", seiUnit(kSuffixSei, 5, filled(20)), "", 0, 0, 0, nullptr, ""},
        {"unregistered_of_300_bytes", seiUnit(kPrefixSei, 5, filled(300)), "", 0, 0, 0, nullptr,
         ""},
        {"md5_hash_420", seiUnit(kSuffixSei, 132, hash(0, 48)), "", 0, 0, 0, nullptr, ""},
        {"crc_hash_420", seiUnit(kSuffixSei, 132, hash(1, 6)), "", 0, 0, 0, nullptr, ""},
        {"checksum_hash_420", seiUnit(kSuffixSei, 132, hash(2, 12)), "", 0, 0, 0, nullptr, ""},
        {"reserved_type_in_suffix", seiUnit(kSuffixSei, 210, filled(3)), "", 0, 0, 0, nullptr, ""},
        {"reserved_type_of_392", seiUnit(kPrefixSei, 392, filled(2)), "", 0, 0, 0, nullptr, ""},
        // The wrong kind of unit.
        {"hash_in_prefix", seiUnit(kPrefixSei, 132, hash(0, 48)), "payloadType", 132, 0, 0,
         "decoded_picture_hash in a prefix SEI NAL unit", "D.2.1"},
        {"mdcv_in_suffix", seiUnit(kSuffixSei, 137, mdcv(Mdcv{})), "payloadType", 137, 0, 0,
         "mastering_display_colour_volume in a suffix SEI NAL unit", "D.2.1"},
        {"buffering_period_in_suffix", seiUnit(kSuffixSei, 0, filled(4)), "payloadType", 0, 0, 0,
         "buffering_period in a suffix SEI NAL unit", "D.2.1"},
        {"second_message_misplaced", twoMessages(kPrefixSei, 5, filled(16), 132, hash(0, 48)),
         "payloadType", 132, 0, 0, nullptr, "D.2.1"},
        // Sizes the syntax fixes.
        {"mdcv_short", seiUnit(kPrefixSei, 137, filled(20)), "payloadSize", 20, 24, 24, nullptr,
         "D.2.1"},
        {"mdcv_extended",
         seiUnit(kPrefixSei, 137,
                 [] {
                     Bytes b = mdcv(Mdcv{});
                     // One byte behind a complete message makes 25 where 24 is fixed.
                     b.push_back(0x80);
                     return b;
                 }()),
         "payloadSize", 25, 24, 24, nullptr, "D.3.1"},
        {"cll_of_5_bytes", seiUnit(kPrefixSei, 144, filled(5)), "payloadSize", 5, 4, 4, nullptr,
         "D.3.1"},
        {"atc_of_2_bytes", seiUnit(kPrefixSei, 147, {18, 0x80}), "payloadSize", 2, 1, 1, nullptr,
         "D.3.1"},
        {"md5_of_one_plane", seiUnit(kSuffixSei, 132, hash(0, 16)), "payloadSize", 17, 49, 49,
         nullptr, "D.2.1"},
        {"reserved_hash_type", seiUnit(kSuffixSei, 132, hash(3, 12)), "hash_type", 3, 0, 2,
         "reserved hash_type", "D.3.1"},
        {"unregistered_without_uuid", seiUnit(kPrefixSei, 5, filled(10)), "payloadSize", 10, 16, 16,
         nullptr, "D.2.1"},
        // Values of mastering_display_colour_volume.
        {"primary_x1_above_50000", seiUnit(kPrefixSei, 137, mdcv(primaryX1(50001))),
         "display_primaries_x[1]", 50001, 0, 50000, nullptr, "D.3.28"},
        {"white_y_above_50000", seiUnit(kPrefixSei, 137, mdcv(whiteY(60000))), "white_point_y",
         60000, 0, 50000, nullptr, "D.3.28"},
        {"max_luminance_not_above_min", seiUnit(kPrefixSei, 137, mdcv(luminance(500, 500))),
         "max_display_mastering_luminance", 500, 501, 4294967295, nullptr, "D.3.28"},
        // Messages cut short by the RBSP.
        {"payload_past_the_rbsp", seiUnit(kPrefixSei, 5, filled(20), 40), "payloadSize", 40, 0, 21,
         "the payload runs past the end of the SEI RBSP", "7.3.5"},
        {"long_payload_past_the_rbsp", seiUnit(kPrefixSei, 5, filled(298), 300), "payloadSize", 300,
         0, 299, nullptr, "7.3.5"},
        {"no_trailing_bits", withoutTrailingBits(kPrefixSei, 5, filled(16)), "rbsp_trailing_bits",
         0, 0, 0, "the SEI messages do not end in rbsp_trailing_bits( )", "7.3.2.4"},
    };
    for (const SeiCase &c : cases) {
        SCOPED_TRACE(c.name);
        reopen();
        // The 4:2:0 SPS must be known before the unit arrives, or the row with a hash of one plane
        // would give no finding.
        ASSERT_EQ(feed(parameterSetPacket()).rc, HEVCPARSER_OK);
        // The SEI unit is alone in its packet, which is why its finding must have nalIndex 0.
        const FeedResult r = feed(packet({c.unit}));
        ASSERT_EQ(r.rc, HEVCPARSER_OK);
        EXPECT_EQ(r.out, "") << "a finding prints nothing";
        const std::vector<HevcParserReason> findings = seiFindingsOf(ctx);
        if (c.element[0] == '\0') {
            // The message after the macro is evaluated only on failure, so front() is not called
            // on an empty vector.
            EXPECT_TRUE(findings.empty()) << findings.front().element;
            continue;
        }
        EXPECT_EQ(info.flags & HEVCPARSER_FLAG_CONFORMANCE, HEVCPARSER_FLAG_CONFORMANCE);
        // This has to be an ASSERT, since findings[0] is read next.
        ASSERT_EQ(findings.size(), 1u);
        const HevcParserReason &f = findings[0];
        EXPECT_EQ(f.result, HEVCPARSER_OK);
        EXPECT_EQ(f.nalIndex, 0);
        // The type sits in bits 1 to 6 of the first header byte: 0x4E shifted right by one is 39,
        // a prefix SEI.
        EXPECT_EQ(f.nalType, static_cast<int32_t>((c.unit[0] >> 1) & 0x3F));
        EXPECT_STREQ(f.element, c.element);
        if ((f.fields & HEVCPARSER_REASON_HAS_VALUE) != 0) {
            EXPECT_EQ(f.value, c.value);
        }
        if ((f.fields & HEVCPARSER_REASON_HAS_RANGE) != 0) {
            EXPECT_EQ(f.minimum, c.minimum);
            EXPECT_EQ(f.maximum, c.maximum);
        }
        if (c.rule != nullptr) {
            EXPECT_STREQ(f.rule, c.rule);
        }
        EXPECT_STREQ(f.clause, c.clause);
    }
}

// Without a picture's SPS the hash's size is not known: only hash_type is
// checked. A 4:0:0 SPS wants one hash.
TEST_F(SeiRbspTest, HashSizeFollowsTheSpsChromaFormat) {
    // The same unit is a fault in the table above, where a 4:2:0 SPS came first.
    ASSERT_EQ(feed(packet({seiUnit(kSuffixSei, 132, hash(0, 16))})).rc, HEVCPARSER_OK);
    EXPECT_TRUE(seiFindingsOf(ctx).empty());
    SpsFields mono;
    mono.chroma_format_idc = 0;
    ASSERT_EQ(feed(parameterSetPacket({}, mono)).rc, HEVCPARSER_OK);
    ASSERT_EQ(feed(packet({seiUnit(kSuffixSei, 132, hash(0, 16))})).rc, HEVCPARSER_OK);
    EXPECT_TRUE(seiFindingsOf(ctx).empty());
    // Three hashes are now too many: 1 + 48 = 49 bytes against 1 + 16 = 17 for the single plane.
    ASSERT_EQ(feed(packet({seiUnit(kSuffixSei, 132, hash(0, 48))})).rc, HEVCPARSER_OK);
    const std::vector<HevcParserReason> findings = seiFindingsOf(ctx);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].value, 49);
    EXPECT_EQ(findings[0].maximum, 17);
}

} // namespace
} // namespace zqtest
