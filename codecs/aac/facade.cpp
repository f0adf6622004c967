// The FAAD2-style facade over the own AAC decoder.

#include "codecs/aac/facade.h"

#include <cstdlib>
#include <new>

#include "codecs/aac/bsac_core.h"
#include "codecs/aac/bsac_decoder.h"
#include "codecs/aac/glue.h"
#include "codecs/aac/headers.h"

namespace aacdec {
namespace {
// The handle whose init opened the process-wide decoder.
NeAACDecHandle owner = nullptr;

// Indexed directly by the 8-bit error code in the frame info, so the order of the entries matters.
// NeAACDecGetErrorMessage tests against the same count of 28, and entry 27 is the one
// NeAACDecDecode2 reports itself.
const char *const error_messages[28] = {"No error",
                                        "Gain control not yet implemented",
                                        "Pulse coding not allowed in short blocks",
                                        "Invalid huffman codebook",
                                        "Scalefactor out of range",
                                        "Unable to find ADTS syncword",
                                        "Channel coupling not yet implemented",
                                        "Channel configuration not allowed in error resilient frame",
                                        "Bit error in error resilient scalefactor decoding",
                                        "Error decoding huffman scalefactor (bitstream error)",
                                        "Error decoding huffman codeword (bitstream error)",
                                        "Non existent huffman codebook number found",
                                        "Invalid number of channels",
                                        "Maximum number of bitstream elements exceeded",
                                        "Input data buffer too small",
                                        "Array index out of range",
                                        "Maximum number of scalefactor bands exceeded",
                                        "Quantised value out of range",
                                        "LTP lag out of range",
                                        "Invalid SBR parameter decoded",
                                        "SBR called without being initialised",
                                        "Unexpected channel configuration change",
                                        "Error in program_config_element",
                                        "First SBR frame is not the same as first AAC frame",
                                        "Unexpected fill element with SBR data",
                                        "Not all elements were provided with SBR data",
                                        "LTP decoding not available",
                                        "Output data buffer too small"};

// A decoder may be opened by a handle when none is open or it already owns it.
bool may_open(NeAACDecHandle handle) {
    return owner == nullptr || owner == handle;
}

// Closes all three decoder instances whichever of them the init opened, then frees ownership for
// other handles. For a handle that is not the owner it does nothing, so another handle's running
// decoder is left alone.
void release(NeAACDecHandle handle) {
    if (owner == handle) {
        aacplus2_close();
        bsac_close();
        aacglue_close();
        owner = nullptr;
    }
}
}  // namespace

// Only creates the zeroed record with its defaults; no decoder is opened here. Several handles can
// therefore exist side by side, but only one at a time gets through an init.
NeAACDecHandle NeAACDecOpen() {
    auto *handle = static_cast<NeAACDecStruct *>(std::calloc(1, sizeof(NeAACDecStruct)));
    if (!handle) return nullptr;
    handle->config.defObjectType = 1;
    handle->config.defSampleRate = 44100;
    handle->config.outputFormat = 1;
    handle->frame_length = 1024;
    return handle;
}

// Points into the record itself, so it is valid until NeAACDecClose, and changes made through it
// are not checked by NeAACDecSetConfiguration. NeAACDecInit reads the default type and rate from
// here.
NeAACDecConfiguration *NeAACDecGetCurrentConfiguration(NeAACDecHandle handle) {
    return handle ? &handle->config : nullptr;
}

// Each field is stored as soon as it passes its test. A return of 0 can therefore leave the
// earlier fields changed: a decodable type with rate 0 keeps the new type and the old rate.
uint8_t NeAACDecSetConfiguration(NeAACDecHandle handle, const NeAACDecConfiguration *config) {
    if (!handle || !config) return 0;
    if (!aac_can_decode_ot(config->defObjectType)) return 0;
    handle->config.defObjectType = config->defObjectType;
    if (config->defSampleRate == 0) return 0;
    handle->config.defSampleRate = config->defSampleRate;
    if (config->outputFormat < 1 || config->outputFormat > 4) return 0;
    handle->config.outputFormat = config->outputFormat;
    if (config->downMatrix > 1) return 0;
    handle->config.downMatrix = config->downMatrix;
    return 1;
}

// Starts from the configured defaults, lets an ADIF or ADTS header at the start of the buffer
// replace them, then opens the core. Returns the bytes the caller must skip before the first
// frame, or -1. An empty buffer is allowed and leaves the defaults with one channel.
long NeAACDecInit(NeAACDecHandle handle, const uint8_t *buffer, uint32_t size, uint32_t *sample_rate,
                  uint8_t *channels) {
    if (!handle || !sample_rate || !channels) return -1;
    if (!may_open(handle)) return -1;
    // A repeated init drops the handle's previous decoder first. If a later step fails, nothing is
    // open and no handle is the owner, so decoding reports error 255 until an init succeeds.
    release(handle);
    const uint32_t default_rate = handle->config.defSampleRate;
    // The lookup takes an int, hence the clamp. The rate is then read back from the index, so the
    // caller gets the rate belonging to that index and not the configured number.
    handle->sf_index = static_cast<uint8_t>(
        aac_sf_index_of(static_cast<int>(default_rate > 0x7FFFFFFF ? 0x7FFFFFFF : default_rate)));
    handle->object_type = handle->config.defObjectType;
    uint32_t rate = static_cast<uint32_t>(aac_sample_rate_of(handle->sf_index));
    int count = 1;
    long consumed = 0;
    aac_adif_header adif{};
    aac_adts_header adts{};
    handle->adif_header_present = 0;
    handle->adts_header_present = 0;
    if (buffer && size > 0) {
        aac_bits bits;
        aac_bits_init(&bits, buffer, size);
        if (size >= 4 && buffer[0] == 'A' && buffer[1] == 'D' && buffer[2] == 'I' && buffer[3] == 'F') {
            handle->adif_header_present = 1;
            if (aacglue_read_adif_header(&bits, &adif, nullptr) != 0) return -1;
            const aacplus_pce &pce = adif.pce[0];
            handle->sf_index = static_cast<uint8_t>(pce.sf_index);
            // The header's profile field counts from 0 and object types from 1: profile 1 (LC)
            // becomes object type 2.
            handle->object_type = static_cast<uint8_t>(pce.object_type + 1);
            rate = static_cast<uint32_t>(aac_sample_rate_of(pce.sf_index));
            count = aacplus_pce_channels(pce);
            handle->pce = pce;
            handle->pce_set = 1;
            // Rounded up to whole bytes, because the first frame starts on a byte boundary: a
            // count of 205 bits gives 26 bytes.
            consumed = static_cast<long>((bits.counter + 7) / 8);
        } else if (size >= 2 && buffer[0] == 0xFF && (buffer[1] & 0xF0) == 0xF0) {
            // An ADTS header leads each frame, so consumed stays 0 and the caller passes these
            // same bytes, header included, to the first decode call.
            handle->adts_header_present = 1;
            if (aac_parse_adts_header(&bits, &adts) != 0) return -1;
            // The core's tables end at index 11; every frame at 7350 Hz would fail.
            if (adts.sf_index > 11) return -1;
            handle->sf_index = static_cast<uint8_t>(adts.sf_index);
            handle->object_type = static_cast<uint8_t>(adts.profile + 1);
            rate = static_cast<uint32_t>(aac_sample_rate_of(adts.sf_index));
            // Configuration 0 announces a program config element inside the frames; the core
            // delivers at most two channels, so two are reported until it says otherwise.
            count = adts.channel_config > 6 || adts.channel_config == 0 ? 2 : adts.channel_config;
        }
    }
    // This is the count worked out above and not the header's own field: ADTS configuration 0 is
    // stored as 2.
    handle->channel_configuration = static_cast<uint8_t>(count);
    // The rate after spectral band replication, which runs from the first frame at these rates.
    if (aac_rate_may_carry_sbr(rate)) rate *= 2;
    *sample_rate = rate;
    *channels = static_cast<uint8_t>(count);
    // Tested after the outputs are written, so the caller may see a rate and a channel count
    // although the init returns -1.
    if (!aac_can_decode_ot(handle->object_type)) return -1;
    // The core delivers at most two channels; a wider stream keeps its count so the caller can
    // tell, and its frames fail.
    const int deliver = count == 1 ? 1 : 2;
    // At most one of the two headers is passed; with neither, the core is set up from the record
    // alone.
    if (aacglue_init_from_header(*handle, handle->adif_header_present ? &adif : nullptr,
                                 handle->adts_header_present ? &adts : nullptr, deliver) != 0) {
        // The handle is not the owner yet, so release would skip this decoder; it has to be closed
        // here.
        aacglue_close();
        return -1;
    }
    // Ownership is taken only once the decoder is open. The decode calls compare against it, so
    // they never reach a decoder another handle opened.
    owner = handle;
    return consumed;
}

// Sets the decoder up from an AudioSpecificConfig instead of a stream header. Object type 22 opens
// the BSAC decoder together with the core's second instance, any other type opens the core alone.
// Returns 0 or a negative value; no bytes are reported as consumed, since the config is separate
// from the frames.
int8_t NeAACDecInit2(NeAACDecHandle handle, const uint8_t *config, uint32_t size, uint32_t *sample_rate,
                     uint8_t *channels) {
    if (!handle || !config || !sample_rate || !channels || size < 2) return -1;
    if (!may_open(handle)) return -1;
    release(handle);
    handle->adts_header_present = 0;
    handle->adif_header_present = 0;
    aac_asc asc;
    const int parsed = aac_read_asc(config, static_cast<int>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size), &asc);
    // Configuration 1 is reported as two channels. A count of 1 can therefore come only from a
    // program config element, and only then is the core opened for one channel below.
    int count = asc.channel_config == 1 ? 2 : asc.channel_config;
    // Configuration 0 leaves the channel layout to the program config element; without one the
    // count stays 0.
    if (count == 0 && asc.has_pce) {
        count = aacplus_pce_channels(asc.pce);
        handle->pce = asc.pce;
        handle->pce_set = 1;
    }
    // The rate after spectral band replication (BSAC carries none).
    const bool doubled = aac_rate_may_carry_sbr(asc.sample_rate) && asc.object_type != 22;
    *sample_rate = static_cast<uint32_t>(doubled ? 2 * asc.sample_rate : asc.sample_rate);
    *channels = static_cast<uint8_t>(count);
    handle->sf_index = static_cast<uint8_t>(asc.sf_index);
    handle->object_type = static_cast<uint8_t>(asc.object_type);
    handle->section_resilience = static_cast<uint8_t>(asc.section_resilience);
    handle->scalefactor_resilience = static_cast<uint8_t>(asc.scalefactor_resilience);
    handle->spectral_resilience = static_cast<uint8_t>(asc.spectral_resilience);
    // The parse result is looked at only here, so the outputs and the fields above are written
    // even when -1 or another parse error is returned.
    if (parsed != 0) return static_cast<int8_t>(parsed);
    handle->channel_configuration = static_cast<uint8_t>(asc.channel_config);
    if (asc.frame_length_flag) handle->frame_length = 960;
    // The LC core has no 960-line transform (only BSAC's core instance has); such streams would
    // decode as noise.
    if (asc.frame_length_flag && asc.object_type != 22) return -1;
    // Only LC syntax is decoded, from the standard's sampling rates.
    if (asc.sf_index > 11) return -1;
    if (asc.object_type == 22) {
        // ER-BSAC: its own decoder, synthesising through the core's second instance.
        if (bsac_open(asc, count) != 1) return -1;
        // BSAC needs both decoders. If the second does not open, the first is closed by hand,
        // because release acts only for an owner and none is set yet.
        if (aacplus2_open(asc.frame_length_flag ? 960 : 1024) != 1) {
            bsac_close();
            return -1;
        }
        owner = handle;
        return 0;
    }
    if (aacglue_init_from_asc(asc, count == 1 ? 1 : 2) != 0) {
        aacglue_close();
        return -1;
    }
    owner = handle;
    return 0;
}

// Picks the path by which decoder is open: BSAC first, then the core. The null last argument says
// that the caller supplies no sample buffer. Without an info record there is nowhere to report an
// error, so the call just returns null.
void *NeAACDecDecode(NeAACDecHandle handle, NeAACDecFrameInfo *info, const uint8_t *buffer, uint32_t size) {
    if (!info) return nullptr;
    if (handle && handle == owner && bsac_is_open()) return bsac_decode(info, buffer, size, nullptr);
    if (!handle || handle != owner || !aacglue_is_open()) {
        *info = NeAACDecFrameInfo{};
        // Code 255 marks a handle without an open decoder. It lies outside the message table, so
        // NeAACDecGetErrorMessage returns null for it.
        info->error = 255;
        return nullptr;
    }
    return aacglue_decode(info, buffer, size, nullptr);
}

// The same dispatch as NeAACDecDecode, but the caller's buffer pointer is handed on to the
// decoder.
void *NeAACDecDecode2(NeAACDecHandle handle, NeAACDecFrameInfo *info, const uint8_t *buffer, uint32_t size,
                      void **sample_buffer, uint32_t sample_buffer_size) {
    if (!info) return nullptr;
    if (!sample_buffer || sample_buffer_size == 0) {
        *info = NeAACDecFrameInfo{};
        // Tested before the handle, so a missing buffer reports 27 even when no decoder is open.
        info->error = 27;
        return nullptr;
    }
    if (handle && handle == owner && bsac_is_open()) return bsac_decode(info, buffer, size, sample_buffer);
    if (!handle || handle != owner || !aacglue_is_open()) {
        *info = NeAACDecFrameInfo{};
        info->error = 255;
        return nullptr;
    }
    return aacglue_decode(info, buffer, size, sample_buffer);
}

void NeAACDecClose(NeAACDecHandle handle) {
    if (!handle) return;
    // Must come before the free: otherwise owner would keep pointing at freed memory and may_open
    // would refuse every other handle.
    release(handle);
    std::free(handle);
}

// Only notes the seek in the record and touches no decoder. A frame of -1 keeps the current frame
// number.
void NeAACDecPostSeekReset(NeAACDecHandle handle, long frame) {
    if (!handle) return;
    handle->post_seek_reset = 1;
    if (frame != -1) handle->frame = static_cast<uint32_t>(frame);
}

const char *NeAACDecGetErrorMessage(uint8_t code) {
    return code < 28 ? error_messages[code] : nullptr;
}

uint32_t NeAACDecGetCapabilities() {
    // The bits add up to 1 + 4 + 8 + 16 + 32 = 61; no handle or open decoder is needed.
    return cap_lc | cap_ltp | cap_ld | cap_error_resilience | cap_fixed_point;
}

}  // namespace aacdec
