#pragma once
// Writing a loaded subtitle file back out as SAMI, JACOsub, MicroDVD, MPsub or SubRip. The
// engine's dumpers write fixed names in the current folder; the _to forms take the file name.

struct SubtitleData;

void dump_smi(SubtitleData *data, float fps);      // "dumpsub.smi"
void dump_jacosub(SubtitleData *data, float fps);  // "dumpsub.jss"
void dump_sub(SubtitleData *data, float fps);      // "dumpsub.sub"
void dump_mpsub(SubtitleData *data, float fps);    // "dump.mpsub"
void dump_srt(SubtitleData *data, float fps);      // "dumpsub.srt"

// 0 when written; -1, errno telling why, when the file could not be created or written (said by
// the caller; the fixed-name forms above say it on standard error).
int dump_smi_to(SubtitleData *data, float fps, const char *path);
int dump_jacosub_to(SubtitleData *data, float fps, const char *path);
int dump_sub_to(SubtitleData *data, float fps, const char *path);
int dump_mpsub_to(SubtitleData *data, float fps, const char *path);
int dump_srt_to(SubtitleData *data, float fps, const char *path);
