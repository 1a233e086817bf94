// Split of a 48 kHz block into three bands of equal width and their merge.
#pragma once

#include <stddef.h>

struct ThreeBandFilterBank;

// length: full-band samples per block (480 in the pipeline).
ThreeBandFilterBank* ThreeBand_Create(size_t length);
void ThreeBand_Destroy(ThreeBandFilterBank* bank);
// in: length floats; out: three pointers to length / 3 floats, band 0 first.
void ThreeBand_Analysis(ThreeBandFilterBank* bank, const float* in, size_t length, float* const* out);
// in: three pointers to split_length floats; out: 3 x split_length floats.
void ThreeBand_Synthesis(ThreeBandFilterBank* bank, const float* const* in, size_t split_length, float* out);
