// SPDX-License-Identifier: MIT
// Every limit of the library in one place: the bounds that H.265 puts on
// syntax elements and that size the records, and the capacities the library
// chooses. The parsers test the elements against these; the records are
// sized by them.
#ifndef ZQPS_HEVC_LIMITS_H
#define ZQPS_HEVC_LIMITS_H

#include <cstdint>

// Parameter set identifiers: vps_video_parameter_set_id u(4), 0 to 15;
// sps_seq_parameter_set_id 0 to 15; pps_pic_parameter_set_id 0 to 63
// (H.265 7.4.3.1, 7.4.3.2.1, 7.4.3.3.1). One table slot per identifier.
constexpr int ZQPS_VPS_COUNT = 16;
constexpr int ZQPS_SPS_COUNT = 16;
constexpr int ZQPS_PPS_COUNT = 64;

// Temporal sub-layers: *_max_sub_layers_minus1 0 to 6 (H.265 7.4.3.1).
constexpr int ZQPS_MAX_SUB_LAYERS = 7;

// vps_num_layer_sets_minus1 0 to 1023 and vps_num_hrd_parameters 0 to
// vps_num_layer_sets_minus1 + 1 (H.265 7.4.3.1).
constexpr int ZQPS_MAX_LAYER_SETS = 1024;
constexpr int ZQPS_MAX_VPS_HRD_PARAMETERS = 1024;

// cpb_cnt_minus1 0 to 31 (H.265 E.3.2): CPB specifications per sub-layer.
constexpr int ZQPS_MAX_CPB_COUNT = 32;

// num_short_term_ref_pic_sets 0 to 64 and num_long_term_ref_pics_sps 0 to 32
// (H.265 7.4.3.2.1).
constexpr int ZQPS_MAX_ST_REF_PIC_SETS = 64;
constexpr int ZQPS_MAX_LT_REF_PICS_SPS = 32;

// The largest decoded picture buffer of any level, in pictures (MaxDpbSize
// of H.265 A.4.2 with maxDpbPicBuf 6: at most 16): the bound of
// *_max_dec_pic_buffering_minus1 + 1.
constexpr int ZQPS_MAX_DPB_SIZE = 16;

// Entries of one reference picture set, short-term and long-term together:
// at most sps_max_dec_pic_buffering_minus1, itself at most 15 (H.265 A.4.2,
// 7.4.8).
constexpr int ZQPS_MAX_RPS_ENTRIES = 16;

// num_ref_idx_lX_active_minus1 0 to 14 (H.265 7.4.7.1): 15 active entries per
// list; the weight table keeps 16 per list.
constexpr int ZQPS_MAX_ACTIVE_REFS = 15;
constexpr int ZQPS_WEIGHT_TABLE_REFS = 16;

// list_entry_lX entries the header keeps (more than the 15 that can be active).
constexpr int ZQPS_MAX_LIST_ENTRIES = 32;

// Tiles: H.265's level limits allow up to 20 tile columns and 22 tile rows
// (Table A.6; A-1 in the first edition); the layout tables hold 22 each and
// a PPS with more is refused.
constexpr int ZQPS_MAX_TILE_COLUMNS = 22;
constexpr int ZQPS_MAX_TILE_ROWS = 22;

// chroma_qp_offset_list_len_minus1 0 to 5 (H.265 7.4.3.3.2).
constexpr int ZQPS_MAX_CHROMA_QP_OFFSET_LIST_LEN = 6;

// Entry point offsets kept in the slice header record. A slice segment may
// have more (thousands with tiles and wavefronts at once); those are read,
// not kept.
constexpr int ZQPS_STORED_ENTRY_POINTS = 50;

// Slots of the picture table that models the decoded picture buffer.
constexpr int ZQPS_PIC_SLOT_COUNT = 20;

// A packet up to this long is taken without a word (a 1920x1080 4:2:0
// picture of 8-bit samples, uncompressed); a longer one is announced, and
// from then on the packets up to its length and 1024 bytes more are. These
// are the thresholds of the growth message alone: the NAL buffer behind them
// is as long as the units copied into it need.
constexpr uint32_t ZQPS_INITIAL_NAL_CAPACITY = 6220800u;
constexpr uint32_t ZQPS_NAL_BUFFER_SLACK = 1024u;

// The NAL buffer's block at creation. It grows when a unit copied whole, or
// the part of a slice segment that the bit reader takes in, needs more: to
// that need and ZQPS_NAL_BUFFER_SLACK bytes more, at least twice its length,
// so that a stream's units grow it a few times at most.
constexpr uint32_t ZQPS_NAL_BUFFER_START = 65536u;

// The bounds of a packet's first units that its split keeps, so that what
// they weigh at the access unit's end (the size bound, the CPB model) needs
// no second search; a packet of more units is searched again.
constexpr uint32_t ZQPS_UNIT_BOUNDS_KEPT = 32u;

// Of a slice segment NAL unit only the header is read, so only its first
// bytes are copied into the NAL buffer and unescaped at first: the two bytes
// of the NAL unit header and this many payload bytes (then on to the next
// byte that is not 0x00). A header that reaches further takes in more of the
// unit as its reads reach there, at least ZQPS_SLICE_REST_CHUNK_BYTES at a
// time (then on to the next byte that is not 0x00). The corpus' longest
// headers are some 90 bytes (67 entry points).
constexpr uint32_t ZQPS_SLICE_PREFIX_BYTES = 128u;
constexpr uint32_t ZQPS_SLICE_REST_CHUNK_BYTES = 64u;

// The reasons one call keeps for the host (its messages and its failure; a
// unit says at most ten things), the longest message text kept with one, and
// the missing reference pictures that a failure lists by their count (an RPS
// has at most 16 entries).
constexpr int ZQPS_MAX_REASONS = 16;
constexpr int ZQPS_MESSAGE_SIZE = 256;
constexpr int ZQPS_MAX_MISSING_LISTED = ZQPS_MAX_RPS_ENTRIES;

#endif
