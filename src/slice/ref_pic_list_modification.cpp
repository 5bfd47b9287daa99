// SPDX-License-Identifier: MIT
// NumPicTotalCurr (H.265 equation 7-55), ref_pic_lists_modification( )
// (clause 7.3.6.2), and which list entries are the current picture itself.
#include <cstring>

#include "bitstream/nal_unit_types.h"
#include "common/result.h"
#include "paramsets/pps.h"
#include "paramsets/sps.h"
#include "slice/slice_header.h"

namespace {

constexpr uint8_t kSliceB = ZQPS_SLICE_B;
constexpr uint8_t kSliceI = ZQPS_SLICE_I;

constexpr const char *kListEntryName[2] = {"list_entry_l0", "list_entry_l1"};

// The first of the entries read that names no picture; the caller has found
// that one does.
ZQPS_COLD int32_t failListEntry(HevcDiagnostics *diagnostics, int list, const uint32_t *entries,
                                uint32_t count, uint32_t total) {
    uint32_t i = 0;
    while (i + 1u < count && entries[i] < total) {
        ++i;
    }
    return ZQPS_failRange(diagnostics, ZQPS_ERR_SLICE_VALUE,
                          ZQPS_element(kListEntryName[list], static_cast<int32_t>(i)), entries[i],
                          0, int64_t{total} - 1, "7.4.7.2");
}

// list_entry_lX[ i ] u(v) for the count active entries of one list; each
// names one of the total pictures (0 to NumPicTotalCurr - 1, 7.4.7.2). All
// are read before any is checked. 0 or ZQPS_ERR_SLICE_VALUE.
int32_t readListEntries(HevcBitReader *reader, int list, uint32_t *entries, uint32_t count,
                        uint32_t bits, uint32_t total) {
    bool inRange = true;
    for (uint32_t i = 0; i < count && i < 32u; ++i) {
        entries[i] = ZQPS_readBits(reader, bits); // list_entry_lX[ i ] u(v)
        inRange = inRange && entries[i] < total;
    }
    if (ZQPS_UNLIKELY(!inRange)) {
        return failListEntry(ZQPS_diagnosticsOf(reader), list, entries, count < 32u ? count : 32u,
                             total);
    }
    return ZQPS_OK;
}

// 0xFF for the first count (0 to 16) of 16 bytes: the 16 bytes from
// kLeadingBytes + 16 - count.
constexpr uint8_t kLeadingBytes[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The flags set among the first count of the 16 UsedByCurrPic flags (each 0
// or 1, as u(1) reads them), in two words: the bytes kept, then summed into
// the top byte by one multiplication, whatever the byte order.
uint32_t countUsed(const uint8_t *flags, uint32_t count) {
    static_assert(ZQPS_MAX_RPS_ENTRIES == 16, "two words of flags");
    uint64_t words[2];
    uint64_t masks[2];
    std::memcpy(words, flags, sizeof words);
    std::memcpy(masks, kLeadingBytes + 16 - count, sizeof masks);
    const uint64_t kept = (words[0] & masks[0]) + (words[1] & masks[1]); // each byte 0 to 2
    return static_cast<uint32_t>((kept * 0x0101010101010101u) >> 56);
}

} // namespace

int32_t ZQPS_getNumPicTotalCurr(const HevcSliceHeader *header) {
    const HevcStRps *rps = header->CurrStRps;
    if (header->slice_type == kSliceI || rps == nullptr) {
        return 0;
    }
    uint32_t count = uint32_t{rps->NumNegativePics} + rps->NumPositivePics + rps->NumLongTermPics;
    if (count > ZQPS_MAX_RPS_ENTRIES) {
        count = ZQPS_MAX_RPS_ENTRIES; // a set left oversized by a failed SPS
    }
    auto total = static_cast<int32_t>(countUsed(rps->UsedByCurrPic, count));
    // A picture that may refer to itself counts itself (7-55 from the fourth
    // edition on).
    if (header->pps->sccExtension.pps_curr_pic_ref_enabled_flag) {
        ++total;
    }
    return total;
}

bool ZQPS_isCurrPicRefEntry(const HevcSliceHeader *header, int list, uint32_t i) {
    // RefPicListTempX repeats the pictures of the set followed by the current
    // picture (8-8, 8-10), so the current picture is the last of each round.
    const auto total = static_cast<uint32_t>(ZQPS_getNumPicTotalCurr(header));
    const uint8_t modified = list == 0 ? header->ref_pic_list_modification_flag_l0
                                       : header->ref_pic_list_modification_flag_l1;
    if (modified != 0) {
        const uint32_t *entry = list == 0 ? header->list_entry_l0 : header->list_entry_l1;
        return i < 32u && entry[i] == total - 1u;
    }
    // A list 0 shorter than a round ends with the current picture (8-9).
    const uint32_t active = header->num_ref_idx_l0_active;
    if (list == 0 && total > active && i + 1u == active) {
        return true;
    }
    return total > 0 && i % total == total - 1u;
}

int32_t ZQPS_parseRefPicListsModification(HevcBitReader *reader, HevcSliceHeader *header,
                                          const HevcPps *pps) {
    header->ref_pic_list_modification_flag_l0 = 0;
    header->ref_pic_list_modification_flag_l1 = 0;
    if (header->slice_type == kSliceI) {
        return ZQPS_OK;
    }
    // A P or B slice has something to refer to (7.4.7.2): NumPicTotalCurr
    // is not 0.
    const auto numPicTotalCurr = static_cast<uint32_t>(ZQPS_getNumPicTotalCurr(header));
    if (numPicTotalCurr == 0) {
        return ZQPS_failRuleValue(ZQPS_diagnosticsOf(reader), ZQPS_ERR_SLICE_VALUE,
                                  ZQPS_element("NumPicTotalCurr"), 0,
                                  "a P or B slice has no picture to refer to", "7.4.7.2");
    }
    if (!pps->lists_modification_present_flag) {
        return ZQPS_OK;
    }
    const bool present = numPicTotalCurr > 1;
    const uint32_t bits = ZQPS_ceilLog2(numPicTotalCurr);

    if (present) {
        // ref_pic_list_modification_flag_l0 u(1)
        header->ref_pic_list_modification_flag_l0 = ZQPS_readFlag(reader);
        if (header->ref_pic_list_modification_flag_l0) {
            const int32_t rc =
                readListEntries(reader, 0, header->list_entry_l0, header->num_ref_idx_l0_active,
                                bits, numPicTotalCurr);
            if (rc != 0) {
                return rc;
            }
        }
    }
    if (present && header->slice_type == kSliceB) {
        // ref_pic_list_modification_flag_l1 u(1)
        header->ref_pic_list_modification_flag_l1 = ZQPS_readFlag(reader);
        if (header->ref_pic_list_modification_flag_l1) {
            const int32_t rc =
                readListEntries(reader, 1, header->list_entry_l1, header->num_ref_idx_l1_active,
                                bits, numPicTotalCurr);
            if (rc != 0) {
                return rc;
            }
        }
    }
    return ZQPS_OK;
}
