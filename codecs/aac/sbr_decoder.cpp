// The SBR instance, its opening and the frame driver, and the per-channel decoding that runs the
// QMF banks, the HF generator and the envelope adjustment on one channel's core output.

#include "codecs/aac/sbr_decoder.h"

#include <algorithm>
#include <cstring>

#include "codecs/aac/ffr_transcendent.h"

// Applies SBR to planar core PCM, one frame at a time. The frame driver parses up to two stored
// payloads into the instance's frame_data, decodes their envelope and noise values against
// prev_frame, then sends each channel through QMF analysis, HF generation, envelope adjustment and
// synthesis. The header's sync_state steers this: 0 means nothing is set up, 1 means frames are
// only upsampled, and 2 means a header has built the band tables and SBR is applied. Both channels
// share the header, the band tables and the patch settings, so a header change resets the tables
// first, then the channels, then the patches. The instance must be opened before a frame is
// processed, because opening fills the kernel table used by channel decoding.
int aacplus_bind_sbr_instance(aacplus_state *state, sbrdec_instance *instance) {
    instance->decoder = nullptr;
    instance->core = state;
    return 0;
}

// Fills the envelope and scaling entries of the kernel table; sbrdec_open sets the QMF and HF
// generator entries. Channel reset and channel decoding call through this table, so it has to be
// complete before either runs.
void sbrdec_set_envcalc_functions(sbrdec_instance *instance) {
    sbrdec_function_table &f = instance->functions;
    f.calc_band_energies = sbrdec_calc_band_energies;
    f.calc_subband_energies = sbrdec_calc_subband_energies;
    f.reserved = nullptr;
    f.adjust_hf = sbrdec_adjust_hf_slot;
    f.qmf_headroom = sbrdec_qmf_headroom;
    f.qmf_rescale = sbrdec_qmf_rescale;
}

// Builds the decoder inside instance->record, so the result points into the instance and lives
// only as long as it does. The header is initialised first because channel creation takes its slot
// counts and band limits from it. If a channel cannot be created the result is null and the kernel
// table is left unfilled.
sbrdec_decoder *sbrdec_open(int core_sample_rate, int frame_size, int mode32, sbrdec_instance *instance) {
    sbrdec_decoder *decoder = &instance->record;
    sbrdec_init_header(&decoder->header, core_sample_rate, frame_size, &instance->freq_band_data);
    for (int c = 0; c < 2; ++c) {
        if (sbrdec_create_channel(&decoder->channel[c], &decoder->header, mode32, c, instance) != 0)
            return nullptr;
    }
    // The first frame synthesises these entries ahead of its own slots, so they must start as
    // silence.
    for (sbrdec_channel &channel : decoder->channel)
        std::memset(channel.slots, 0, sbrdec_overlap_slots * sizeof(sbrdec_qmf_slot));
    instance->functions.qmf_analysis_slot = sbrdec_qmf_analysis_slot;
    instance->functions.qmf_synthesis_slot = sbrdec_qmf_synthesis_slot;
    instance->functions.lpp_transpose = sbrdec_lpp_transpose;
    instance->functions.lpp_autocorr = sbrdec_lpp_autocorr;
    sbrdec_set_envcalc_functions(instance);
    return decoder;
}

namespace {
// The band tables and both channels after a header change; non-zero when any of them failed.
int reset_tables(sbrdec_decoder *decoder, sbrdec_instance *instance, bool defaults) {
    sbrdec_header_data &header = decoder->header;
    // Failures are collected instead of returned early, so both channels and the patches are still
    // reset after a table error.
    int failed = sbrdec_reset_freq_tables(&header);
    // The override must be in place before the channel resets below, which copy both limits into
    // the QMF banks.
    if (defaults) {
        // An empty SBR range: the channels only upsample.
        header.freq_band_data->low_subband = 32;
        header.freq_band_data->high_subband = 32;
    }
    for (int c = 0; c < 2; ++c)
        failed |= sbrdec_reset_channel(&decoder->channel[c], &header, &instance->prev_frame[c], instance);
    return failed | sbrdec_reset_patches(header, instance);
}
}  // namespace

int sbrdec_install_defaults(sbrdec_decoder *decoder, sbrdec_instance *instance) {
    sbrdec_header_data &header = decoder->header;
    // The initialiser expects the core rate while the header keeps the output rate, hence the
    // halving: 48000 becomes 24000.
    sbrdec_init_header(&header, header.out_sample_rate / 2, header.frame_size, &instance->freq_band_data);
    const int failed = reset_tables(decoder, instance, true);
    header.sync_state = 1;
    return failed;
}

int sbrdec_process_frame(sbrdec_decoder *decoder, sbrdec_instance *instance, int16_t *pcm,
                         const int *channels, int mode32, int mono_output) {
    sbrdec_header_data &header = decoder->header;
    const sbrdec_payload_store &store = instance->store;
    sbrdec_frame_data *data = instance->frame_data;
    bool ok = true, two_payloads = false, pair = false, reset_failed = false;
    // Remembers whether anything was set up before this frame. A frame that starts in state 0 and
    // fails is rolled back to 0 further down, while a failure in a running decoder still goes on
    // to produce output.
    const int entry_state = header.sync_state;
    const int count = static_cast<int>(std::min<uint32_t>(store.count, 2));
    for (int p = 0; p < count; ++p) {
        const sbrdec_payload &payload = store.payload[p];
        header.prev_frame_error = header.frame_error;
        // The stored bytes end in four zero bytes; reads past them come back as ones and fail the
        // payload by its bit count, without touching the core's input.
        aac_bits bits;
        aac_bits_init(&bits, payload.bytes, payload.byte_count + 4);
        // With two payloads each one is read as a single element into its own frame_data entry,
        // whatever its element id. Only a lone payload can be a pair.
        if (count == 2) {
            two_payloads = true;
        } else if (payload.element_id == 0 || payload.element_id == 1) {
            pair = payload.element_id == 1;
        } else {
            aac_get_bits(&bits, 4);
            ok = false;
            header.frame_error = 1;
            continue;
        }
        // Taken before the 4-bit type field, so the size check after parsing counts the whole
        // payload.
        const int64_t start = bits.position;
        aac_get_bits(&bits, 4);
        // Once one payload has failed, the one after it is not parsed.
        if (!ok) {
            header.frame_error = 1;
            continue;
        }
        int header_flag;
        if (payload.extension_type == 14) {
            // The CRC covers what remains after the 4 type bits and the 10 CRC bits. A 20-byte
            // payload gives 160 - 14 = 146 bits; a 1-byte payload gives -6 and is rejected.
            const int crc_bits = 8 * payload.byte_count - 14;
            if (crc_bits < 0) {
                aac_get_bits(&bits, 1);
                ok = false;
                header.frame_error = 1;
                continue;
            }
            // The check leaves the covered bits unread, so the header flag is the next bit taken.
            ok = sbrdec_check_crc(&bits, crc_bits) != 0;
            header_flag = static_cast<int>(aac_get_bits(&bits, 1));
            if (!ok) {
                header.frame_error = 1;
                continue;
            }
        } else {
            header_flag = static_cast<int>(aac_get_bits(&bits, 1));
        }
        // A header that reports a change rebuilds the tables and, if that works, moves to state 2
        // and reads the data. Otherwise state 2 reads data, state 1 leaves the rest of the payload
        // unread, and state 0 installs the defaults.
        enum { step_failure, step_data, step_defaults, step_next } step = step_next;
        if (header_flag && sbrdec_read_header(&header, &bits, payload.element_id) == 1) {
            if (reset_tables(decoder, instance, false) != 0) {
                step = step_failure;
            } else {
                header.sync_state = 2;
                step = step_data;
            }
        } else if (reset_failed) {
            step = step_failure;
        } else {
            step = header.sync_state == 2 ? step_data : header.sync_state == 1 ? step_next : step_defaults;
        }
        // A table failure ends the frame at once if nothing was set up before; otherwise the
        // decoder falls back to plain upsampling through the defaults.
        if (step == step_failure) {
            if (header.sync_state == 0) return 2;
            step = step_defaults;
        }
        if (step == step_data) {
            int read;
            if (two_payloads) {
                read = sbrdec_read_single_element(&header, &data[p], &bits);
            } else if (pair) {
                read = sbrdec_read_pair_element(&header, &data[0], &data[1], &bits);
            } else {
                read = sbrdec_read_single_element(&header, &data[0], &bits);
            }
            ok = read != 0;
            // Only byte padding may remain. Of 160 bits, 155 read leaves 5 and passes, 150 read
            // leaves 10 and fails, and 164 read gives -4 and fails as an overrun.
            const int64_t left = int64_t{8} * payload.byte_count - (bits.position - start);
            if (left < 0 || left > 7 || bits.end_of_data) ok = false;
            if (!ok) header.frame_error = 1;
            reset_failed = false;
        } else if (step == step_defaults) {
            reset_failed = sbrdec_install_defaults(decoder, instance) != 0;
        }
    }
    // Without a payload an active decoder drops to upsampling, and the loop above returns it to
    // state 2 only after a header has rebuilt the tables. With no element id to go by, the pair
    // flag follows the channel count.
    if (count == 0) {
        if (header.sync_state == 2) header.sync_state = 1;
        pair = *channels == 2;
    }

    if (header.sync_state == 0) return 2;
    if (!ok && entry_state == 0) {
        header.sync_state = 0;
        return 2;
    }
    // frame_data outlives the frame, so a coupling value from an earlier pair must not reach a
    // channel that is decoded alone.
    if (!pair) data[0].coupling = 0;
    if (header.sync_state == 2) {
        if (two_payloads) {
            sbrdec_decode_env_noise(&header, &data[0], &instance->prev_frame[0], nullptr,
                                    &instance->prev_frame[1]);
            sbrdec_decode_env_noise(&header, &data[1], &instance->prev_frame[1], nullptr,
                                    &instance->prev_frame[0]);
        } else {
            sbrdec_decode_env_noise(&header, &data[0], &instance->prev_frame[0], pair ? &data[1] : nullptr,
                                    &instance->prev_frame[1]);
        }
    }
    // Tests the error flag once more after envelope decoding, which receives the header through a
    // non-const pointer.
    if (entry_state == 0 && header.frame_error) {
        header.sync_state = 0;
        return 2;
    }
    // More channels than two carry no PCM here.
    if (!pcm || *channels < 1 || *channels > 2) return 0;
    const bool apply = header.sync_state == 2;
    // A pair mixed to mono runs only channel 0 through sbrdec_decode_channel, which normally
    // records the stop position. Channel 1 needs it stored here because sbrdec_reset_channel uses
    // it at the next header change.
    if (mono_output && apply) {
        instance->prev_frame[0].stop_pos = data[0].frame_info.borders[data[0].frame_info.num_envelopes];
        if (pair)
            instance->prev_frame[1].stop_pos = data[1].frame_info.borders[data[1].frame_info.num_envelopes];
    }
    const int frame_size = header.frame_size;
    // The envelopes are merged and the core PCM averaged before decoding, so a single channel
    // decoder yields the mono output.
    if (mono_output && pair) {
        if (apply) sbrdec_merge_pair_to_mono(instance->freq_band_data, &data[0], &data[1]);
        sbrdec_average_pair_pcm(pcm, frame_size);
        sbrdec_decode_channel(&decoder->channel[0], pcm, pcm, &header, &data[0], &instance->prev_frame[0],
                              apply, mode32, instance);
        return 0;
    }
    sbrdec_decode_channel(&decoder->channel[0], pcm, pcm, &header, &data[0], &instance->prev_frame[0], apply,
                          mode32, instance);
    if ((pair && !mono_output) || two_payloads) {
        int16_t *second = pcm + 2 * frame_size;
        sbrdec_decode_channel(&decoder->channel[1], second, second, &header, &data[1],
                              &instance->prev_frame[1], apply, mode32, instance);
    }
    return 0;
}

// Starts at 31 and is lowered only by non-zero samples, so an empty range or an all-zero block
// returns 31. The minimum is the left shift that the largest sample still allows.
int sbrdec_qmf_headroom(const sbrdec_qmf_slot *slots, int first_band, int band_stop, int first_slot,
                        int slot_stop) {
    int headroom = 31;
    for (int t = first_slot; t < slot_stop; ++t) {
        for (int k = first_band; k < band_stop; ++k) {
            if (slots[t].re[k] != 0) headroom = std::min(headroom, ffr_norm32(slots[t].re[k]));
            if (slots[t].im[k] != 0) headroom = std::min(headroom, ffr_norm32(slots[t].im[k]));
        }
    }
    return headroom;
}

// Shifts up for a positive shift and down for a negative one. The exponent is left to the caller:
// a shift by s must be matched by adding s to it.
void sbrdec_qmf_rescale(sbrdec_qmf_slot *slots, int first_band, int band_stop, int first_slot, int slot_stop,
                        int shift) {
    if (shift == 0 || first_band >= band_stop) return;
    for (int t = first_slot; t < slot_stop; ++t) {
        ffr_shl_sat32_array(slots[t].re + first_band, band_stop - first_band, shift);
        ffr_shl_sat32_array(slots[t].im + first_band, band_stop - first_band, shift);
    }
}

int sbrdec_create_channel(sbrdec_channel *channel, sbrdec_header_data *header, int mode32, int index,
                          sbrdec_instance *instance) {
    // The overlap starts out as zeros, and 31 is also what sbrdec_qmf_headroom reports for an
    // all-zero block.
    channel->sf.overlap_low_band = 31;
    channel->sf.high_band = 31;
    channel->sf.overlap_high_band = 31;
    channel->prev = &instance->prev_frame[index];
    if (sbrdec_create_envcalc(&channel->envcalc, header, index) != 0) return -1;
    // For example, 16 time slots with a time step of 2 give 32 columns, which fills the frame part
    // of the slot array.
    const int columns = header->num_time_slots * header->time_step;
    const sbrdec_freq_band_data &bands = *header->freq_band_data;
    sbrdec_create_analysis_bank(&channel->analysis, columns, bands.low_subband, bands.high_subband,
                                mode32 != 0);
    sbrdec_create_synthesis_bank(&channel->synthesis, columns, bands.low_subband, bands.high_subband,
                                 mode32 != 0);
    channel->sf.synthesis_states = -6;
    sbrdec_init_prev_frame_data(channel->prev, header->num_time_slots);
    if (sbrdec_lpp_create(&channel->lpp, &instance->patch_settings, *header, columns, index) != 0) return -1;
    return 0;
}

// Adapts the six carried-over slots to a new border between low and high band. The strip between
// the old and new border changes sides, and since the two sides have separate exponents, it must
// be brought to the exponent of the side it joins. The old border has to be read before the banks
// are overwritten.
int sbrdec_reset_channel(sbrdec_channel *channel, sbrdec_header_data *header, sbrdec_prev_frame_data *prev,
                         sbrdec_instance *instance) {
    const sbrdec_freq_band_data &bands = *header->freq_band_data;
    sbrdec_qmf_slot *overlap = channel->slots;
    const int old_lsb = channel->synthesis.lsb;
    const int new_lsb = bands.low_subband;
    sbrdec_reset_envcalc(&channel->envcalc);
    channel->analysis.lsb = new_lsb;
    channel->analysis.usb = bands.high_subband;
    channel->synthesis.lsb = new_lsb;
    channel->synthesis.usb = bands.high_subband;
    // Overlap slots whose high band the previous frame already generated; a stop position below
    // the frame's slots would address slots before the overlap.
    const int d =
        std::clamp((prev->stop_pos - header->num_time_slots) * header->time_step, 0, sbrdec_overlap_slots);
    // The strip now counts as low band, but from slot d on the previous frame generated nothing
    // there, so it is zeroed. A stop position of 18 with 16 time slots and a step of 2 gives d =
    // 4, so slots 4 and 5 are cleared.
    if (d <= 5 && old_lsb < new_lsb) {
        for (int t = d; t < sbrdec_overlap_slots; ++t) {
            std::fill(overlap[t].re + old_lsb, overlap[t].re + new_lsb, 0);
            std::fill(overlap[t].im + old_lsb, overlap[t].im + new_lsb, 0);
        }
    }
    // The saved filter history of bands that changed sides no longer fits them. It holds 32 bands,
    // which bounds k.
    const int b0 = std::min(old_lsb, new_lsb), b1 = std::max(old_lsb, new_lsb);
    for (int k = b0; k < b1 && k < 32; ++k) {
        for (int j = 0; j < 2; ++j) {
            channel->lpp.state_re[j][k] = 0;
            channel->lpp.state_im[j][k] = 0;
        }
    }
    const sbrdec_function_table &fn = instance->functions;
    // Normalises the strip so that little precision is lost when it is matched below. If the strip
    // or the slot range is empty, t is 31 and the rescaling of the strip does nothing.
    const int t = fn.qmf_headroom(overlap, b0, b1, 0, d);
    fn.qmf_rescale(overlap, b0, b1, 0, d, t);
    sbrdec_scale_factors &sf = channel->sf;
    if (new_lsb > old_lsb) {
        // The strip leaves the high band with exponent overlap_high_band + t. With low 10, high 4
        // and t = 3, r is 3, so the low band is shifted down by 3 and its exponent becomes 7. With
        // low 5, r is -2 and the strip is shifted down by 2 instead.
        const int r = sf.overlap_low_band - (sf.overlap_high_band + t);
        if (r > 0) {
            fn.qmf_rescale(overlap, 0, old_lsb, 0, d, -r);
            sf.overlap_low_band = sf.overlap_high_band + t;
        } else {
            fn.qmf_rescale(overlap, b0, b1, 0, d, r);
        }
    } else {
        // The mirrored case: the strip leaves the low band and joins the high band, whose upper
        // end is the new usb set above.
        const int r = sf.overlap_high_band - (sf.overlap_low_band + t);
        if (r > 0) {
            fn.qmf_rescale(overlap, old_lsb, channel->synthesis.usb, 0, d, -r);
            sf.overlap_high_band = sf.overlap_low_band + t;
        } else {
            fn.qmf_rescale(overlap, b0, b1, 0, d, r);
        }
    }
    return 0;
}

int sbrdec_reset_patches(const sbrdec_header_data &header, sbrdec_instance *instance) {
    const sbrdec_freq_band_data &bands = *header.freq_band_data;
    sbrdec_patch_settings &settings = instance->patch_settings;
    const int patches = sbrdec_lpp_reset(&settings, bands.low_subband, bands.master_table, bands.num_master,
                                         bands.freq_band_table_noise, bands.num_noise_bands,
                                         bands.high_subband, header.out_sample_rate);
    // The limiter bands are derived from the patches just built, so they are attempted only when
    // that succeeded; otherwise -1 stands and the reset reports failure.
    int limiter = -1;
    if (patches == 0) {
        limiter = sbrdec_reset_limiter_bands(instance->freq_band_data.limiter_band_table,
                                             &instance->freq_band_data.num_limiter_bands,
                                             bands.freq_band_table_lo, bands.num_sfb[0], settings.patch,
                                             settings.num_patches, header.limiter_bands);
    }
    return patches | limiter;
}

// Input and output may be the same buffer: analysis takes in the whole frame before synthesis
// writes any of it.
void sbrdec_decode_channel(sbrdec_channel *channel, const int16_t *pcm_in, int16_t *pcm_out,
                           sbrdec_header_data *header, sbrdec_frame_data *frame, sbrdec_prev_frame_data *prev,
                           int apply, int mode32, sbrdec_instance *instance) {
    const sbrdec_function_table &fn = instance->functions;
    sbrdec_scale_factors &sf = channel->sf;
    sbrdec_qmf_slot *slots = channel->slots;
    sbrdec_qmf_slot *fresh = slots + sbrdec_overlap_slots;
    const int columns = channel->analysis.slots;
    const int lsb = channel->analysis.lsb;
    sbrdec_qmf_analysis(pcm_in, fresh, &channel->analysis);
    sf.low_band = -7;
    // Scales the low band up to use its free bits and raises the exponent to match: a headroom of
    // 5 turns -7 into -2.
    const int h = fn.qmf_headroom(fresh, 0, lsb, 0, columns);
    if (h + sf.low_band < 32) {
        fn.qmf_rescale(fresh, 0, lsb, 0, columns, h);
        sf.low_band += h;
    }
    // The slot array is reused from frame to frame, so the upper 32 bands can still hold the
    // previous frame's high band.
    for (int t = 0; t < columns; ++t) {
        std::fill(fresh[t].re + 32, fresh[t].re + 64, 0);
        std::fill(fresh[t].im + 32, fresh[t].im + 64, 0);
    }
    if (apply) {
        const sbrdec_frame_info &info = frame->frame_info;
        const sbrdec_freq_band_data &bands = *header->freq_band_data;
        // Reads the previous inverse filtering modes, so they may be replaced only after this
        // call. The last border is passed relative to the frame end: 18 with 16 time slots becomes
        // 2.
        fn.lpp_transpose(&channel->lpp, &sf, slots, header->time_step, info.borders[0],
                         static_cast<uint8_t>(info.borders[info.num_envelopes] - header->num_time_slots),
                         bands.num_invf_bands, frame->invf_mode, prev->prev_invf_mode);
        sbrdec_calc_envelope(&sf, &channel->envcalc, *header, *frame, slots, fn);
        std::copy(frame->invf_mode, frame->invf_mode + std::min<int>(bands.num_invf_bands, 5),
                  prev->prev_invf_mode);
        prev->prev_coupling = frame->coupling;
        prev->stop_pos = info.borders[info.num_envelopes];
        prev->prev_amp_res = static_cast<uint8_t>(frame->amp_res);
    } else {
        sf.high_band = sf.low_band;
    }
    // Saves the two slots that will lie just before entry 0 once the buffer has moved. With 32
    // columns these are entries 30 and 31, since entry 32 becomes the next entry 0.
    for (int j = 0; j < 2; ++j) {
        const sbrdec_qmf_slot &source = slots[columns - 2 + j];
        for (int k = 0; k < lsb && k < 32; ++k) {
            channel->lpp.state_re[j][k] = source.re[k];
            channel->lpp.state_im[j][k] = source.im[k];
        }
    }
    // Each part is shifted by y minus its own exponent, which puts all of them on the common
    // exponent y. With y = -6 and a low band at -2 the shift is -4, that is, down by 4.
    const int y = sf.synthesis_states;
    sbrdec_qmf_synthesis(slots, sbrdec_overlap_slots, y - sf.overlap_low_band, y - sf.low_band,
                         y - sf.high_band, 1 - y - (mode32 ? 1 : 0), pcm_out, &channel->synthesis);
    // Must follow synthesis, which still needs the old overlap. The last six slots become the next
    // frame's entries 0 to 5, and their low band keeps this frame's exponent.
    std::memmove(slots, slots + columns, sbrdec_overlap_slots * sizeof(sbrdec_qmf_slot));
    sf.overlap_low_band = sf.low_band;
}

// Halves each sample before adding, so the sum always fits 16 bits: two samples of 32767 give
// 16383 + 16383 = 32766. The dropped low bits make 3 and 3 average to 2. The result replaces
// channel 0, and channel 1 is left as it was.
void sbrdec_average_pair_pcm(int16_t *pcm, int frame_size) {
    for (int i = 0; i < 1024; ++i)
        pcm[i] = static_cast<int16_t>((pcm[i] >> 1) + (pcm[2 * frame_size + i] >> 1));
}
