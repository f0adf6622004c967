// Picture headers of the three versions, the picture and macroblock quantisers, and sync markers.

#include <cstring>

#include "codecs/wmv/context.h"
#include "codecs/wmv/multires.h"

namespace {
// A three-bit code below 7 picks from short_codes, and 7 is the escape to a four-bit code into
// long_codes. Long code 14 is refused. Long code 15 makes this a BI picture and leaves the
// fraction and b_scale as they were, so the caller has to look at bi_picture after a zero return.
int read_bfraction(wmvdec_ctx *ctx) {
    static const int short_codes[7][2] = {{1, 2}, {1, 3}, {2, 3}, {1, 4}, {3, 4}, {1, 5}, {2, 5}};
    static const int long_codes[14][2] = {{3, 5}, {4, 5}, {1, 6}, {5, 6}, {1, 7}, {2, 7}, {3, 7},
                                          {4, 7}, {5, 7}, {6, 7}, {1, 8}, {3, 8}, {5, 8}, {7, 8}};
    int code = wmvdec_bits(ctx, 3);
    int num, den;
    if (code < 7) {
        num = short_codes[code][0];
        den = short_codes[code][1];
    } else {
        code = wmvdec_bits(ctx, 4);
        if (code == 14) return WMVDEC_CORE_BITSTREAM;
        if (code == 15) {
            ctx->bi_picture = 1;
            return 0;
        }
        num = long_codes[code][0];
        den = long_codes[code][1];
    }
    ctx->bfraction_num = num;
    ctx->bfraction_den = den;
    // The reciprocal of the denominator in units of 1/256, rounded to nearest: den 3 gives (256 +
    // 1) / 3 = 85. The numerator is not part of it.
    ctx->b_scale = (256 + den / 2) / den;
    return 0;
}

// MVMODE by its VLC: 1, 01, 001, 0000, 0001 (the last is intensity compensation, -1); in MVMODE2
// the code 000 alone stands for the fourth mode.
int read_mv_mode(wmvdec_ctx *ctx, bool second) {
    // Both tables are indexed by the count of leading zeros, so pquant must be set before this is
    // called. Bits 01 mean mode 0 at pquant 10 but mode 1 at pquant 13.
    static const int low_q[4] = {1, 0, 2, 3};   // pquant <= 12
    static const int high_q[4] = {3, 1, 2, 0};  // pquant > 12
    const int *modes = ctx->pquant > 12 ? high_q : low_q;
    int zeros = 0;
    while (zeros < 3 && wmvdec_bit(ctx) == 0) ++zeros;
    if (zeros < 3) return modes[zeros];
    if (second) return modes[3];
    return wmvdec_bit(ctx) ? -1 : modes[3];
}

// In the row and column modes a leading 1 marks the whole line as skipped and no more bits follow
// for it; a leading 0 is followed by one bit per macroblock.
void read_skip_rows_cols(wmvdec_ctx *ctx) {
    wmvdec_mb_info *mbs = ctx->mb_infos;
    int w = ctx->mb_width, h = ctx->mb_height;
    auto set = [](wmvdec_mb_info &mb, int v) {
        mb.flags = uint8_t((mb.flags & ~WMVDEC_MB_SKIPPED) | (v & 1));
    };
    switch (ctx->skip_mode) {
        case 0:
            for (int i = 0; i < ctx->mb_count; ++i) set(mbs[i], wmvdec_bit(ctx));
            break;
        case 1:
            for (int r = 0; r < h; ++r) {
                if (wmvdec_bit(ctx)) {
                    for (int c = 0; c < w; ++c) set(mbs[r * w + c], 1);
                } else {
                    for (int c = 0; c < w; ++c) set(mbs[r * w + c], wmvdec_bit(ctx));
                }
            }
            break;
        default:
            for (int c = 0; c < w; ++c) {
                if (wmvdec_bit(ctx)) {
                    for (int r = 0; r < h; ++r) set(mbs[r * w + c], 1);
                } else {
                    for (int r = 0; r < h; ++r) set(mbs[r * w + c], wmvdec_bit(ctx));
                }
            }
            break;
    }
}

// Serves P and B pictures of version 6. The motion-type planes arrive in bit 0 of flags, the bit
// that also holds the skip flag. They are therefore copied out before the next plane is decoded,
// and the skip plane comes last so that its bits stay in place.
int parse_p_header_v9(wmvdec_ctx *ctx) {
    ctx->intensity_comp = 0;
    bool b_picture = ctx->b_supported && ctx->ptype_coded == 2;
    if (b_picture) {
        ctx->mv_mode = wmvdec_bit(ctx) ? 1 : 3;
    } else {
        int mode = read_mv_mode(ctx, false);
        if (mode < 0) {
            ctx->intensity_comp = 1;
            // The second read cannot return -1, because its last code ends after three zeros.
            mode = read_mv_mode(ctx, true);
        }
        ctx->mv_mode = mode;
    }
    if (ctx->intensity_comp) {
        if (ctx->profile == 0) return WMVDEC_CORE_BITSTREAM;
        // Both values are stored unsigned, 0 to 63; wmvdec_intensity_compensate gives lumshift its
        // sign later.
        ctx->lumscale = wmvdec_bits(ctx, 6);
        ctx->lumshift = wmvdec_bits(ctx, 6);
    }
    std::memset(ctx->mb_unchanged, 0, size_t(ctx->mb_count));
    if (ctx->mv_mode == 0) {
        if (wmvdec_decode_bitplane(ctx, 1) != 0) return WMVDEC_CORE_BITSTREAM;
        if (ctx->bitplane_mode[1] != 0) {
            for (int i = 0; i < ctx->mb_count; ++i) ctx->mb_infos[i].mv_type = ctx->mb_infos[i].flags & 1;
        }
    } else if (ctx->field_mbs == 0) {
        for (int i = 0; i < ctx->mb_count; ++i) ctx->mb_infos[i].mv_type = 0;
    }
    if (b_picture) {
        if (wmvdec_decode_bitplane(ctx, 3) != 0) return WMVDEC_CORE_BITSTREAM;
        if (ctx->bitplane_mode[2] != 0) {
            for (int i = 0; i < ctx->mb_count; ++i) ctx->mb_infos[i].b_mv_type = ctx->mb_infos[i].flags & 1;
        }
    }
    if (wmvdec_decode_bitplane(ctx, 0) != 0) return WMVDEC_CORE_BITSTREAM;
    ctx->skip_coded = 1;
    // Two bits pick one of four consecutive tables, here and for the CBPCY tables, so the ids in
    // each group must stay adjacent and in order.
    ctx->mv_vlc = &ctx->vlc[WMVDEC_VLC_MVDATA0 + wmvdec_bits(ctx, 2)];
    ctx->cbp_vlc = &ctx->vlc[WMVDEC_VLC_CBPCY0 + wmvdec_bits(ctx, 2)];
    if (ctx->dquant) {
        // The macroblock-quantiser mode of the picture.
        if (ctx->dquant == 2) {
            ctx->dquantfrm = 1;
            // All four edges use altpquant. An older dqbilevel has no effect, since
            // wmvdec_read_mb_dquant tests the mask first.
            ctx->dq_edge_mask = 15;
        } else {
            ctx->dqbilevel = 0;
            ctx->dq_edge_mask = 0;
            ctx->dquantfrm = wmvdec_bit(ctx);
            if (ctx->dquantfrm) {
                switch (wmvdec_bits(ctx, 2)) {
                    case 0:
                        ctx->dq_edge_mask = 15;
                        break;
                    case 1: {
                        int d = wmvdec_bits(ctx, 2);
                        // Two neighbouring edges: d of 0, 1 and 2 gives masks 3, 6 and 12. For d =
                        // 3 the pair wraps from the last edge bit to the first, 8 + 1 = 9, where
                        // the shift would give 24 and leave the four-bit mask.
                        ctx->dq_edge_mask = d == 3 ? 9 : 3 << d;
                        break;
                    }
                    case 2:
                        ctx->dq_edge_mask = 1 << wmvdec_bits(ctx, 2);
                        break;
                    default:
                        // A 0 here leaves both dqbilevel and the mask at zero. No altpquant
                        // follows then, and wmvdec_read_mb_dquant reads a quantiser per
                        // macroblock.
                        ctx->dqbilevel = wmvdec_bit(ctx);
                        break;
                }
            }
        }
        if (ctx->dquantfrm && (ctx->dqbilevel || ctx->dq_edge_mask)) {
            int pqdiff = wmvdec_bits(ctx, 3);
            // With pquant 10, a pqdiff of 2 gives 13, while 7 is the escape to an absolute
            // five-bit value. The range is not tested here; wmvdec_read_mb_dquant refuses an index
            // that falls outside it.
            ctx->altpquant = pqdiff == 7 ? wmvdec_bits(ctx, 5) : ctx->pquant + pqdiff + 1;
        }
    }
    if (ctx->vstransform) {
        if (wmvdec_bit(ctx) == 0) {
            ctx->ttmb_per_mb = 1;
        } else {
            static const int ttfrm_codes[4] = {0, 1, 2, 4};
            ctx->ttmb_per_mb = 0;
            ctx->ttfrm = ttfrm_codes[wmvdec_bits(ctx, 2)];
        }
    }
    return 0;
}

// Has no status to return: reads past the end are caught by the error test that closes
// wmvdec_parse_picture_header. In version 5, code 0 means that no skip flags are sent, and codes 1
// to 3 become skip modes 0 to 2.
void parse_p_header_v2(wmvdec_ctx *ctx) {
    if (ctx->version == 5) {
        int code = wmvdec_bits(ctx, 2);
        ctx->skip_coded = code != 0;
        if (code != 0) {
            ctx->skip_mode = code - 1;
            read_skip_rows_cols(ctx);
        }
        static const int tables[3][3] = {{0, 2, 1}, {1, 0, 2}, {2, 1, 0}};  // by code 0, 10, 11
        // The one-bit code selects the table numbered like the quantiser class. For pquant 15,
        // class 1, the codes 0, 10 and 11 select tables 1, 0 and 2.
        int q_class = ctx->pquant < 11 ? 0 : (ctx->pquant <= 20 ? 1 : 2);
        int code2 = wmvdec_bits_decode012(ctx->bits);
        ctx->cbp_vlc = &ctx->vlc[WMVDEC_VLC_P_MB0 + tables[q_class][code2]];
        if (ctx->mspel) ctx->mspel_picture = wmvdec_bit(ctx);
        if (ctx->vstransform) {
            if (wmvdec_bit(ctx) == 0) {
                ctx->ttmb_per_mb = 1;
            } else {
                ctx->ttmb_per_mb = 0;
                ctx->ttfrm = wmvdec_bits_decode012(ctx->bits);
            }
        }
    } else {
        ctx->skip_coded = wmvdec_bit(ctx);
        ctx->cbp_vlc = &ctx->vlc[WMVDEC_VLC_P_MB3];
    }
}
}  // namespace

// Needs the pquant of the current picture. The intra path calls it so that edge or bilevel
// settings of an earlier P picture do not reach its macroblocks.
void wmvdec_reset_mb_quant_state(wmvdec_ctx *ctx) {
    ctx->dqbilevel = 0;
    ctx->dq_edge_mask = 0;
    ctx->dquantfrm = 0;
    ctx->altpquant = ctx->pquant;
}

// For version 6 the result depends on quant_table, halfqp and overlap_active, which
// wmvdec_parse_picture_header sets, so the header has to be parsed first. The other versions
// compute everything from q.
void wmvdec_set_quantizer(wmvdec_ctx *ctx, int q) {
    ctx->pquant = q;
    int scaler;
    if (ctx->version == 6) {
        // Records are held by their step, one above the quantiser index 2q - 1 + HALFQP.
        int index = 2 * q + ctx->halfqp;
        // q = 10 with halfqp 1 uses record 21. The limits match the ends of the scale: 2 is q = 1
        // without the half step, 63 is q = 31 with it.
        if (index < 2) index = 2;
        if (index > 63) index = 63;
        const wmvdec_quant_rec &rec = ctx->quant_table[index];
        ctx->quant_step = rec.step;
        ctx->quant_round = rec.offset;
        ctx->quant_even = 0;
        scaler = rec.dc_step;
        ctx->dc_scale_luma = ctx->dc_scale_chroma = scaler;
        if (ctx->overlap_active) {
            for (int16_t &v : ctx->dc_pred_default) v = 0;
            return;
        }
    } else {
        ctx->quant_step = 2 * q;
        ctx->quant_round = (q & 1) ? q : q - 1;
        ctx->quant_even = (q & 1) == 0;
        // Luma and chroma differ at odd quantisers above 4: q = 7 gives 9 and 10, while q = 8
        // gives 10 for both.
        scaler = q <= 4 ? 8 : (q >> 1) + 6;
        ctx->dc_scale_luma = scaler;
        // The chroma scaler rounds the odd quantisers up: WMV7 and WMV8 streams are encoded so.
        ctx->dc_scale_chroma = q <= 4 ? 8 : (q + 13) >> 1;
    }
    // 1024 is eight times the mid level 128. Divided by the scaler and rounded, it gives 128 for
    // scaler 8 and 1028 / 9 = 114 for scaler 9.
    int16_t dc = int16_t((scaler / 2 + 1024) / scaler);
    int16_t dc_chroma = int16_t((ctx->dc_scale_chroma / 2 + 1024) / ctx->dc_scale_chroma);
    ctx->dc_pred_default[0] = ctx->dc_pred_default[1] = dc;
    ctx->dc_pred_default[2] = ctx->dc_pred_default[3] = dc_chroma;
}

// The edge mode reads no bits, the bilevel mode reads one, and otherwise three or eight are read.
// The half step applies where the picture quantiser itself is chosen, not to altpquant or to a
// value coded per macroblock: pquant 8 with mqdiff 3 gives q = 11 and index 21.
int wmvdec_read_mb_dquant(wmvdec_ctx *ctx, wmvdec_mb_info *mb) {
    int index;
    if (ctx->dq_edge_mask != 0) {
        index =
            (mb->edge_bits & ctx->dq_edge_mask) ? 2 * ctx->altpquant - 1 : 2 * ctx->pquant - 1 + ctx->halfqp;
    } else if (ctx->dqbilevel) {
        index = wmvdec_bit(ctx) ? 2 * ctx->altpquant - 1 : 2 * ctx->pquant - 1 + ctx->halfqp;
    } else {
        int mqdiff = wmvdec_bits(ctx, 3);
        int q = mqdiff == 7 ? wmvdec_bits(ctx, 5) : ctx->pquant + mqdiff;
        index = 2 * q - 1;
    }
    mb->quant_index = index;
    // The top index 62 is 2 * 31 - 1 plus the half step. An escaped quantiser of 0 gives -1 and is
    // refused.
    return index < 1 || index > 62 ? WMVDEC_CORE_BITSTREAM : 0;
}

// The first row has no marker, and in later rows a 1 bit says that none is present. After a 0 bit
// the 24-bit value decides how much to pass over: 40 bits for 0xAA, 88 for 0xAB.
int wmvdec_skip_start_marker(wmvdec_ctx *ctx, int row) {
    if (row == 0) return 0;
    if (wmvdec_bit(ctx) == 1) return 0;
    int marker = wmvdec_bits(ctx, 24);
    int skip;
    if (marker == 0xAA)
        skip = 24 + 16;
    else if (marker == 0xAB)
        skip = 3 * 24 + 16;
    else
        return WMVDEC_CORE_BITSTREAM;
    while (skip > 0) {
        // Reads are split into at most 16 bits, so 88 becomes five reads of 16 and one of 8.
        int n = skip > 16 ? 16 : skip;
        wmvdec_bits_read(ctx->bits, n);
        skip -= n;
    }
    return 0;
}

// The order follows the bitstream, and later steps rely on earlier ones: the type decides which
// fields exist, and pquant must be known before the P header, whose table choices depend on it.
int wmvdec_parse_picture_header(wmvdec_ctx *ctx) {
    wmvdec_bit_reader *reader = ctx->bits;
    ctx->bi_picture = 0;
    int type;
    if (ctx->version == 6) {
        if (ctx->finterpflag) ctx->interpfrm = wmvdec_bit(ctx);
        ctx->frmcnt = wmvdec_bits(ctx, 2);
        if (ctx->rangered) ctx->rangeredfrm = wmvdec_bit(ctx);
        if (ctx->max_b_frames == 0) {
            type = wmvdec_bit(ctx) ? 1 : 0;
        } else if (wmvdec_bit(ctx)) {
            type = 1;
        } else {
            type = wmvdec_bit(ctx) ? 0 : 2;
        }
        if (type == 2) {
            int status = read_bfraction(ctx);
            if (status != 0) return status;
        }
    } else {
        type = wmvdec_bits(ctx, ctx->version == 4 ? 2 : 1);
    }
    // ptype_coded keeps the type as sent, 2 for both B and BI pictures. ptype selects the parsing
    // path: B pictures take the P path as 1, BI pictures the intra path as 0.
    ctx->ptype_coded = ctx->ptype = type;
    if (ctx->bi_picture)
        ctx->ptype = 0;
    else if (ctx->b_supported && type == 2)
        ctx->ptype = 1;
    else if (type > 1)
        return WMVDEC_CORE_BITSTREAM;

    // Quantiser.
    if (ctx->version >= 5 && ctx->ptype == 0) {
        wmvdec_bits_read(reader, 7);
        if (reader->error) return WMVDEC_CORE_OVERRUN;
    }
    int value = wmvdec_bits(ctx, 5);
    if (reader->error) return WMVDEC_CORE_OVERRUN;
    if (ctx->version != 6) {
        ctx->pquant = value;
        ctx->quant_table = ctx->quant_nonuniform;
    } else {
        ctx->pqindex = value;
        ctx->halfqp = value <= 8 ? wmvdec_bit(ctx) : 0;
        if (ctx->pquantizer_present) ctx->uniform_quantizer = wmvdec_bit(ctx);
        if (!ctx->explicit_quantizer) {
            // Up to index 8 the quantiser equals the index and is uniform. Index 9 falls back to 6
            // with the non-uniform table, and 31 reaches 31. This overrides a uniform_quantizer
            // bit read just above.
            static const int implicit[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  6,  7,  8,  9,  10, 11, 12,
                                             13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 27, 29, 31};
            ctx->uniform_quantizer = value <= 8;
            ctx->pquant = implicit[value];
        } else {
            ctx->pquant = value;
        }
        bool b_picture = ctx->ptype_coded == 2 && !ctx->bi_picture;
        ctx->overlap_active = ctx->overlap && ctx->pquant >= 9 && !b_picture;
        for (int16_t &v : ctx->dc_pred_default) v = ctx->overlap_active ? 0 : 128;
        ctx->quant_table = ctx->uniform_quantizer ? ctx->quant_uniform : ctx->quant_nonuniform;
    }
    // Index 0 ends here, since it yields pquant 0 on either path.
    if (ctx->pquant < 1 || ctx->pquant > 31) return WMVDEC_CORE_OVERRUN;
    if (ctx->version == 6 && ctx->pqindex <= 8) {
        // High-rate coding sets take the first intra and inter choice.
        ctx->intra_ac_tables[0] = &ctx->ac_sets[6];
        ctx->inter_ac_tables[0] = &ctx->ac_sets[7];
    }

    if (ctx->version == 6) {
        if (ctx->extended_mv) {
            // A unary code with at most three bits: 0, 10, 110 and 111 give 0 to 3.
            int mvrange = 0;
            while (mvrange < 3 && wmvdec_bit(ctx)) ++mvrange;
            wmvdec_set_mv_range(ctx, mvrange);
        }
        // B and BI pictures carry no respic and reuse the value of the preceding picture that sent
        // one.
        if (ctx->multires && ctx->ptype_coded != 2) ctx->respic = wmvdec_bits(ctx, 2);
        if (ctx->multires) wmvdec_multires_select(ctx, ctx->respic);
    }

    if (ctx->ptype == 1) {
        if (ctx->version == 6) {
            int status = parse_p_header_v9(ctx);
            if (status != 0) return status;
        } else {
            parse_p_header_v2(ctx);
        }
        if (ctx->per_mb_rl) ctx->per_mb_rl_picture = wmvdec_bit(ctx);
        if (!ctx->per_mb_rl || ctx->per_mb_rl_picture == 0) {
            int index = wmvdec_bits_decode012(ctx->bits);
            for (int &entry : ctx->ac_table_index) entry = index;
        }
        ctx->transdctab = wmvdec_bit(ctx);
        if (ctx->version != 6) ctx->mv_table_index = wmvdec_bit(ctx);
        // Intra pictures set the control to 1 and P pictures flip it, so the first P picture after
        // an intra one uses 0. B pictures leave it alone, which keeps the alternation between P
        // pictures intact.
        if (ctx->ptype_coded == 1) ctx->rounding_control ^= 1;
    } else {
        if (ctx->version == 4) ctx->slice_code = wmvdec_bits(ctx, 5);
        if (!ctx->slice_rows_set && ctx->version != 6) {
            int slices;
            if (ctx->version == 4) {
                if (ctx->slice_code < 23) return WMVDEC_CORE_BITSTREAM;
                // Code 23 means one slice. With 15 macroblock rows, code 24 gives two slices and
                // 15 / 2 = 7 rows each.
                slices = ctx->slice_code - 22;
            } else {
                if (ctx->slice_code == 0) return WMVDEC_CORE_BITSTREAM;
                slices = ctx->slice_code;
            }
            // More slices than macroblock rows still leaves one row per slice.
            ctx->slice_rows = ctx->mb_height / slices;
            if (ctx->slice_rows < 1) ctx->slice_rows = 1;
            ctx->slice_rows_set = 1;
        }
        if (ctx->version == 4) {
            int frame_rate = wmvdec_bits(ctx, 5);
            int bit_rate = wmvdec_bits(ctx, 11);
            int flipflop = wmvdec_bit(ctx);
            if (reader->error) {
                ctx->frame_rate = 30;
                ctx->bit_rate = 500;
                ctx->flipflop_rounding = 0;
            } else {
                // A frame rate that is already set wins over the one in the stream, whereas the
                // bit rate is replaced each time.
                if (ctx->frame_rate == 0) ctx->frame_rate = frame_rate;
                ctx->bit_rate = bit_rate;
                ctx->flipflop_rounding = flipflop;
            }
        } else if (ctx->x8_allowed) {
            ctx->x8_picture = wmvdec_bit(ctx);
        }
        if (reader->error) return 0;
        if (ctx->version == 4) {
            ctx->per_mb_rl = ctx->bit_rate > 50;
            // 76800 is 320 * 240, and a picture of just that size does not count as small.
            ctx->small_picture_rl = ctx->bit_rate <= 128 && ctx->width * ctx->height < 76800;
        } else {
            ctx->small_picture_rl = 0;
        }
        if (!ctx->x8_picture) {
            ctx->per_mb_rl_picture = ctx->per_mb_rl ? wmvdec_bit(ctx) : 0;
            if (ctx->per_mb_rl_picture == 0) {
                // Intra pictures send two choices, one for entry 0 and one shared by entries 3 to
                // 5, unlike P pictures, where one index fills the whole array.
                ctx->ac_table_index[0] = wmvdec_bits_decode012(ctx->bits);
                int chroma = wmvdec_bits_decode012(ctx->bits);
                ctx->ac_table_index[3] = ctx->ac_table_index[4] = ctx->ac_table_index[5] = chroma;
            }
            ctx->transdctab = wmvdec_bit(ctx);
        }
        wmvdec_reset_mb_quant_state(ctx);
        ctx->rounding_control = 1;
    }
    if (reader->error) return WMVDEC_CORE_OVERRUN;
    return 0;
}
