#pragma once
// The motion vectors ffmpeg's own decoder exports for each picture of a file (flags2
// +export_mvs), for checking a decoder's vector prediction exactly.

#include <string>
#include <vector>

struct ExportedVector {
    int source;                     // -1 past reference, 1 future reference
    int width, height;              // of the block: 16 or 8
    int x, y;                       // centre of the block in the picture
    int motion_x, motion_y, scale;  // motion / scale samples
};

struct ExportedPicture {
    char type;  // 'I', 'P', 'B', ...
    std::vector<ExportedVector> vectors;
};

// In output order, decoded on one thread; empty when the file does not open.
std::vector<ExportedPicture> lavc_exported_vectors(const std::string &path);
