// Split of a 48 kHz block into three bands of equal width and their merge.
#pragma once

#include <stddef.h>

struct ThreeBandFilterBank;

// Sizes are the caller's constants: a length not divisible by three fails a check.
// length: full-band samples per block (480 in the pipeline).
ThreeBandFilterBank* ThreeBand_Create(size_t length);
void ThreeBand_Destroy(ThreeBandFilterBank* bank);
// in: length floats; out: three pointers to length / 3 floats, band 0 first.
void ThreeBand_Analysis(ThreeBandFilterBank* bank, const float* in, size_t length, float* const* out);
// in: three pointers to split_length floats; out: 3 x split_length floats.
void ThreeBand_Synthesis(ThreeBandFilterBank* bank, const float* const* in, size_t split_length, float* out);

// Row `row` (0..11) of the prototype's polyphase table: four taps, 12 apart.
const float* ThreeBand_PrototypeRow(size_t row);
