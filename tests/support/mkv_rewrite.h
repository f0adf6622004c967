#pragma once
// Matroska files of ffmpeg's changed as other muxers write them, for tests. The files are taken
// as ffmpeg writes them: clusters and blocks of known size, blocks without lacing.

#include <cstdint>
#include <string>

// The key flag of one track's SimpleBlocks cleared, as GStreamer writes sound; in place, so that
// the cues still hold.
std::string mkv_without_key_flags(const std::string &file, uint64_t track);
enum MkvTestCompression {
    MKV_COMPRESS_HEADER_REMOVAL,  // the bytes every frame starts with, stripped (mkvmerge's default)
    MKV_COMPRESS_ZLIB,
    MKV_COMPRESS_BZLIB_MARKED,  // marked as bzlib, the frames left as they were
    MKV_COMPRESS_ZLIB_BOMB,     // zlib, every frame a stream of 32 MB of zeros (32 KB packed)
};
// The bytes as one zlib stream, at the level (0 stored, 9 best).
std::string mkv_test_zlib(const std::string &data, int level = 9);
// What each frame of a MKV_COMPRESS_ZLIB_BOMB track unpacks to.
constexpr size_t mkv_test_bomb_size = 32u << 20;
// One track's frames compressed, with the ContentEncodings that say so. The file is written anew,
// without its SeekHead, Cues and CRC-32 elements, whose positions and sums no longer hold.
std::string mkv_with_compressed_track(const std::string &file, uint64_t track, MkvTestCompression how);
