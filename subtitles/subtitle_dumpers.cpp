/*
 * Writes loaded subtitle records out as text in one of five formats. Each writer settles the frame
 * rate if it needs one, opens the file, writes any header, loops over the records and ends in
 * finish_dump_file, which closes the file and gives the result. SAMI, JACOsub and SubRip get
 * absolute times from converted_time; the other two compute frames or relative times themselves.
 * The writers share the globals subtitle_fps and subtitle_delay, and a rate filled in by one dump
 * stays for the next.
 */
#include "subtitles/subtitle_dumpers.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "subtitles/subtitle_data.h"
#include "subtitles/subtitle_options.h"
#include "subtitles/subtitle_readers.h"
#include "subtitles/subtitle_text.h"

namespace {
// A record time in hundredths, the delay taken off; false when the record starts before the
// delay, so that it is not written with a wrapped time.
bool converted_time(const SubtitleData *data, uint32_t value, uint32_t *out) {
    float v = static_cast<float>(value);
    // Frame numbers become hundredths through subtitle_fps, which the callers fill in first: frame
    // 50 at 25 fps is 200.
    if (!data->time_based)
        v = static_cast<float>(sub_time_from_float(static_cast<float>(value * 100.0) / subtitle_fps));
    float shifted = v - 100.0f * subtitle_delay;
    // Written as a negation so that a NaN is refused too.
    if (!(shifted >= 0)) return false;
    *out = sub_time_from_float(shifted);
    return true;
}

void take_video_rate_if_unset(float fps) {
    // A rate that is already set wins over the video's.
    if (subtitle_fps == 0) subtitle_fps = fps;
}

// 0 when all that was written to `file` reached it, else -1 with errno telling why.
int finish_dump_file(FILE *file) {
    // Flushing here brings out write errors that would otherwise stay hidden in the buffer.
    const bool written = !std::ferror(file) && std::fflush(file) == 0;
    const int error = errno;
    // fclose stands first in the condition so that the file is closed even after a failed write.
    // As it may change errno, the earlier error is saved above and put back.
    if (std::fclose(file) != 0 || !written) {
        if (!written) errno = error;
        return -1;
    }
    return 0;
}

// The engine's dumpers write a fixed name and say themselves what went wrong.
void say_unwritten(int result, const char *path) {
    // Reads errno, so nothing that could change it may run between the dump and this call.
    if (result != 0) std::fprintf(stderr, "subtitles: cannot write %s: %s\n", path, std::strerror(errno));
}

void write_joined(FILE *file, const SubtitleRecord &record, const char *separator) {
    for (int i = 0; i < record.lines && i < sub_max_lines; i++)
        std::fprintf(file, "%s%s", i == 0 ? "" : separator, record.text[i]);
}

// A time in seconds as "%.0f" when whole, else "%.2f".
void write_seconds(FILE *file, float value, const char *suffix) {
    if (value == std::floor(value))
        std::fprintf(file, "%.0f%s", static_cast<double>(value), suffix);
    else
        std::fprintf(file, "%.2f%s", static_cast<double>(value), suffix);
}

int frame_of(float value) {
    // Converting a NaN or an out-of-range float to int is undefined, so those cases are answered
    // first. The upper limit rounds to 2147483648 as a float, and >= catches that value as well.
    if (!(value == value)) return 0;
    if (value >= 2147483647.0f) return INT32_MAX;
    if (value <= -2147483648.0f) return INT32_MIN;
    return static_cast<int>(value);
}
}  // namespace

int dump_smi_to(SubtitleData *data, float fps, const char *path) {
    if (!data->time_based) take_video_rate_if_unset(fps);
    FILE *file = std::fopen(path, "w");
    if (!file) return -1;
    std::fputs(
        "<SAMI>\n<HEAD>\n\t<STYLE TYPE=\"Text/css\">\n\t<!--\n\t  P {margin-left: 29pt; margin-right: 29pt; "
        "font-size: 24pt; text-align: center; font-family: Tahoma; font-weight: bold; color: #FCDD03; "
        "background-color: #000000;}\n\t  .SUBTTL {Name: 'Subtitles'; Lang: en-US; SAMIType: CC;}\n\t-->\n\t"
        "</STYLE>\n</HEAD>\n<BODY>\n",
        file);
    for (int i = 0; i < data->count; i++) {
        const SubtitleRecord &record = data->records[i];
        uint32_t start, end;
        // A record is dropped whole when either time falls before the delay.
        if (!converted_time(data, record.start, &start) || !converted_time(data, record.end, &end)) continue;
        std::fprintf(file, "\t<SYNC Start=%lu>\n\t  <P>", static_cast<unsigned long>(start) * 10ul);
        write_joined(file, record, "<br>");
        // SAMI has no end time, so a blank paragraph at the end time clears the text. Its times
        // are milliseconds, hence the factor 10.
        std::fprintf(file, "\n\t<SYNC Start=%lu>\n\t  <P>&nbsp;\n", static_cast<unsigned long>(end) * 10ul);
    }
    std::fputs("</BODY>\n</SAMI>\n", file);
    return finish_dump_file(file);
}

int dump_jacosub_to(SubtitleData *data, float fps, const char *path) {
    if (!data->time_based) take_video_rate_if_unset(fps);
    FILE *file = std::fopen(path, "w");
    if (!file) return -1;
    std::fprintf(file, "#TIMERES %d\n", data->time_based ? 100 : frame_of(subtitle_fps));
    for (int i = 0; i < data->count; i++) {
        const SubtitleRecord &record = data->records[i];
        uint32_t start, end;
        if (!converted_time(data, record.start, &start) || !converted_time(data, record.end, &end)) continue;
        // An hour is 360000 hundredths and a minute 6000: 754321 prints as 02:05:43.21.
        std::fprintf(file, "%02u:%02u:%02u.%02u ", start / 360000, start % 360000 / 6000, start % 6000 / 100,
                     start % 100);
        std::fprintf(file, "%02u:%02u:%02u.%02u {~} ", end / 360000, end % 360000 / 6000, end % 6000 / 100,
                     end % 100);
        write_joined(file, record, "\\n");
        std::fputc('\n', file);
    }
    return finish_dump_file(file);
}

int dump_sub_to(SubtitleData *data, float fps, const char *path) {
    take_video_rate_if_unset(fps);
    FILE *file = std::fopen(path, "w");
    if (!file) return -1;
    int delay = frame_of(subtitle_fps * subtitle_delay);
    // Turns a record time into a frame number less the delay: 250 hundredths at 25 fps is frame
    // 62. Records before the delay are kept here with negative numbers, and long long keeps the
    // subtraction from overflowing after frame_of has saturated.
    auto frame = [&](uint32_t v) {
        float value = data->time_based ? static_cast<float>(v) * (subtitle_fps * 0.01f)
                                       : static_cast<float>(v) * subtitle_fps * (1.0f / fps);
        return static_cast<long long>(frame_of(value)) - delay;
    };
    for (int i = 0; i < data->count; i++) {
        const SubtitleRecord &record = data->records[i];
        std::fprintf(file, "{%lld}{%lld}", frame(record.start), frame(record.end));
        write_joined(file, record, "|");
        std::fputc('\n', file);
    }
    return finish_dump_file(file);
}

int dump_mpsub_to(SubtitleData *data, float fps, const char *path) {
    take_video_rate_if_unset(fps);
    FILE *file = std::fopen(path, "w");
    if (!file) return -1;
    // MPsub times are relative: a wait since the previous subtitle ended, then a duration.
    // Starting the clock at the delay, in the records' own unit, takes the delay off the first
    // wait alone.
    mpsub_clock = data->time_based ? subtitle_delay * 100 : fps * subtitle_delay;
    if (data->time_based)
        std::fputs("FORMAT=TIME\n\n", file);
    else
        std::fprintf(file, "FORMAT=%5.2f\n\n", static_cast<double>(fps));
    for (int i = 0; i < data->count; i++) {
        const SubtitleRecord &record = data->records[i];
        float start = static_cast<float>(record.start), end = static_cast<float>(record.end);
        if (data->time_based) {
            write_seconds(file, (start - mpsub_clock) * 0.01f, " ");
            write_seconds(file, (end - start) * 0.01f, "\n");
        } else {
            float ratio = fps / subtitle_fps;
            std::fprintf(file, "%ld %ld\n", static_cast<long>(frame_of(ratio * (start - mpsub_clock))),
                         static_cast<long>(frame_of(ratio * (end - start))));
        }
        // The next wait counts from here: without a delay, records 100 to 300 and 450 to 600 give
        // "1 2" and "1.50 1.50".
        mpsub_clock = end;
        for (int l = 0; l < record.lines && l < sub_max_lines; l++)
            std::fprintf(file, "%s\n", record.text[l]);
        std::fputc('\n', file);
    }
    return finish_dump_file(file);
}

int dump_srt_to(SubtitleData *data, float fps, const char *path) {
    if (!data->time_based) take_video_rate_if_unset(fps);
    FILE *file = std::fopen(path, "w");
    if (!file) return -1;
    int counter = 0;
    for (int i = 0; i < data->count; i++) {
        const SubtitleRecord &record = data->records[i];
        uint32_t start, end;
        if (!converted_time(data, record.start, &start) || !converted_time(data, record.end, &end)) continue;
        // Counts written records, so skipped ones leave no gap in the numbering.
        std::fprintf(file, "%d\n", ++counter);
        std::fprintf(file, "%02u:%02u:%02u,%03u --> ", start / 360000, start % 360000 / 6000,
                     start % 6000 / 100, start % 100 * 10);
        std::fprintf(file, "%02u:%02u:%02u,%03u\n", end / 360000, end % 360000 / 6000, end % 6000 / 100,
                     end % 100 * 10);
        for (int l = 0; l < record.lines && l < sub_max_lines; l++)
            std::fprintf(file, "%s\n", record.text[l]);
        std::fputc('\n', file);
    }
    return finish_dump_file(file);
}

// The files are opened with "w", so each of these five replaces an earlier dump of the same name.
void dump_smi(SubtitleData *data, float fps) {
    say_unwritten(dump_smi_to(data, fps, "dumpsub.smi"), "dumpsub.smi");
}
void dump_jacosub(SubtitleData *data, float fps) {
    say_unwritten(dump_jacosub_to(data, fps, "dumpsub.jss"), "dumpsub.jss");
}
void dump_sub(SubtitleData *data, float fps) {
    say_unwritten(dump_sub_to(data, fps, "dumpsub.sub"), "dumpsub.sub");
}
void dump_mpsub(SubtitleData *data, float fps) {
    say_unwritten(dump_mpsub_to(data, fps, "dump.mpsub"), "dump.mpsub");
}
void dump_srt(SubtitleData *data, float fps) {
    say_unwritten(dump_srt_to(data, fps, "dumpsub.srt"), "dumpsub.srt");
}
