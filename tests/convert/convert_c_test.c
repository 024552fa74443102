// SPDX-License-Identifier: MIT
/* The conversion header used from C: it compiles, links, and converts. */
#include <bankjoin/convert/convert.h>

// Calls the conversion functions on small fixed inputs and returns 0, or a number from 1 to 4 for
// the first check that fails.
int main(void) {
    const unsigned char palette[32] = {0x01, 0x23, 0x0F, 0xFF};
    unsigned char entries[32];
    const unsigned char group[8] = {0x80, 0x01, 0x40, 0x02, 0x20, 0x04, 0x10, 0x08};
    unsigned char packed[8];
    const uint16_t planes[4] = {0x8001, 0x4002, 0x2004, 0x1008};
    const unsigned char record[8] = {0, 0, 0, 0, 2, 3, 0, 0};
    bankjoin_convert_palette(palette, entries);
    bankjoin_planar_to_packed(group, packed, 1, 1);
    // Colour word 0x0123 becomes entry 0x8C41, stored low byte first.
    if (entries[0] != 0x41 || entries[1] != 0x8C || entries[2] != 0xEF || entries[3] != 0xBD) return 1;
    if (packed[0] != 0x21 || packed[1] != 0x84 || packed[6] != 0x48 || packed[7] != 0x12) return 2;
    if (bankjoin_plane_pixel(3, planes) != 8 || bankjoin_plane_pixel(16, planes) != 0) return 3;
    // Last index 0 means one record: 2 x 3 groups of 8 bytes.
    return bankjoin_planar_size(record, 0) == 48 ? 0 : 4;
}
