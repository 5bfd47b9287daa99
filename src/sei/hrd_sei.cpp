// SPDX-License-Identifier: MIT
#include "sei/hrd_sei.h"

#include <cstdint>
#include <cstring>

#include "bitstream/bit_reader.h"
#include "common/result.h"
#include "paramsets/sps.h"

namespace {

// Whether the eight bytes at p lie inside the block that holds the reader's
// bytes (a reader of a unit inside a parser context names it), so that they
// may be loaded even where the payload ends earlier.
bool eightBytesInBlock(const HevcBitReader *reader, const uint8_t *p) {
    const HevcNalBuffer *block = reader->rest != nullptr ? reader->rest->buffer : nullptr;
    if (block == nullptr || block->data == nullptr) {
        return false;
    }
    const auto at = reinterpret_cast<uintptr_t>(p);
    const auto data = reinterpret_cast<uintptr_t>(block->data);
    return at >= data && at - data <= block->room && block->room - (at - data) >= 8u;
}

// The message's own reader: the payload's bytes from the caller's position,
// no more than payloadSize of them. false when the payload reaches beyond
// the RBSP (*available receives what is there).
bool payloadReader(HevcBitReader *reader, uint32_t payloadSize, HevcBitReader *own,
                   uint64_t *available) {
    // An SEI unit is in place whole: its size needs no call.
    const uint64_t size = reader->rest == nullptr || reader->rest->pending == nullptr
                              ? static_cast<uint64_t>(reader->rbspEnd - reader->rbspStart)
                              : ZQPS_completeRbsp(reader);
    const uint64_t at = ZQPS_bitsConsumed(reader) / 8u; // SEI payloads begin byte-aligned
    *available = at < size ? size - at : 0u;
    const uint64_t take = payloadSize < *available ? payloadSize : *available;
    const uint8_t *start = reader->rbspStart + at;
    own->rbspStart = start;
    own->rbspEnd = start + take;
    own->cache = 0;
    own->cacheBits = 0;
    own->bytePos = 0;
    own->rest = nullptr;
    // A payload shorter than eight bytes would have its cache filled byte by
    // byte out of line at the first read. Where eight bytes can be loaded,
    // the cache gets what that fill gives: the payload's bytes, zeros behind
    // them, 64 valid bits.
    if (take > 0 && take < 8u && eightBytesInBlock(reader, start)) {
        own->cache = ZQPS_loadBigEndian64(start) & ~(~uint64_t{0} >> (8u * take));
        own->cacheBits = 64;
        own->bytePos = 8;
    }
    return take == payloadSize;
}

int32_t seiFinding(HevcBitReader *reader, const char *element, int64_t value, int64_t lo,
                   int64_t hi, const char *rule, const char *clause) {
    ZQPS_finding(
        ZQPS_diagnosticsOf(reader),
        ZQPS_reasonRangeRule(ZQPS_FINDING_SEI, ZQPS_element(element), value, lo, hi, rule, clause));
    return ZQPS_FINDING_SEI;
}

// The payload read past its end: its syntax wants more bits than it has.
int32_t truncated(HevcBitReader *reader, const char *element, uint64_t bitsWanted,
                  uint64_t payloadSize) {
    return seiFinding(reader, element, static_cast<int64_t>((bitsWanted + 7u) / 8u), 0,
                      static_cast<int64_t>(payloadSize),
                      "payloadSize shorter than the message's syntax", "7.4.6");
}

// payload_extension_present( ) (7.4.6): bits of the payload before its last
// 1 bit (payload_bit_equal_to_one) remain at the reader.
bool extensionPresent(const HevcBitReader *own) {
    const auto size = static_cast<uint64_t>(own->rbspEnd - own->rbspStart);
    uint64_t last = size;
    while (last > 0 && own->rbspStart[last - 1] == 0) {
        --last;
    }
    if (last == 0) {
        return false;
    }
    const uint8_t byte = own->rbspStart[last - 1];
    uint32_t zeros = 0;
    while (((byte >> zeros) & 1u) == 0) {
        ++zeros;
    }
    const uint64_t oneBit = 8u * last - 1u - zeros; // position of payload_bit_equal_to_one
    return ZQPS_bitsConsumed(own) < oneBit;
}

bool hasCpbLists(const HevcSpsHrd *hrd) {
    return hrd->nal_hrd_parameters_present_flag != 0 || hrd->vcl_hrd_parameters_present_flag != 0;
}

} // namespace

int32_t ZQPS_readBufferingPeriod(HevcBitReader *reader, uint32_t payloadSize,
                                 const HevcSps *spsTable, HevcBufferingPeriod *out) {
    std::memset(out, 0, sizeof *out);
    HevcBitReader own;
    uint64_t available = 0;
    const bool whole = payloadReader(reader, payloadSize, &own, &available);
    const uint32_t id = ZQPS_readUe(&own); // bp_seq_parameter_set_id ue(v)
    if (id >= static_cast<uint32_t>(ZQPS_SPS_COUNT)) {
        return seiFinding(reader, "bp_seq_parameter_set_id",
                          id == ZQPS_UE_INVALID ? int64_t{-1} : int64_t{id}, 0, ZQPS_SPS_COUNT - 1,
                          nullptr, "D.3.2");
    }
    out->bp_seq_parameter_set_id = id;
    const HevcSpsHrd *hrd = &spsTable[id].vui.hrd;
    if (spsTable[id].valid != 1) {
        return seiFinding(reader, "bp_seq_parameter_set_id", id, 0, ZQPS_SPS_COUNT - 1,
                          "names no SPS received", "D.3.2");
    }
    if (!hasCpbLists(hrd)) {
        return seiFinding(reader, "bp_seq_parameter_set_id", id, 0, ZQPS_SPS_COUNT - 1,
                          "names an SPS without NAL or VCL HRD parameters", "D.3.2");
    }
    if (hrd->sub_pic_hrd_params_present_flag == 0) {
        out->irap_cpb_params_present_flag = ZQPS_readFlag(&own); // u(1)
    }
    if (out->irap_cpb_params_present_flag != 0) {
        out->cpb_delay_offset = ZQPS_readBits(&own, hrd->au_cpb_removal_delay_length); // u(v)
        out->dpb_delay_offset = ZQPS_readBits(&own, hrd->dpb_output_delay_length);     // u(v)
    }
    out->concatenation_flag = ZQPS_readFlag(&own); // u(1)
    out->au_cpb_removal_delay_delta_minus1 =
        ZQPS_readBits(&own, hrd->au_cpb_removal_delay_length); // u(v)
    out->cpbCnt = hrd->bpCpbCnt;
    const bool alt =
        hrd->sub_pic_hrd_params_present_flag != 0 || out->irap_cpb_params_present_flag != 0;
    const uint32_t length = hrd->initial_cpb_removal_delay_length;
    const uint8_t present[2] = {hrd->nal_hrd_parameters_present_flag,
                                hrd->vcl_hrd_parameters_present_flag};
    for (int kind = 0; kind < 2; ++kind) {
        if (present[kind] == 0) {
            continue;
        }
        for (uint32_t i = 0; i < out->cpbCnt && i < ZQPS_MAX_CPB_COUNT; ++i) {
            // nal_ / vcl_initial_cpb_removal_delay[ i ], _offset[ i ] u(v)
            out->initial_cpb_removal_delay[kind][i] = ZQPS_readBits(&own, length);
            out->initial_cpb_removal_offset[kind][i] = ZQPS_readBits(&own, length);
            if (alt) {
                out->initial_alt_cpb_removal_delay[kind][i] = ZQPS_readBits(&own, length);
                out->initial_alt_cpb_removal_offset[kind][i] = ZQPS_readBits(&own, length);
            }
        }
    }
    if (ZQPS_bitsConsumed(&own) > 8u * static_cast<uint64_t>(own.rbspEnd - own.rbspStart)) {
        return truncated(reader, "buffering_period( )", ZQPS_bitsConsumed(&own),
                         whole ? payloadSize : available);
    }
    if (extensionPresent(&own)) {
        out->use_alt_cpb_params_flag = ZQPS_readFlag(&own); // u(1)
    }
    if (!whole) {
        return truncated(reader, "payloadSize", 8u * static_cast<uint64_t>(payloadSize), available);
    }
    out->valid = 1;
    return 0;
}

int32_t ZQPS_readPicTiming(HevcBitReader *reader, uint32_t payloadSize, const HevcSpsHrd *sps,
                           HevcPicTiming *out) {
    std::memset(out, 0, sizeof *out);
    // An SPS without VUI (its record all 0) has no frame field information
    // and no CPB delays: nothing to read.
    if (sps == nullptr) {
        return seiFinding(reader, "pic_timing( )", payloadSize, 0, 0,
                          "without an active SPS to read it by", "D.3.3");
    }
    HevcBitReader own;
    uint64_t available = 0;
    const bool whole = payloadReader(reader, payloadSize, &own, &available);
    const uint64_t bits = 8u * static_cast<uint64_t>(own.rbspEnd - own.rbspStart);
    if (sps->frame_field_info_present_flag != 0) {
        out->frameFieldInfo = 1;
        out->pic_struct = static_cast<uint8_t>(ZQPS_readBits(&own, 4));       // u(4)
        out->source_scan_type = static_cast<uint8_t>(ZQPS_readBits(&own, 2)); // u(2)
        out->duplicate_flag = ZQPS_readFlag(&own);                            // u(1)
    }
    if (sps->vui_hrd_parameters_present_flag != 0 && hasCpbLists(sps)) {
        out->cpbDpbDelays = 1;
        out->au_cpb_removal_delay_minus1 =
            ZQPS_readBits(&own, sps->au_cpb_removal_delay_length);                     // u(v)
        out->pic_dpb_output_delay = ZQPS_readBits(&own, sps->dpb_output_delay_length); // u(v)
        if (sps->sub_pic_hrd_params_present_flag != 0) {
            ZQPS_readBits(&own, sps->dpb_output_delay_du_length); // pic_dpb_output_du_delay u(v)
            if (sps->sub_pic_cpb_params_in_pic_timing_sei_flag != 0) {
                const uint32_t units = ZQPS_readUe(&own);   // num_decoding_units_minus1 ue(v)
                const uint8_t common = ZQPS_readFlag(&own); // du_common_cpb_removal_delay_flag
                const uint32_t increment = sps->du_cpb_removal_delay_increment_length;
                if (common != 0) {
                    ZQPS_readBits(&own, increment); // du_common_cpb_removal_delay_increment_minus1
                }
                // Every pass reads at least one bit: the loop ends at the
                // payload's end whatever num_decoding_units_minus1 says.
                for (uint64_t i = 0; i <= units && ZQPS_bitsConsumed(&own) <= bits; ++i) {
                    ZQPS_readUe(&own); // num_nalus_in_du_minus1[ i ] ue(v)
                    if (common == 0 && i < units) {
                        ZQPS_readBits(&own, increment); // du_cpb_removal_delay_increment_minus1
                    }
                }
                if (units == ZQPS_UE_INVALID) {
                    return seiFinding(reader, "num_decoding_units_minus1", -1, 0, 0xFFFFFFFEll,
                                      nullptr, "D.3.3");
                }
            }
        }
    }
    if (ZQPS_bitsConsumed(&own) > bits) {
        return truncated(reader, "pic_timing( )", ZQPS_bitsConsumed(&own),
                         whole ? payloadSize : available);
    }
    if (!whole) {
        return truncated(reader, "payloadSize", 8u * static_cast<uint64_t>(payloadSize), available);
    }
    out->valid = 1;
    return 0;
}
