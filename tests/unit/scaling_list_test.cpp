// SPDX-License-Identifier: MIT
// scaling_list_data( ): default lists, prediction, explicit coding, limits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/parser_context.h"
#include "context_driver.h"
#include "param_set_writer.h"
#include "paramsets/scaling_list.h"

using namespace zqtest;

namespace {

// H.265 Table 7-6 as 8x8 matrices, row by row: an oracle independent of the
// diagonal scan.
const int32_t kIntraRaster[64] = {16, 16, 16, 16, 17, 18, 21, 24, 16, 16, 16, 16, 17, 19, 22, 25, //
                                  16, 16, 17, 18, 20, 22, 25, 29, 16, 16, 18, 21, 24, 27, 31, 36, //
                                  17, 17, 20, 24, 30, 35, 41, 47, 18, 19, 22, 27, 35, 44, 54, 65, //
                                  21, 22, 25, 31, 41, 54, 70, 88, 24, 25, 29, 36, 47, 65, 88, 115};
const int32_t kInterRaster[64] = {16, 16, 16, 16, 17, 18, 20, 24, 16, 16, 16, 17, 18, 20, 24, 25, //
                                  16, 16, 17, 18, 20, 24, 25, 28, 16, 17, 18, 20, 24, 25, 28, 33, //
                                  17, 18, 20, 24, 25, 28, 33, 41, 18, 20, 24, 25, 28, 33, 41, 54, //
                                  20, 24, 25, 28, 33, 41, 54, 71, 24, 25, 28, 33, 41, 54, 71, 91};

class ScalingListTest : public testing::Test {
protected:
    int32_t parse(const ScalingListFields &f) {
        BitWriter w;
        writeScalingListData(w, f);
        written = w.bitCount();
        data = w.data();
        HevcBitReader reader = rbspReader(data);
        std::memset(&list, 0, sizeof list);
        const int32_t rc = ZQPS_parseScalingList(&reader, &list);
        consumed = ZQPS_bitsConsumed(&reader);
        return rc;
    }

    void expectMatrix(uint32_t sizeId, uint32_t matrixId, const int32_t *expected) {
        const int count = sizeId == 0 ? 16 : 64;
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(list.ScalingMatrix[sizeId][matrixId][i], expected[i])
                << "sizeId " << sizeId << " matrixId " << matrixId << " position " << i;
        }
    }

    Bytes data;
    HevcScalingList list{};
    uint64_t written = 0;
    uint64_t consumed = 0;
};

TEST_F(ScalingListTest, AllDefaultListsIn40Bits) {
    ASSERT_EQ(parse(ScalingListFields{}), HEVCPARSER_OK);
    EXPECT_EQ(written, 40u);
    EXPECT_EQ(consumed, 40u);
    const int32_t flat[16] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
    for (uint32_t m = 0; m < 6; ++m) {
        expectMatrix(0, m, flat);
        EXPECT_EQ(list.ScalingMatrix[0][m][16], 0); // beyond a 4x4 list
        for (uint32_t sizeId = 1; sizeId < 3; ++sizeId) {
            expectMatrix(sizeId, m, m < 3 ? kIntraRaster : kInterRaster);
        }
        EXPECT_EQ(list.scaling_list_dc_coef[2][m], 16);
        EXPECT_EQ(list.scaling_list_dc_coef[1][m], 0); // no DC below 16x16
    }
    expectMatrix(3, 0, kIntraRaster);
    expectMatrix(3, 3, kInterRaster);
    EXPECT_EQ(list.scaling_list_dc_coef[3][0], 16);
    EXPECT_EQ(list.scaling_list_dc_coef[3][3], 16);
    EXPECT_EQ(list.ScalingMatrix[3][1][0], 0); // absent list
}

TEST_F(ScalingListTest, PredictionFromEarlierLists) {
    ScalingListFields f;
    // sizeId 1: matrixId 0 explicit, matrixId 2 copies it (delta 2),
    // matrixId 3 takes the inter default (delta 0).
    f.list[1][0].scaling_list_pred_mode_flag = true;
    f.list[1][0].scaling_list_delta_coef = {1, 2, 3};
    f.list[1][2].scaling_list_pred_matrix_id_delta = 2;
    // sizeId 2: matrixId 4 copies matrixId 1 with its DC value.
    f.list[2][1].scaling_list_pred_mode_flag = true;
    f.list[2][1].scaling_list_dc_coef_minus8 = 50;
    f.list[2][4].scaling_list_pred_matrix_id_delta = 3;
    // sizeId 3: matrixId 3 with delta 1 copies matrixId 0.
    f.list[3][0].scaling_list_pred_mode_flag = true;
    f.list[3][0].scaling_list_dc_coef_minus8 = -7;
    f.list[3][0].scaling_list_delta_coef = {5};
    f.list[3][3].scaling_list_pred_matrix_id_delta = 1;
    ASSERT_EQ(parse(f), HEVCPARSER_OK);
    EXPECT_EQ(consumed, written);

    EXPECT_EQ(list.ScalingMatrix[1][0][0], 9);
    EXPECT_EQ(list.ScalingMatrix[1][0][8], 11); // scan position 1
    EXPECT_EQ(list.ScalingMatrix[1][0][1], 14); // scan position 2
    EXPECT_EQ(list.ScalingMatrix[1][0][63], 14);
    EXPECT_EQ(std::memcmp(list.ScalingMatrix[1][2], list.ScalingMatrix[1][0], 64 * 4), 0);
    EXPECT_EQ(list.refMatrixId[1][2], 0);
    expectMatrix(1, 3, kInterRaster);
    EXPECT_EQ(list.refMatrixId[1][3], 3);

    EXPECT_EQ(list.scaling_list_dc_coef[2][1], 58);
    EXPECT_EQ(list.scaling_list_dc_coef[2][4], 58);
    EXPECT_EQ(list.refMatrixId[2][4], 1);
    EXPECT_EQ(list.ScalingMatrix[2][4][0], 58); // runs on from the DC value
    EXPECT_EQ(list.ScalingMatrix[2][4][63], 58);

    EXPECT_EQ(list.scaling_list_dc_coef[3][0], 1);
    EXPECT_EQ(list.ScalingMatrix[3][0][0], 6);
    EXPECT_EQ(list.scaling_list_dc_coef[3][3], 1);
    EXPECT_EQ(list.refMatrixId[3][3], 0);
    EXPECT_EQ(std::memcmp(list.ScalingMatrix[3][3], list.ScalingMatrix[3][0], 64 * 4), 0);
}

TEST_F(ScalingListTest, ExplicitListsInDiagonalScan) {
    ScalingListFields f;
    f.list[0][0].scaling_list_pred_mode_flag = true;
    f.list[0][0].scaling_list_delta_coef = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    f.list[1][5].scaling_list_pred_mode_flag = true;
    f.list[1][5].scaling_list_delta_coef.assign(64, 1);
    ASSERT_EQ(parse(f), HEVCPARSER_OK);
    // 4x4: values 9, 10, 11 land at column 0 row 0, column 0 row 1, column 1 row 0.
    const int32_t expected4x4[16] = {9, 11, 14, 18, 10, 13, 17, 21, 12, 16, 20, 23, 15, 19, 22, 24};
    expectMatrix(0, 0, expected4x4);
    // 8x8: the value rises by one along the diagonal scan.
    const int32_t scanTail[4] = {47, 62, 55, 63};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list.ScalingMatrix[1][5][scanTail[i]], 8 + 61 + i);
    }
    EXPECT_EQ(list.ScalingMatrix[1][5][16], 12); // scan position 3
    EXPECT_EQ(list.ScalingMatrix[1][5][3], 18);  // scan position 9
}

TEST_F(ScalingListTest, RunningValueWraps) {
    struct Case {
        int64_t dcMinus8;
        int64_t delta;
        int32_t value;
    };
    const Case cases[] = {{192, 100, 44}, {0, -9, 255}, {0, -8, 0}, {247, 1, 0}};
    for (const Case &c : cases) {
        ScalingListFields f;
        f.list[2][0].scaling_list_pred_mode_flag = true;
        f.list[2][0].scaling_list_dc_coef_minus8 = c.dcMinus8;
        f.list[2][0].scaling_list_delta_coef = {c.delta};
        ASSERT_EQ(parse(f), HEVCPARSER_OK);
        EXPECT_EQ(list.ScalingMatrix[2][0][0], c.value) << c.dcMinus8 << " " << c.delta;
    }
}

TEST_F(ScalingListTest, RangeLimits) {
    struct Case {
        const char *name;
        uint32_t sizeId, matrixId;
        bool explicitList;
        int64_t dcMinus8;
        int64_t delta;
        uint64_t predDelta;
        int32_t code;
    };
    const Case cases[] = {
        {"dc -7", 2, 0, true, -7, 0, 0, HEVCPARSER_OK},
        {"dc 247", 3, 3, true, 247, 0, 0, HEVCPARSER_OK},
        {"dc -8", 2, 5, true, -8, 0, 0, HEVCPARSER_ERR_SCALING_LIST},
        {"dc 248", 3, 0, true, 248, 0, 0, HEVCPARSER_ERR_SCALING_LIST},
        {"delta -128", 0, 1, true, 8, -128, 0, HEVCPARSER_OK},
        {"delta 127", 1, 4, true, 8, 127, 0, HEVCPARSER_OK},
        {"delta -129", 0, 1, true, 8, -129, 0, HEVCPARSER_ERR_SCALING_LIST},
        {"delta 128", 2, 2, true, 8, 128, 0, HEVCPARSER_ERR_SCALING_LIST},
        {"pred delta = matrixId", 1, 5, false, 8, 0, 5, HEVCPARSER_OK},
        {"pred delta > matrixId", 1, 4, false, 8, 0, 5, HEVCPARSER_ERR_SCALING_LIST},
        {"pred delta 0 > 0", 0, 0, false, 8, 0, 1, HEVCPARSER_ERR_SCALING_LIST},
        {"32x32 pred delta 1", 3, 3, false, 8, 0, 1, HEVCPARSER_OK},
        {"32x32 pred delta 2", 3, 3, false, 8, 0, 2, HEVCPARSER_ERR_SCALING_LIST},
        {"32x32 pred delta huge", 3, 3, false, 8, 0, 0xFFFFFFFEu, HEVCPARSER_ERR_SCALING_LIST},
    };
    for (const Case &c : cases) {
        ScalingListFields f;
        ScalingListEntryFields &e = f.list[c.sizeId][c.matrixId];
        e.scaling_list_pred_mode_flag = c.explicitList;
        e.scaling_list_dc_coef_minus8 = c.dcMinus8;
        e.scaling_list_delta_coef = {c.delta};
        e.scaling_list_pred_matrix_id_delta = c.predDelta;
        EXPECT_EQ(parse(f), c.code) << c.name;
        if (c.explicitList && c.sizeId > 1) {
            // The DC value is stored before it is judged.
            EXPECT_EQ(list.scaling_list_dc_coef[c.sizeId][c.matrixId], c.dcMinus8 + 8) << c.name;
        }
    }
}

TEST_F(ScalingListTest, FailuresReachTheHostAsSpsAndPps) {
    ContextDriver parser;
    SpsFields s;
    s.scaling_list_enabled_flag = true;
    s.sps_scaling_list_data_present_flag = true;
    s.scaling_list.list[1][1].scaling_list_pred_matrix_id_delta = 2;
    testing::internal::CaptureStdout();
    EXPECT_EQ(parser.feedUnits({vpsNal(), spsNal(s)}), HEVCPARSER_ERR_SPS_NAL);
    PpsFields p;
    p.pps_scaling_list_data_present_flag = true;
    p.scaling_list.list[0][3].scaling_list_pred_mode_flag = true;
    p.scaling_list.list[0][3].scaling_list_delta_coef = {-200};
    EXPECT_EQ(parser.feedUnits({ppsNal(p)}), HEVCPARSER_ERR_PPS_NAL);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(output, "[HevcParse]: Parse error! the error type is -2 \n"
                      "[HevcParse]: Parse error! the error type is -3 \n");
    // Lists finished before the failure stay in the stored records.
    EXPECT_EQ(parser.context->spsTable[0].scaling_list.ScalingMatrix[1][0][63], 115);
    EXPECT_EQ(parser.context->ppsTable[0].scaling_list.ScalingMatrix[0][2][0], 16);
}

} // namespace
