#pragma once
// 16-bit PCM WAV files: a writer that keeps the file complete after every write, and a reader
// for files from outside (every size in them is checked against the bytes really there).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

class WavWriter {
  public:
    WavWriter() = default;
    WavWriter(const WavWriter &) = delete;
    WavWriter &operator=(const WavWriter &) = delete;
    ~WavWriter() { close(); }

    // Creates or truncates the file.
    bool open(const std::string &path, int rate, int channels);
    // False when the file cannot take the samples (write error, or the 4 GB limit of the format).
    bool write(const int16_t *samples, size_t count);
    void close();

    bool is_open() const { return file != nullptr; }
    int rate() const { return sample_rate; }
    int channels() const { return channel_count; }

  private:
    bool write_header();

    std::FILE *file = nullptr;
    int sample_rate = 0;
    int channel_count = 0;
    uint32_t data_bytes = 0;
};

struct WavPcm {
    int rate = 0;
    int channels = 0;
    // Offset and length of the sample bytes within the file's bytes; the length is a whole
    // number of frames and never passes the end of the bytes.
    size_t data_offset = 0;
    size_t data_bytes = 0;
};

// Reads the header of 16-bit PCM WAV bytes. False with a reason for anything else.
bool wav_parse_pcm16(std::span<const uint8_t> bytes, WavPcm *out, std::string *error);

// Whole file into memory, at most `max_bytes`.
bool wav_read_file(const std::string &path, size_t max_bytes, std::vector<uint8_t> *bytes,
                   std::string *error);
