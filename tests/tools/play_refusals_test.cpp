// Files the player refuses say why in one line, through the tool and through the application
// started with the file: movie fragments, media data a server without byte ranges cannot reach
// again, bytes that end before the file does (on disk or over HTTP), a sound track whose rate no
// output takes, a damaged sound header, tracks no decoder of the model takes, and tracks that
// hold no frames.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <iterator>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/loopback_server.h"
#include "tests/support/media.h"
#include "tests/support/packed_sound_files.h"
#include "tests/support/temp_root.h"
#include "tests/support/tool_run.h"

namespace {
class PlayRefusals : public TempRootTest {
  protected:
    // A copy of a test file, "PREFIX-NAME", whose bytes `at` from the one place of `field` are
    // `bytes` instead.
    std::string changed(const char *prefix, const char *name, const std::string &field, long at,
                        const std::string &bytes) {
        std::string made = read_file(test_media_path(name));
        size_t found = made.find(field);
        EXPECT_NE(found, std::string::npos) << name;
        EXPECT_EQ(made.find(field, found + 1), std::string::npos) << name;
        if (found != std::string::npos)
            made.replace(static_cast<size_t>(static_cast<long>(found) + at), bytes.size(), bytes);
        std::string path = root + "/" + prefix + "-" + name;
        write_file(path, made);
        return path;
    }
    // A copy of a test file whose sound rate field reads 1 Hz.
    std::string one_hertz(const char *name, const std::string &field, size_t at, const std::string &rate) {
        return changed("rate", name, field, static_cast<long>(at), rate);
    }
    // A copy of an FLV file whose AAC sequence header is empty.
    std::string without_aac_header(const char *name) {
        const std::string made = read_file(test_media_path(name));
        auto byte = [&](size_t at) { return static_cast<uint8_t>(made[at]); };
        std::string out = made.substr(0, 13);  // the file's header and the first tag size
        bool emptied = false;
        for (size_t at = 13; at + 11 <= made.size();) {
            const size_t size = static_cast<size_t>(byte(at + 1)) << 16 | byte(at + 2) << 8 | byte(at + 3);
            std::string tag = made.substr(at, 11 + size);
            // Sound (tag type 8) in AAC (format 10), packet type 0: the sequence header.
            if (!emptied && tag.size() >= 13 && byte(at) == 8 && byte(at + 11) >> 4 == 10 &&
                byte(at + 12) == 0) {
                tag.resize(13);
                tag.replace(1, 3, std::string("\x00\x00\x02", 3));
                emptied = true;
            }
            const uint32_t tag_size = static_cast<uint32_t>(tag.size());
            out += tag;
            for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(tag_size >> shift & 0xFF);
            at += 11 + size + 4;
        }
        EXPECT_TRUE(emptied) << name;
        std::string path = root + "/noheader-" + name;
        write_file(path, out);
        return path;
    }

    // A file of `bytes` in the temporary folder.
    std::string written(const char *name, const std::string &bytes) {
        const std::string path = root + "/" + name;
        write_file(path, bytes);
        return path;
    }

    // A copy of a test file that ends after a third of its bytes.
    std::string cut_copy(const char *name) {
        const std::string whole = read_file(test_media_path(name));
        const std::string path = root + "/cut-" + name;
        write_file(path, whole.substr(0, whole.size() / 3));
        return path;
    }

    // How many lines of the output hold `why`.
    static int count_lines(const std::vector<std::string> &lines, const std::string &why) {
        int count = 0;
        for (const std::string &line : lines)
            if (line.find(why) != std::string::npos) count++;
        return count;
    }

    // The refusal table's rows from `part` on, every `parts`-th: the whole table plays for
    // minutes under the sanitizers, so tests of their own share it, each well within its limit.
    void each_refusal_says_why(size_t part, size_t parts);
};

void PlayRefusals::each_refusal_says_why(size_t part, size_t parts) {
    const std::string moov_at_end = read_file(test_media_path("moov_at_end.mp4"));
    LoopbackServer server(
        [&](int fd, const std::string &request, int) { serve_http_file(fd, request, moov_at_end, false); });
    // A file whose bytes end before it does, on disk and from a server whose reply stops short of
    // the length it announced: what came plays, and the run fails with one line.
    const std::string mkv = read_file(test_media_path("refusal.mkv"));
    LoopbackServer short_server(
        [&](int fd, const std::string &request, int) { serve_hostile_http(short_server, fd, request, mkv); },
        true, LoopbackServer::side_by_side);
    // A radio's Ogg mount: one reply, read once.
    const std::string opus = read_file(test_media_path("sound_opus.ogg"));
    LoopbackServer radio(
        [&](int fd, const std::string &request, int) { serve_http_file(fd, request, opus, false); });
    // Files no demuxer reads that are named all the same: a live stream's playlist or manifest
    // given in place of a file, an MPEG-TS segment, and the page a captive portal serves for
    // every address.
    const std::string hls =
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\nseg0.ts\n#EXT-X-ENDLIST\n";
    const std::string dash =
        "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- made by hand -->\n"
        "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\"></MPD>\n";
    const std::string page =
        "\n  <!doctype HTML>\n<html><head><title>Sign in</title></head><body>Wi-Fi</body></html>\n";
    LoopbackServer unread([&](int fd, const std::string &request, int) {
        serve_http_file(fd, request, request_line(request).find(".m3u8") != std::string::npos ? hls : page,
                        false);
    });
    const std::string le1("\x01\x00\x00\x00", 4);
    const std::string no_sound = ": no decoder on this device model takes the sound (";
    const std::string undecodable = ": the sound's packets do not decode at its block size (1 bytes)";
    const std::string wma_mono_44k("\x61\x01\x01\x00\x44\xAC\x00\x00", 8);
    const std::string dolby_digital_plus("\xAF\x87\xFB\xA7\x02\x2D\xFB\x42\xA4\xD4\x05\xCD\x93\x84\x3B\xDD",
                                         16);
    struct Case {
        std::string source, why;
        bool plays;     // something of the file plays all the same
        bool pictures;  // the tool shows pictures of it
        // The application (device model 7) says the same and ends the same, but for MP4 and MOV
        // files, which the movie player plays: `app_why` then, and nothing said when it is empty.
        enum { same, movie, not_run } app = same;
        std::string app_why = "";
        bool app_plays = true;
        int model = 0;            // the tool's device model; 0 its default
        int64_t most_sound = -1;  // the bytes of sound the tool may be given at most; -1 any
    };
    // A track no decoder takes is named as a person knows its coding, alike in every container:
    // the sound beside pictures that play, the pictures beside sound that plays, or the sound
    // alone (WAV), which fails the run.
    enum Left { sound, pictures, sound_alone };
    const std::string no_pictures = ": no decoder on this device model takes the pictures (";
    auto named = [&](Left left, const char *name, const std::string &coding, int model = 0) {
        const char *instead = left == sound      ? "; playing the pictures only"
                              : left == pictures ? "; playing the sound only"
                                                 : "";
        const std::string line = name + (left == pictures ? no_pictures : no_sound) + coding + ")" + instead;
        return Case{
            test_media_path(name), line, left != sound_alone, left == sound, Case::not_run, "", true, model};
    };
    const Case cases[] = {
        {test_media_path("frag.m4v"), "frag.m4v: movie fragments are not read", false, false},
        {test_media_path("frag_first_in_moov.m4v"), "frag_first_in_moov.m4v: movie fragments are not read",
         false, false},
        {server.url("/movie.mp4"), "movie.mp4: the stream cannot go to the media data at byte", false, false},
        {cut_copy("refusal.mkv"), "cut-refusal.mkv: the data cannot be read from byte ", false, true},
        {cut_copy("refusal.avi"), "cut-refusal.avi: the data cannot be read from byte ", false, true},
        {cut_copy("refusal.wmv"), "cut-refusal.wmv: the data cannot be read from byte ", false, true},
        {cut_copy("e2e_demo.flv"), "cut-e2e_demo.flv: the data cannot be read from byte ", false, true},
        // An MP3 file whose header gives its length (an Info header at a constant rate, a Xing
        // header at a variable one) says so too; one without such a header has nothing that tells
        // it was cut and plays as whole.
        {cut_copy("mp3_cbr_info.mp3"), "cut-mp3_cbr_info.mp3: the data cannot be read from byte ", false,
         false},
        {cut_copy("seek_chirp_vbr.mp3"), "cut-seek_chirp_vbr.mp3: the data cannot be read from byte ", false,
         false},
        {cut_copy("mp3_vbr_no_header.mp3"), "", true, false},
        // The application hands MP4 to the movie player, which plays what there is and fails.
        {cut_copy("refusal.mp4"), "cut-refusal.mp4: the data cannot be read from byte ", false, true,
         Case::movie, "cut-refusal.mp4 (the data cannot be read from byte ", false},
        {short_server.url("/third/refusal.mkv"),
         "refusal.mkv: the body ended at byte " + std::to_string(mkv.size() / 3) + " of " +
             std::to_string(mkv.size()),
         false, true},
        {one_hertz("pcm_s16le.wav", std::string("\x01\x00\x02\x00\x44\xAC\x00\x00", 8), 4, le1),
         "rate-pcm_s16le.wav: 1 Hz sound: the output takes at least 1000 Hz", false, false},
        {one_hertz("avi_mpeg4_pcm.avi",
                   std::string("strf\x10\x00\x00\x00\x01\x00\x01\x00\x44\xAC\x00\x00", 16), 12, le1),
         "rate-avi_mpeg4_pcm.avi: 1 Hz sound: the output takes at least 1000 Hz; playing the pictures only",
         true, true},
        // Sound no decoder takes beside pictures that play.
        {test_media_path("nodec_ima.avi"),
         "nodec_ima.avi" + no_sound + "IMA ADPCM); playing the pictures only", true, true},
        {test_media_path("nodec_ima4.mov"),
         "nodec_ima4.mov" + no_sound + "IMA ADPCM); playing the pictures only", true, true, Case::movie},
        {test_media_path("nodec_ac3.mkv"), "nodec_ac3.mkv" + no_sound + "AC-3); playing the pictures only",
         true, true},
        {test_media_path("nodec_ac3.mp4"), "nodec_ac3.mp4" + no_sound + "AC-3); playing the pictures only",
         true, true, Case::movie},
        // DTS in MP4 is named as in Matroska, not taken for AAC without its header.
        {test_media_path("nodec_dts.mp4"), "nodec_dts.mp4" + no_sound + "DTS); playing the pictures only",
         true, true, Case::movie},
        {test_media_path("nodec_vorbis.mkv"),
         "nodec_vorbis.mkv" + no_sound + "Vorbis); playing the pictures only", true, true},
        // WMA that the decoder kit does not decode: a WMA Pro tag in Matroska, WMA Lossless in
        // ASF, named as such.
        {changed("tag", "mkv_wma2_stereo.mkv", std::string("\x61\x01\x02\x00\x44\xAC\x00\x00", 8), 0,
                 "\x62\x01"),
         "tag-mkv_wma2_stereo.mkv" + no_sound + "WMA Pro)", false, false},
        {changed("lossless", "asf_wmv1_wmav2.wmv", std::string("\x61\x01\x02\x00\x22\x56\x00\x00", 8), 0,
                 "\x63\x01"),
         "lossless-asf_wmv1_wmav2.wmv" + no_sound + "WMA Lossless); playing the pictures only", true, true},
        // WMA whose header gives more channels than WMA 1 and 2 carry, which the decoder kit
        // refuses: the count is named, in ASF and in AVI.
        {changed("channels", "asf_wmv1_wmav2.wmv", std::string("\x61\x01\x02\x00\x22\x56\x00\x00", 8), 2,
                 "\x06"),
         "channels-asf_wmv1_wmav2.wmv: 6 audio channels: the WMA decoder takes at most 2; playing the "
         "pictures only",
         true, true},
        {changed("channels", "mpeg4_wmav2.avi", wma_mono_44k, 2, "\x06"),
         "channels-mpeg4_wmav2.avi: 6 audio channels: the WMA decoder takes at most 2; playing the pictures "
         "only",
         true, true},
        // WMA in Matroska whose block size says 4 bytes beside packets of 743, as VLC's converter
        // writes it: damage, said, rather than minutes of noise.
        {changed("align", "mkv_wmv2_wma2.mkv", std::string("\x61\x01\x02\x00\x44\xAC\x00\x00", 8), 12,
                 std::string("\x04\x00", 2)),
         "align-mkv_wmv2_wma2.mkv: the sound's block size (4 bytes) disagrees with its packets (743 bytes); "
         "playing the pictures only",
         true, true},
        // WMA whose header says a block size of 1 byte: the kit makes a frame of noise or silence
        // of every byte, and ffmpeg decodes nothing either. Said, and no more than 2 s of it past
        // the 3 s of packets (44.1 kHz mono), also in AVI, whose packets' times come from that
        // block size.
        {changed("block", "mpeg4_wmav2.avi", wma_mono_44k, 12, std::string("\x01\x00", 2)),
         "block-mpeg4_wmav2.avi" + undecodable + "; playing the pictures only", true, true, Case::same, "",
         true, 0, 5 * 88200},
        {changed("block", "mpeg4_wmav2.asf", wma_mono_44k, 12, std::string("\x01\x00", 2)),
         "block-mpeg4_wmav2.asf" + undecodable + "; playing the pictures only", true, true, Case::same, "",
         true, 0, 5 * 88200},
        {changed("block", "mpeg4_wmav2.mkv", wma_mono_44k, 12, std::string("\x01\x00", 2)),
         "block-mpeg4_wmav2.mkv" + undecodable + "; playing the pictures only", true, true, Case::same, "",
         true, 0, 5 * 88200},
        // With nothing else to play, the run fails.
        {changed("block", "asf_wma2_mono.wma", std::string("\x61\x01\x01\x00\x22\x56\x00\x00", 8), 12,
                 std::string("\x01\x00", 2)),
         "block-asf_wma2_mono.wma" + undecodable, false, false, Case::same, "", true, 0, 4 * 44100},
        // MPEG-4 lossless audio (ALS, object type 36 behind the escape 31) in MP4 is no AAC.
        {changed("als", "e2e_h264_aac.mp4", std::string("\x05\x80\x80\x80\x05\x12\x10\x56", 8), 5,
                 "\xF8\x88\x40"),
         "als-e2e_h264_aac.mp4" + no_sound + "MPEG-4 ALS); playing the pictures only", true, true,
         Case::not_run, "", true, 3},
        // Nor is USAC (object type 42).
        {changed("usac", "e2e_h264_aac.mp4", std::string("\x05\x80\x80\x80\x05\x12\x10\x56", 8), 5,
                 "\xF9\x48\x40"),
         "usac-e2e_h264_aac.mp4" + no_sound + "USAC); playing the pictures only", true, true, Case::not_run,
         "", true, 3},
        // A WavPack file is no WAV file for the copy of a RIFF header in it.
        // Formats that hold a wave format or a copy of their source's RIFF header near their start
        // are not WAV.
        {written("packed.wv", wavpack_like_file()), "packed.wv: no demuxer takes it", false, false},
        // An AVI of sound alone is no film: the line names what is refused.
        {test_media_path("avi_sound_only.avi"), "avi_sound_only.avi: an AVI without pictures is not played",
         false, false},
        {written("packed.ape", monkeys_audio_like_file()), "packed.ape: no demuxer takes it", false, false},
        {written("packed.dsf", dsf_like_file()), "packed.dsf: no demuxer takes it", false, false},
        {written("packed.w64", wave64_like_file()), "packed.w64: no demuxer takes it", false, false},
        // No demuxer reads Ogg; the line names it and its coding.
        {test_media_path("sound_vorbis.ogg"), "sound_vorbis.ogg: no demuxer takes it (Ogg Vorbis)", false,
         false},
        {test_media_path("sound_opus.ogg"), "sound_opus.ogg: no demuxer takes it (Ogg Opus)", false, false},
        {radio.url("/radio"), "/radio: no demuxer takes it (Ogg Opus)", false, false},
        {written("live.m3u8", hls), "live.m3u8: no demuxer takes it (HLS playlist)", false, false},
        {unread.url("/live/index.m3u8"), "index.m3u8: no demuxer takes it (HLS playlist)", false, false},
        {written("live.mpd", dash), "live.mpd: no demuxer takes it (DASH manifest)", false, false},
        {test_media_path("aac_tone_in.ts"), "aac_tone_in.ts: no demuxer takes it (MPEG-TS)", false, false},
        {written("portal.html", page), "portal.html: no demuxer takes it (a web page)", false, false},
        {unread.url("/song.mp3"), "song.mp3: no demuxer takes it (a web page)", false, false},

        {test_media_path("nodec_opus.mkv"), "nodec_opus.mkv" + no_sound + "Opus); playing the pictures only",
         true, true},
        named(sound, "nodec_opus.mp4", "Opus"),
        named(sound, "nodec_dts.mov", "DTS"),
        named(sound, "nodec_dts.mkv", "DTS"),
        named(sound, "nodec_dts.avi", "DTS"),
        named(sound_alone, "nodec_dts.wav", "DTS"),
        named(sound, "nodec_eac3.mp4", "E-AC-3"),
        named(sound, "nodec_eac3.mkv", "E-AC-3"),
        // Behind an extensible wave format whose sub-format GUID alone names it.
        named(sound, "nodec_eac3.avi", "E-AC-3"),
        named(sound_alone, "nodec_eac3.wav", "E-AC-3"),
        // A sub-format GUID that names no coding known here is no PCM either.
        {changed("guid", "nodec_eac3.wav", dolby_digital_plus, 0, std::string(4, '\x55')),
         "guid-nodec_eac3.wav" + no_sound + "format 0xfffe)", false, false},
        named(sound, "nodec_ac3.avi", "AC-3"),
        named(sound_alone, "nodec_ac3.wav", "AC-3"),
        named(sound_alone, "nodec_alaw.wav", "A-law"),
        named(sound, "nodec_alaw.avi", "A-law"),
        named(sound, "nodec_alaw.mkv", "A-law"),
        named(sound, "nodec_alaw.mov", "A-law"),
        named(sound, "nodec_alaw.flv", "A-law"),
        named(sound_alone, "nodec_mulaw.wav", "µ-law"),
        named(sound, "nodec_mulaw.avi", "µ-law"),
        named(sound, "nodec_mulaw.mov", "µ-law"),
        named(sound_alone, "nodec_gsm.wav", "GSM"),
        named(sound, "nodec_gsm.avi", "GSM"),
        named(sound, "nodec_gsm.mkv", "GSM"),
        named(sound, "nodec_gsm.mov", "GSM"),
        named(pictures, "nodec_h263.3gp", "H.263"),
        named(pictures, "nodec_h263.mov", "H.263"),
        named(pictures, "nodec_h263.mkv", "H.263"),
        named(pictures, "nodec_h263.avi", "H.263"),
        // JPEG pictures behind "mp4v" are no MPEG-4 video, for the own decoder and the library's.
        named(pictures, "nodec_mjpeg.mp4", "Motion JPEG"),
        named(pictures, "nodec_mjpeg.mp4", "Motion JPEG", 3),
        named(pictures, "nodec_mjpeg.mov", "Motion JPEG"),
        named(pictures, "nodec_mjpeg.mkv", "Motion JPEG"),
        named(pictures, "nodec_mjpeg.avi", "Motion JPEG"),
        // A Matroska codec ID no table knows is named as the file gives it.
        {test_media_path("nodec_vp8_tta.mkv"),
         "nodec_vp8_tta.mkv: no decoder on this device model takes the pictures (VP8); no decoder on this "
         "device model takes the sound (A_TTA1)",
         false, false},
        // Damaged files: what is wrong with the file is said, not that the device model takes
        // no decoder. ffmpeg decodes an FLV's AAC without its sequence header; the kit refuses
        // a WMA track whose Stream Properties Object says 141 bytes where it has 114.
        {without_aac_header("flv1_aac.flv"),
         "noheader-flv1_aac.flv: the sound's AAC header is missing; playing the pictures only", true, true},
        {changed("props", "asf_wmv1_wmav2.wmv", std::string("\x61\x01\x02\x00\x22\x56\x00\x00", 8), -62,
                 "\x8D"),
         "props-asf_wmv1_wmav2.wmv: the sound's header cannot be read; playing the pictures only", true,
         true},
        // Neither track: refused, with both reasons. WebM is Matroska under its own document type.
        {test_media_path("nodec_vp8_vorbis.webm"),
         "nodec_vp8_vorbis.webm: no decoder on this device model takes the pictures (VP8); no decoder on "
         "this device model takes the sound (Vorbis)",
         false, false},
        {test_media_path("nodec_theora_ac3.mkv"),
         "nodec_theora_ac3.mkv: no decoder on this device model takes the pictures (Theora); no decoder on "
         "this "
         "device model takes the sound (AC-3)",
         false, false},
        // ffmpeg's default from an RGB source: H.264 4:4:4, which the own H.264 decoder of the
        // default models does not decode and the codec library's (model 3) does.
        {test_media_path("h264_444_vorbis.mkv"),
         "h264_444_vorbis.mkv: no H.264 picture decodes on this device model; no decoder on this device "
         "model "
         "takes the sound (Vorbis)",
         false, false},
        {test_media_path("h264_444_vorbis.mkv"),
         "h264_444_vorbis.mkv" + no_sound + "Vorbis); playing the pictures only", true, true, Case::not_run,
         "", true, 3},
        {test_media_path("h264_444_aac.mp4"),
         "h264_444_aac.mp4: no H.264 picture decodes on this device model; playing the sound only", true,
         false, Case::movie},
        {test_media_path("h264_444_aac.mp4"), "", true, true, Case::not_run, "", true, 3},
        {test_media_path("h264_10bit_aac.mkv"), "", true, true, Case::not_run, "", true, 3},
    };
    for (size_t row = part; row < std::size(cases); row += parts) {
        const Case &c = cases[row];
        SCOPED_TRACE(c.source + " model " + std::to_string(c.model));
        const std::string model = c.model ? " --model " + std::to_string(c.model) : "";
        ToolRun tool = run_tool("env -u http_proxy -u HTTP_PROXY TOVIMAR_ROOT=" + root,
                                "play" + model + " --vo null --ao null " + c.source, true);
        EXPECT_EQ(tool.status == 0, c.plays);
        if (c.why.empty()) {
            EXPECT_EQ(count_lines(tool.lines, "play: "), 0);
        } else {
            EXPECT_EQ(count_lines(tool.lines, c.why), 1);
        }
        // The decoder kit's own line, which names no reason, is not said over and over.
        EXPECT_LE(count_lines(tool.lines, "Init of WMA decoder is failed"), 1);
        const std::vector<std::string> pictures = tool.starting_with("pictures ");
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_EQ(pictures[0] != "0", c.pictures) << pictures[0];
        if (c.most_sound >= 0) {
            const std::vector<std::string> sound = tool.starting_with("audio bytes ");
            ASSERT_EQ(sound.size(), 1u);
            EXPECT_LE(std::stoll(sound[0]), c.most_sound);
        }

        if (c.app == Case::not_run) continue;
        const std::string app_why = c.app == Case::same ? c.why : c.app_why;
        const bool app_plays = c.app == Case::same ? c.plays : c.app_plays;
        CommandOutput app = run_shell_command("env -u http_proxy -u HTTP_PROXY TOVIMAR_ROOT=" + root + " " +
                                              TOVIMAR_PLAYER_PATH + " --headless " + c.source + " 2>&1");
        EXPECT_EQ(app.status == 0, app_plays) << app.out;
        if (app_why.empty())
            EXPECT_EQ(count_lines(output_lines(app.out), "could not be loaded"), 0) << app.out;
        else
            EXPECT_EQ(count_lines(output_lines(app.out), app_why), 1) << app.out;
    }
}

TEST_F(PlayRefusals, EachRefusalSaysWhyInOneLineFromTheToolAndFromTheApplicationRows1) {
    each_refusal_says_why(0, 3);
}
TEST_F(PlayRefusals, EachRefusalSaysWhyInOneLineFromTheToolAndFromTheApplicationRows2) {
    each_refusal_says_why(1, 3);
}
TEST_F(PlayRefusals, EachRefusalSaysWhyInOneLineFromTheToolAndFromTheApplicationRows3) {
    each_refusal_says_why(2, 3);
}

// Where each MPEG audio frame of an MP3 file starts, behind its ID3v2 tag, and where the last
// one ends: the frames' own headers give their lengths (MPEG-1 and 2 layer III).
std::vector<size_t> mp3_frame_starts(const std::string &file) {
    auto byte = [&](size_t at) { return static_cast<uint8_t>(file[at]); };
    size_t at = 0;
    if (file.compare(0, 3, "ID3") == 0)
        at = 10 + (size_t{byte(6)} << 21 | size_t{byte(7)} << 14 | size_t{byte(8)} << 7 | byte(9));
    static const int kbps[2][15] = {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
                                    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
    static const int rates[3] = {44100, 48000, 32000};
    std::vector<size_t> starts;
    while (at + 4 <= file.size() && byte(at) == 0xFF && (byte(at + 1) & 0xE0) == 0xE0) {
        const bool mpeg1 = (byte(at + 1) & 0x08) != 0;
        const int rate = rates[byte(at + 2) >> 2 & 3] / (mpeg1 ? 1 : 2);
        const int length = (mpeg1 ? 144000 : 72000) * kbps[mpeg1 ? 0 : 1][byte(at + 2) >> 4] / rate +
                           (byte(at + 2) >> 1 & 1);
        starts.push_back(at);
        at += static_cast<size_t>(length);
    }
    starts.push_back(at);
    return starts;
}

// An MP3 whose header counts its frames (an Info header at a constant rate, a Xing header at a
// variable one) is cut short only where its data end inside a frame: an editor that trims whole
// frames keeps the header, and the file it writes is whole. Also read to the end after a seek,
// and after a seek that lands at the end.
TEST_F(PlayRefusals, AnMp3IsCutShortOnlyWhereItsDataEndInsideAFrame) {
    for (const char *name : {"mp3_cbr_info.mp3", "seek_chirp_vbr.mp3"}) {
        const std::string whole = read_file(test_media_path(name));
        const std::vector<size_t> frames = mp3_frame_starts(whole);
        ASSERT_GT(frames.size(), 100u) << name;
        ASSERT_EQ(frames.back(), whole.size()) << name << " holds more than frames";
        const size_t last = frames[frames.size() - 2];
        const struct {
            const char *prefix;
            size_t end;
            size_t cut;  // the frame the data end inside of; 0 when whole
        } copies[] = {
            {"trimmed", frames[frames.size() - 4], 0},
            {"trimmed-many", frames[frames.size() / 2], 0},
            {"last-frame-cut", last + (whole.size() - last) / 2, last},
            {"header-cut", last + 2, last},
            {"inside", frames[frames.size() - 5] + 100, frames[frames.size() - 5]},
        };
        for (const auto &copy : copies) {
            const std::string file = std::string(copy.prefix) + "-" + name;
            const std::string path = written(file.c_str(), whole.substr(0, copy.end));
            for (const char *seek : {"", " --at 1 'seek 2'", " --at 1 'seek 60'"}) {
                SCOPED_TRACE(path + seek);
                ToolRun tool = run_tool("TOVIMAR_ROOT=" + root,
                                        std::string("play --vo null --ao null") + seek + " " + path, true);
                if (copy.cut == 0) {
                    EXPECT_EQ(tool.status, 0);
                    EXPECT_EQ(count_lines(tool.lines, "play: "), 0);
                } else {
                    EXPECT_EQ(WEXITSTATUS(tool.status), 1);
                    EXPECT_EQ(count_lines(tool.lines, file + ": the data cannot be read from byte " +
                                                          std::to_string(copy.cut) + " on"),
                              1);
                }
            }
        }
    }
}

// A file of headers only, tracks and not one frame, fails saying that it holds no frames, and
// not that no decoder takes a track whose coding plays elsewhere.
TEST_F(PlayRefusals, HeadersOnlyMatroskaSaysItHoldsNoFramesFromTheToolAndTheApplication) {
    struct Case {
        const char *name;
        std::vector<std::string> said;  // each in one line of the tool's output and the application's
    };
    const Case cases[] = {
        // The sound is found frameless while the run is set up, the pictures when it has read to
        // the end.
        {"mkv_headers_only.mkv",
         {"mkv_headers_only.mkv: the file holds no sound frames; playing the pictures only",
          "mkv_headers_only.mkv: the file holds no frames"}},
        {"mkv_headers_only_mp3.mka", {"mkv_headers_only_mp3.mka: the file holds no sound frames"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun tool = run_tool("TOVIMAR_ROOT=" + root,
                                std::string("play --vo null --ao null ") + test_media_path(c.name), true);
        EXPECT_TRUE(WIFEXITED(tool.status) && WEXITSTATUS(tool.status) == 1) << tool.status;
        CommandOutput app =
            run_shell_command("TOVIMAR_ROOT=" + root + " SDL_AUDIODRIVER=dummy " + TOVIMAR_PLAYER_PATH +
                              " --headless " + test_media_path(c.name) + " 2>&1");
        EXPECT_TRUE(WIFEXITED(app.status) && WEXITSTATUS(app.status) == 1) << app.out;
        const std::vector<std::string> app_lines = output_lines(app.out);
        for (const std::string &said : c.said) {
            EXPECT_EQ(count_lines(tool.lines, said), 1) << said;
            EXPECT_EQ(count_lines(app_lines, said), 1) << said << "\n" << app.out;
        }
        for (const char *wrong : {"no decoder", "gave nothing to play"}) {
            EXPECT_EQ(count_lines(tool.lines, wrong), 0) << wrong;
            EXPECT_EQ(count_lines(app_lines, wrong), 0) << wrong << "\n" << app.out;
        }
    }
    // The tracks' coding plays where the frames are there.
    ToolRun plays = run_tool("TOVIMAR_ROOT=" + root,
                             "play --vo null --ao null " + test_media_path("mkv_mpeg4_mp3.mkv"), true);
    EXPECT_EQ(plays.status, 0);
}

TEST_F(PlayRefusals, ProbeOfMovieFragmentsInventsNoLengthOrRate) {
    ToolRun probe = run_tool("TOVIMAR_ROOT=" + root, "probe " + test_media_path("frag.m4v"), true);
    EXPECT_NE(probe.status, 0);
    EXPECT_EQ(count_lines(probe.lines, "movie fragments are not read"), 1);
    EXPECT_TRUE(probe.starting_with("length ").empty());
    EXPECT_TRUE(probe.starting_with("video ").empty());
}
}  // namespace
