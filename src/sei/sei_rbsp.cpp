// SPDX-License-Identifier: MIT
#include "sei/sei_rbsp.h"

#include "bitstream/nal_unit_types.h"
#include "common/diagnostics.h"
#include "common/result.h"

namespace {

// The clauses the findings cite: the sei_message( ) syntax, the
// sei_payload( ) syntax (which kind of unit carries which message, and the
// payload extension), its general semantics, and the messages' own.
constexpr const char *kSeiMessageClause = "7.3.5";
constexpr const char *kRbspClause = "7.3.2.4";
constexpr const char *kPayloadClause = "D.2.1";
constexpr const char *kPayloadSemanticsClause = "D.3.1";
constexpr const char *kMasteringDisplayClause = "D.3.28";

void seiFinding(HevcDiagnostics *diagnostics, const HevcReasonRecord &reason) {
    ZQPS_finding(diagnostics, reason);
}

uint32_t bigEndian(const uint8_t *p, uint32_t bytes) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < bytes; ++i) {
        value = value << 8 | p[i];
    }
    return value;
}

// A message whose syntax fixes its size, in a payload of payloadSize bytes:
// a shorter payload cuts the message short; a longer one carries
// reserved_payload_extension_data, which this edition does not allow in a
// bitstream (decoders ignore it). Returns whether the payload holds the
// message whole.
bool checkFixedSize(HevcDiagnostics *diagnostics, uint32_t payloadSize, uint32_t size,
                    const char *rule, int32_t *findings) {
    if (payloadSize == size) {
        return true;
    }
    seiFinding(diagnostics,
               ZQPS_reasonRangeRule(ZQPS_FINDING_SEI, ZQPS_element("payloadSize"), payloadSize,
                                    size, size, rule,
                                    payloadSize < size ? kPayloadClause : kPayloadSemanticsClause));
    ++*findings;
    return payloadSize > size;
}

// mastering_display_colour_volume( ): three primaries and the white point,
// each x and y u(16) in units of 0.00002 in 0 to 50 000, then the maximum and
// the minimum luminance u(32), the maximum above the minimum.
void checkMasteringDisplay(HevcDiagnostics *diagnostics, const uint8_t *payload,
                           uint32_t payloadSize, int32_t *findings) {
    if (!checkFixedSize(diagnostics, payloadSize, 24, "mastering_display_colour_volume is 24 bytes",
                        findings)) {
        return;
    }
    constexpr uint32_t kMaxChromaticity = 50000;
    for (int32_t c = 0; c < 3; ++c) {
        const uint32_t x = bigEndian(payload + 4 * c, 2);
        const uint32_t y = bigEndian(payload + 4 * c + 2, 2);
        if (x > kMaxChromaticity) {
            seiFinding(diagnostics,
                       ZQPS_reasonRange(ZQPS_FINDING_SEI, ZQPS_element("display_primaries_x", c), x,
                                        0, kMaxChromaticity, kMasteringDisplayClause));
            ++*findings;
        }
        if (y > kMaxChromaticity) {
            seiFinding(diagnostics,
                       ZQPS_reasonRange(ZQPS_FINDING_SEI, ZQPS_element("display_primaries_y", c), y,
                                        0, kMaxChromaticity, kMasteringDisplayClause));
            ++*findings;
        }
    }
    const uint32_t whiteX = bigEndian(payload + 12, 2);
    const uint32_t whiteY = bigEndian(payload + 14, 2);
    if (whiteX > kMaxChromaticity) {
        seiFinding(diagnostics,
                   ZQPS_reasonRange(ZQPS_FINDING_SEI, ZQPS_element("white_point_x"), whiteX, 0,
                                    kMaxChromaticity, kMasteringDisplayClause));
        ++*findings;
    }
    if (whiteY > kMaxChromaticity) {
        seiFinding(diagnostics,
                   ZQPS_reasonRange(ZQPS_FINDING_SEI, ZQPS_element("white_point_y"), whiteY, 0,
                                    kMaxChromaticity, kMasteringDisplayClause));
        ++*findings;
    }
    const uint32_t maxLuminance = bigEndian(payload + 16, 4);
    const uint32_t minLuminance = bigEndian(payload + 20, 4);
    if (maxLuminance <= minLuminance) {
        seiFinding(diagnostics,
                   ZQPS_reasonRangeRule(
                       ZQPS_FINDING_SEI, ZQPS_element("max_display_mastering_luminance"),
                       maxLuminance, int64_t{minLuminance} + 1, UINT32_MAX,
                       "max_display_mastering_luminance above min_display_mastering_luminance",
                       kMasteringDisplayClause));
        ++*findings;
    }
}

// decoded_picture_hash( ): hash_type u(8), then for each colour component
// (one for 4:0:0, else three) an MD5 of 16 bytes (0), a CRC u(16) (1) or a
// checksum u(32) (2); other hash_type values are reserved and not in a
// bitstream. Without the picture's SPS only hash_type is checked.
void checkDecodedPictureHash(HevcDiagnostics *diagnostics, const uint8_t *payload,
                             uint32_t payloadSize, const HevcSps *sps, int32_t *findings) {
    if (payloadSize == 0) {
        checkFixedSize(diagnostics, payloadSize, 1, "decoded_picture_hash cut short", findings);
        return;
    }
    const uint32_t hashType = payload[0];
    if (hashType > 2) {
        seiFinding(diagnostics,
                   ZQPS_reasonRangeRule(ZQPS_FINDING_SEI, ZQPS_element("hash_type"), hashType, 0, 2,
                                        "reserved hash_type", kPayloadSemanticsClause));
        ++*findings;
        return;
    }
    if (sps == nullptr || sps->chroma_format_idc > 3) {
        return;
    }
    static const uint32_t kHashBytes[3] = {16, 2, 4};
    const uint32_t components = sps->chroma_format_idc == 0 ? 1u : 3u;
    checkFixedSize(diagnostics, payloadSize, 1u + components * kHashBytes[hashType],
                   "decoded_picture_hash is 1 byte and one hash per colour component", findings);
}

// The checks of one message whose payload lies whole in the RBSP.
void checkMessage(HevcDiagnostics *diagnostics, uint32_t payloadType, const uint8_t *payload,
                  uint32_t payloadSize, const HevcSps *sps, int32_t *findings) {
    switch (payloadType) {
    case ZQPS_SEI_USER_DATA_REGISTERED: {
        // itu_t_t35_country_code, and its extension byte behind 0xFF.
        const uint32_t least = payloadSize > 0 && payload[0] == 0xFF ? 2u : 1u;
        if (payloadSize < least) {
            checkFixedSize(diagnostics, payloadSize, least,
                           "user_data_registered_itu_t_t35 cut short", findings);
        }
        break;
    }
    case ZQPS_SEI_USER_DATA_UNREGISTERED:
        if (payloadSize < 16) {
            checkFixedSize(diagnostics, payloadSize, 16,
                           "user_data_unregistered shorter than its uuid_iso_iec_11578", findings);
        }
        break;
    case ZQPS_SEI_DECODED_PICTURE_HASH:
        checkDecodedPictureHash(diagnostics, payload, payloadSize, sps, findings);
        break;
    case ZQPS_SEI_MASTERING_DISPLAY_COLOUR_VOLUME:
        checkMasteringDisplay(diagnostics, payload, payloadSize, findings);
        break;
    case ZQPS_SEI_CONTENT_LIGHT_LEVEL_INFO:
        // max_content_light_level, max_pic_average_light_level: u(16) each.
        checkFixedSize(diagnostics, payloadSize, 4, "content_light_level_info is 4 bytes",
                       findings);
        break;
    case ZQPS_SEI_ALTERNATIVE_TRANSFER_CHARACTERISTICS:
        // preferred_transfer_characteristics u(8).
        checkFixedSize(diagnostics, payloadSize, 1,
                       "alternative_transfer_characteristics is 1 byte", findings);
        break;
    default:
        break;
    }
}

// The rule a message in the wrong kind of SEI NAL unit breaks, by name where
// the library knows it.
const char *misplacedRule(uint32_t payloadType, bool inPrefix) {
    if (inPrefix) {
        return payloadType == ZQPS_SEI_DECODED_PICTURE_HASH
                   ? "decoded_picture_hash in a prefix SEI NAL unit"
                   : "a suffix SEI message in a prefix SEI NAL unit";
    }
    switch (payloadType) {
    case ZQPS_SEI_BUFFERING_PERIOD:
        return "buffering_period in a suffix SEI NAL unit";
    case ZQPS_SEI_PIC_TIMING:
        return "pic_timing in a suffix SEI NAL unit";
    case 6:
        return "recovery_point in a suffix SEI NAL unit";
    case 129:
        return "active_parameter_sets in a suffix SEI NAL unit";
    case ZQPS_SEI_MASTERING_DISPLAY_COLOUR_VOLUME:
        return "mastering_display_colour_volume in a suffix SEI NAL unit";
    case ZQPS_SEI_CONTENT_LIGHT_LEVEL_INFO:
        return "content_light_level_info in a suffix SEI NAL unit";
    case ZQPS_SEI_ALTERNATIVE_TRANSFER_CHARACTERISTICS:
        return "alternative_transfer_characteristics in a suffix SEI NAL unit";
    default:
        return "a prefix SEI message in a suffix SEI NAL unit";
    }
}

// payloadType or payloadSize: a run of 0xFF bytes (255 each) and a last byte
// below 0xFF. False when the RBSP ends inside it.
bool readSeiNumber(const uint8_t *rbsp, uint32_t size, uint32_t *pos, uint32_t *value) {
    uint32_t sum = 0;
    while (*pos < size && rbsp[*pos] == 0xFF) {
        sum += 255u;
        ++*pos;
    }
    if (*pos >= size) {
        return false;
    }
    *value = sum + rbsp[(*pos)++];
    return true;
}

// What follows the last message: rbsp_trailing_bits( ) (0x80) and zero bytes
// only.
bool isTrailingBits(const uint8_t *rbsp, uint32_t size, uint32_t pos) {
    if (pos >= size || rbsp[pos] != 0x80) {
        return false;
    }
    for (uint32_t i = pos + 1; i < size; ++i) {
        if (rbsp[i] != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

uint8_t ZQPS_seiPlacement(uint32_t payloadType) {
    constexpr uint8_t kPrefix = ZQPS_SEI_IN_PREFIX;
    constexpr uint8_t kBoth = ZQPS_SEI_IN_PREFIX | ZQPS_SEI_IN_SUFFIX;
    switch (payloadType) {
    // Either kind: filler_payload, user_data_registered_itu_t_t35,
    // user_data_unregistered, progressive_refinement_segment_end,
    // post_filter_hint, coded_region_completion.
    case 3:
    case 4:
    case 5:
    case 17:
    case 22:
    case 146:
        return kBoth;
    case ZQPS_SEI_DECODED_PICTURE_HASH:
        return ZQPS_SEI_IN_SUFFIX;
    // Prefix only: buffering_period, pic_timing, pan_scan_rect,
    // recovery_point, scene_info, picture_snapshot,
    // progressive_refinement_segment_start, film_grain_characteristics,
    // tone_mapping_info, frame_packing_arrangement, display_orientation,
    // green_metadata, then structure_of_pictures_info to
    // mcts_extraction_info_nesting (decoded_picture_hash and
    // coded_region_completion aside, 153 reserved), the multi-layer ones of
    // Annexes F and G (160 to 165) and of the 3D extensions (176 to 181).
    case 0:
    case 1:
    case 2:
    case 6:
    case 9:
    case 15:
    case 16:
    case 19:
    case 23:
    case 45:
    case 47:
    case 56:
        return kPrefix;
    default:
        break;
    }
    if ((payloadType >= 128 && payloadType <= 159 && payloadType != 153) ||
        (payloadType >= 160 && payloadType <= 165) || (payloadType >= 176 && payloadType <= 181)) {
        return kPrefix;
    }
    return 0;
}

namespace {

// A buffering period or picture timing message for the CPB model; 0, or
// the reader's finding code (recorded) when it cannot be read.
int32_t readHrdMessage(HevcBitReader *payload, uint32_t payloadType, uint32_t payloadSize,
                       const HevcSps *activeSps, const HevcSps *spsTable, HevcHrdSei *hrd) {
    if (payloadType == ZQPS_SEI_BUFFERING_PERIOD) {
        const int32_t rc =
            ZQPS_readBufferingPeriod(payload, payloadSize, spsTable, &hrd->bufferingPeriod);
        hrd->hasBufferingPeriod = rc == 0 ? 1 : 0;
        return rc;
    }
    // The SPS of the access unit's buffering period, or the active one.
    const HevcSpsHrd *sps = activeSps != nullptr ? &activeSps->vui.hrd : nullptr;
    if (hrd->hasBufferingPeriod != 0) {
        sps = &spsTable[hrd->bufferingPeriod.bp_seq_parameter_set_id].vui.hrd;
    }
    const int32_t rc = ZQPS_readPicTiming(payload, payloadSize, sps, &hrd->picTiming);
    hrd->hasPicTiming = rc == 0 ? 1 : 0;
    return rc;
}

} // namespace

int32_t ZQPS_walkSeiRbsp(const HevcBitReader *reader, uint8_t nalUnitType, const HevcSps *activeSps,
                         const HevcSps *spsTable, HevcHrdSei *hrd) {
    HevcDiagnostics *diagnostics = ZQPS_diagnosticsOf(reader);
    const uint8_t *rbsp = reader->rbspStart;
    const auto size = static_cast<uint32_t>(reader->rbspEnd - reader->rbspStart);
    const bool inPrefix = nalUnitType == ZQPS_NAL_PREFIX_SEI;
    if (!inPrefix && nalUnitType != ZQPS_NAL_SUFFIX_SEI) {
        return 0;
    }
    int32_t findings = 0;
    uint32_t pos = 0;
    for (;;) {
        // sei_message( )
        uint32_t payloadType = 0;
        uint32_t payloadSize = 0;
        if (!readSeiNumber(rbsp, size, &pos, &payloadType) ||
            !readSeiNumber(rbsp, size, &pos, &payloadSize)) {
            seiFinding(diagnostics,
                       ZQPS_reasonValue(ZQPS_FINDING_SEI, ZQPS_element("payloadSize"), size,
                                        "the SEI RBSP ends inside a sei_message( ) header",
                                        kSeiMessageClause));
            return findings + 1;
        }
        const uint32_t left = size - pos;
        if (payloadSize > left) {
            seiFinding(diagnostics,
                       ZQPS_reasonRangeRule(
                           ZQPS_FINDING_SEI, ZQPS_element("payloadSize"), payloadSize, 0, left,
                           "the payload runs past the end of the SEI RBSP", kSeiMessageClause));
            return findings + 1;
        }
        const uint8_t placement = ZQPS_seiPlacement(payloadType);
        if (placement != 0 &&
            (placement & (inPrefix ? ZQPS_SEI_IN_PREFIX : ZQPS_SEI_IN_SUFFIX)) == 0) {
            seiFinding(diagnostics,
                       ZQPS_reasonValue(ZQPS_FINDING_SEI, ZQPS_element("payloadType"), payloadType,
                                        misplacedRule(payloadType, inPrefix), kPayloadClause));
            ++findings;
        } else {
            switch (payloadType) {
            case ZQPS_SEI_BUFFERING_PERIOD:
            case ZQPS_SEI_PIC_TIMING:
                if (hrd != nullptr && spsTable != nullptr) {
                    HevcBitReader payload = *reader;
                    ZQPS_initBitReader(&payload, rbsp + pos, static_cast<int32_t>(payloadSize));
                    payload.rest = reader->rest;
                    findings += readHrdMessage(&payload, payloadType, payloadSize, activeSps,
                                               spsTable, hrd) != 0
                                    ? 1
                                    : 0;
                }
                break;
            default:
                checkMessage(diagnostics, payloadType, rbsp + pos, payloadSize, activeSps,
                             &findings);
                break;
            }
        }
        pos += payloadSize;
        // more_rbsp_data( ): another message unless rbsp_trailing_bits( )
        // come next.
        if (pos >= size) {
            seiFinding(diagnostics,
                       ZQPS_reason(ZQPS_FINDING_SEI, ZQPS_element("rbsp_trailing_bits"),
                                   "the SEI messages do not end in rbsp_trailing_bits( )",
                                   kRbspClause));
            return findings + 1;
        }
        if (isTrailingBits(rbsp, size, pos)) {
            return findings;
        }
    }
}
