// SPDX-License-Identifier: MIT
// scaling_list_data( ), H.265 clause 7.3.4, with the default lists of
// Tables 7-5 and 7-6. Lists are kept in raster order.
#include "paramsets/scaling_list.h"

#include <array>
#include <cstddef>

#include "bitstream/bit_reader.h"
#include "common/result.h"

namespace {

using Table64 = std::array<int32_t, 64>;
using Table16 = std::array<int32_t, 16>;

// Up-right diagonal scan of an N x N block (H.265 clause 6.5.3): entry i is
// the raster position y * N + x of scan position i.
template <std::size_t N> constexpr std::array<int32_t, N * N> diagonalScan() {
    std::array<int32_t, N * N> scan{};
    std::size_t i = 0;
    int32_t x = 0;
    int32_t y = 0;
    constexpr auto size = static_cast<int32_t>(N);
    while (i < N * N) {
        while (y >= 0) {
            if (x < size && y < size) {
                scan[i] = y * size + x;
                ++i;
            }
            --y;
            ++x;
        }
        y = x;
        x = 0;
    }
    return scan;
}

constexpr std::array<int32_t, 16> kDiagScan4x4 = diagonalScan<4>();
constexpr Table64 kDiagScan8x8 = diagonalScan<8>();

static_assert(kDiagScan4x4[1] == 4 && kDiagScan4x4[2] == 1 && kDiagScan4x4[15] == 15);
static_assert(kDiagScan8x8[1] == 8 && kDiagScan8x8[9] == 3 && kDiagScan8x8[60] == 47 &&
              kDiagScan8x8[63] == 63);

// Table 7-6, in the order of the diagonal scan (i = 0..63).
constexpr Table64 kIntraDefaultScanOrder = {
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 16, 17, 16, 17, 18, 17, 18, 18, 17, 18, 21,
    19, 20, 21, 20, 19, 21, 24, 22, 22, 24, 24, 22, 22, 24, 25, 25, 27, 30, 27, 25, 25, 29,
    31, 35, 35, 31, 29, 36, 41, 44, 41, 36, 47, 54, 54, 47, 65, 70, 65, 88, 88, 115};
constexpr Table64 kInterDefaultScanOrder = {
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 17, 17, 17, 17, 18, 18, 18, 18, 18, 18, 20,
    20, 20, 20, 20, 20, 20, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 28,
    28, 28, 28, 28, 28, 33, 33, 33, 33, 33, 41, 41, 41, 41, 54, 54, 54, 71, 71, 91};

constexpr Table64 toRasterOrder(const Table64 &scanOrder) {
    Table64 raster{};
    for (std::size_t i = 0; i < raster.size(); ++i) {
        raster[static_cast<std::size_t>(kDiagScan8x8[i])] = scanOrder[i];
    }
    return raster;
}

constexpr Table64 kIntraDefault8x8 = toRasterOrder(kIntraDefaultScanOrder);
constexpr Table64 kInterDefault8x8 = toRasterOrder(kInterDefaultScanOrder);

// Table 7-5: the 4x4 default list is flat.
constexpr Table16 kDefault4x4 = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};

constexpr uint32_t kSizeIdCount = 4;
// scaling_list_dc_coef_minus8[ sizeId - 2 ][ matrixId ] from -7 to 247 (a DC
// value of 1 to 255), scaling_list_delta_coef from -128 to 127 (H.265 7.4.5).
constexpr uint32_t kFirstDcSizeId = 2;
constexpr int32_t kMinDcCoefMinus8 = -7;
constexpr int32_t kMaxDcCoefMinus8 = 247;
constexpr int32_t kMinDeltaCoef = -128;
constexpr int32_t kMaxDeltaCoef = 127;
constexpr uint32_t kMatrixIdCount = 6;

const int32_t *defaultList(uint32_t sizeId, uint32_t matrixId) {
    if (sizeId == 0) {
        return kDefault4x4.data();
    }
    return matrixId < 3 ? kIntraDefault8x8.data() : kInterDefault8x8.data();
}

// sizeId 3 has only matrixId 0 and 3, so its matrix ids step by 3.
inline uint32_t matrixIdStep(uint32_t sizeId) {
    return sizeId == 3 ? 3u : 1u;
}

inline uint32_t coefNum(uint32_t sizeId) {
    return sizeId == 0 ? 16u : 64u;
}

int32_t parsePredictedList(HevcBitReader *reader, HevcScalingList *list, uint32_t sizeId,
                           uint32_t matrixId) {
    const uint32_t delta = ZQPS_readUe(reader); // scaling_list_pred_matrix_id_delta ue(v)
    // refMatrixId may not lie before the first list: 0 to matrixId, or to
    // matrixId / 3 for sizeId 3 (H.265 7.4.5).
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SCALING_LIST,
                     ZQPS_element("scaling_list_pred_matrix_id_delta", static_cast<int32_t>(sizeId),
                                  static_cast<int32_t>(matrixId)),
                     delta, 0, matrixId / matrixIdStep(sizeId), "7.4.5");
    const uint32_t refMatrixId = matrixId - delta * matrixIdStep(sizeId);
    list->refMatrixId[sizeId][matrixId] = static_cast<int32_t>(refMatrixId);
    if (sizeId > 1) {
        list->scaling_list_dc_coef[sizeId][matrixId] =
            delta == 0 ? 16 : list->scaling_list_dc_coef[sizeId][refMatrixId];
    }
    const int32_t *source =
        delta == 0 ? defaultList(sizeId, matrixId) : list->ScalingMatrix[sizeId][refMatrixId];
    int32_t *target = list->ScalingMatrix[sizeId][matrixId];
    for (uint32_t i = 0; i < coefNum(sizeId); ++i) {
        target[i] = source[i];
    }
    return ZQPS_OK;
}

int32_t parseExplicitList(HevcBitReader *reader, HevcScalingList *list, uint32_t sizeId,
                          uint32_t matrixId) {
    int64_t nextCoef = 8;
    if (sizeId > 1) {
        const int32_t dcMinus8 = ZQPS_readSe(reader); // scaling_list_dc_coef_minus8 se(v)
        nextCoef = static_cast<int64_t>(dcMinus8) + 8;
        // The DC value is stored before it is judged (wrapping like the field).
        list->scaling_list_dc_coef[sizeId][matrixId] =
            static_cast<int32_t>(static_cast<uint32_t>(dcMinus8) + 8u);
        ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SCALING_LIST,
                         ZQPS_element("scaling_list_dc_coef_minus8",
                                      static_cast<int32_t>(sizeId - kFirstDcSizeId),
                                      static_cast<int32_t>(matrixId)),
                         dcMinus8, kMinDcCoefMinus8, kMaxDcCoefMinus8, "7.4.5");
    }
    const int32_t *scan = sizeId == 0 ? kDiagScan4x4.data() : kDiagScan8x8.data();
    int32_t *target = list->ScalingMatrix[sizeId][matrixId];
    for (uint32_t i = 0; i < coefNum(sizeId); ++i) {
        const int32_t deltaCoef = ZQPS_readSe(reader); // scaling_list_delta_coef se(v)
        ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SCALING_LIST, "scaling_list_delta_coef", deltaCoef,
                         kMinDeltaCoef, kMaxDeltaCoef, "7.4.5");
        nextCoef = (nextCoef + deltaCoef + 256) % 256;
        target[scan[i]] = static_cast<int32_t>(nextCoef);
    }
    return ZQPS_OK;
}

} // namespace

int32_t ZQPS_parseScalingList(HevcBitReader *reader, HevcScalingList *list) {
    for (uint32_t sizeId = 0; sizeId < kSizeIdCount; ++sizeId) {
        for (uint32_t matrixId = 0; matrixId < kMatrixIdCount; matrixId += matrixIdStep(sizeId)) {
            const uint32_t predModeFlag =
                ZQPS_readBits(reader, 1); // scaling_list_pred_mode_flag u(1)
            const int32_t rc = predModeFlag == 0
                                   ? parsePredictedList(reader, list, sizeId, matrixId)
                                   : parseExplicitList(reader, list, sizeId, matrixId);
            if (rc != ZQPS_OK) {
                return rc;
            }
        }
    }
    return ZQPS_OK;
}
