// "codecs": which codec-table entry a FourCC or format tag selects on a device model, and the
// implementation its driver reaches there: a library, or one of the system's own decoders.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "decode/ad_aacd.h"
#include "decode/codec_registration.h"
#include "decode/codec_tables.h"
#include "decode/codeclib/codeclib.h"
#include "decode/device_model.h"
#include "decode/h264_adapter.h"
#include "decode/mpeg4_adapter.h"
#include "decode/vd_wmvd.h"
#include "tools/tool_command.h"

namespace {
// Four characters as a FourCC; anything else as a number ("0x55", "85").
bool parse_code(const std::string &text, uint32_t *code) {
    // The "0x" test keeps short hex numbers such as "0x55" from being taken as characters. Any
    // other four-character word is a FourCC even when it is all digits: "8192" gives the codes of
    // '8', '1', '9' and '2', not the number.
    if (text.size() == 4 && !(text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))) {
        char chars[5] = {text[0], text[1], text[2], text[3], '\0'};
        *code = fourcc(chars);
        return true;
    }
    // strtoull would read an empty word as 0 with nothing left over, so it has to be refused
    // beforehand.
    if (text.empty()) return false;
    char *end = nullptr;
    // Base 0 lets the prefix choose: "0x161" is hexadecimal, "85" decimal, and a leading 0 means
    // octal, so "010" is 8.
    unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    // Text left after the digits ("85x") is refused. strtoull takes a minus sign and wraps the
    // value round, hence the look at the first character; on overflow it returns its largest
    // value, which the 32-bit bound refuses.
    if (*end != '\0' || text[0] == '-' || value > 0xffffffffull) return false;
    *code = static_cast<uint32_t>(value);
    return true;
}

// The characters are read from the lowest byte up, so 0x34363248 becomes "H264 0x34363248". One
// unprintable byte drops them all: 0x55 starts with 'U' but its next byte is 0, which leaves just
// "0x55".
std::string describe(uint32_t code) {
    std::string text;
    for (int shift = 0; shift < 32; shift += 8) {
        unsigned char c = static_cast<unsigned char>(code >> shift);
        if (!std::isprint(c)) {
            text.clear();
            break;
        }
        text += static_cast<char>(c);
    }
    char number[16];
    std::snprintf(number, sizeof number, "0x%x", code);
    return text.empty() ? number : text + " " + number;
}

// What "avdec" finds in the codec library under the entry's decoder name.
std::string codec_library_decoder(const char *name) {
    codeclib_register_all();
    const CodeclibCodec *codec = codeclib_find_decoder_by_name(name);
    // The name may be null, which a std::string cannot be built from.
    std::string quoted = std::string("\"") + (name ? name : "") + "\"";
    if (!codec) return "none: no decoder " + quoted + " in the codec library";
    // The codec is recognised by its address, so the answer follows what the lookup returned and
    // not how the entry spells the name.
    if (codec == &h264_adapter_codec) return "own H.264 decoder (codec library " + quoted + ")";
    if (codec == &mpeg4_adapter_codec) return "own MPEG-4 Part 2 decoder (codec library " + quoted + ")";
    if (codec == &codeclib_flv_codec || codec == &codeclib_lavc_h264_codec)
        return "libavcodec (codec library " + quoted + ")";
    return "codec library " + quoted;
}

// The implementation behind the entry's driver on the current device model.
std::string implementation(const CodecEntry &entry) {
    const std::string driver = entry.driver ? entry.driver : "";
    if (driver == "avdec") return codec_library_decoder(entry.library_codec_name);
    if (driver == "mpeg4d") return "xvidcore";
    if (driver == "wmvd")
        return wmvd_front_end == &wmvd_decoder_front_end ? "own WMV decoder" : "a WMV front end of a test";
    if (driver == "aacd") {
        if (aacd_decoder == &aacd_own) return "own AAC decoder (FAAD2 for streams it cannot decode)";
        return aacd_decoder == &aacd_faad2 ? "FAAD2" : "an AAC decoder of a test";
    }
    if (driver == "mp3d") return "libmad";
    if (driver == "wmad") return "WMA decoder kit";
    if (driver == "pcm") return "none: the samples pass unchanged";
    return "unknown";
}

int run_codecs(const std::vector<std::string> &args) {
    bool audio = false;
    bool have_code = false;
    uint32_t code = 0;
    ToolWords words;
    for (size_t i = 0; i < args.size(); ++i) {
        // The reference stays on the option word when ++i moves on to its value, so the message
        // below can name both.
        const std::string &arg = args[i];
        if (words.ends_options(arg)) continue;
        if (words.is_option(arg)) {
            if (arg != "--model") return tool_mistake("codecs", arg + ": no such option");
            if (i + 1 == args.size()) return tool_mistake("codecs", arg + ": needs a value");
            // The value goes straight into the global device_model, which the closing report
            // prints.
            if (!tool_read_device_model(args[++i], &device_model))
                return tool_mistake("codecs", arg + " " + args[i] + ": " + tool_device_model_range);
        } else if (arg == "video" || arg == "audio") {
            // Both words have five letters, so no FourCC is lost to them. The last one given wins,
            // and video is the default.
            audio = arg == "audio";
        } else if (have_code) {
            return tool_mistake("codecs", arg + ": one FOURCC only");
        } else if (!parse_code(arg, &code)) {
            return tool_mistake("codecs", arg + ": not a FourCC (four characters) nor a number");
        } else {
            have_code = true;
        }
    }
    if (!have_code) return tool_usage("codecs");
    codec_tables_init();
    // The lookup gets the address of map and may replace the code; the fourcc line shows what it
    // holds afterwards.
    uint32_t map = code;
    const CodecEntry *entry =
        audio ? codec_find_audio(code, &map, nullptr, 0) : codec_find_video(code, &map, nullptr, 0);
    std::printf("model %d\n", device_model);
    if (!entry) {
        std::printf("none\n");
        // Status 1 means no entry was found, apart from the 2 of a mistaken command line.
        return 1;
    }
    std::printf("name %s\ndriver %s\nfourcc %s\nimplementation %s\n", entry->name, entry->driver,
                describe(map).c_str(), implementation(*entry).c_str());
    return 0;
}
ToolRegistration codecs_registration({"codecs", "[--model N] [video|audio] FOURCC", run_codecs});
}  // namespace
