// The built-in microcode database: 110 known graphics microcode versions and the hash entries of
// their text and data prefixes. Only entries whose hash is known can match; the others keep their
// place so that the database can be completed from microcode images.
#include "render/dlist/gbi.h"

#include <algorithm>

namespace dravix {

namespace {

// Each row's position in this table is its identity: the segment tables below refer to versions by
// index, so a row put in or taken out in the middle would make later indices point at the wrong
// microcode unless both tables are renumbered. The braces fill lite, noN, rejection and hVariant
// in that order, and the last value is pointLighting. Row 50, with {1, 0, 1, 0} and false, is
// therefore lite with rejection and has no point lighting. Rows whose family is Unknown give a
// version a name without assigning it a handler family.
const GBIDescriptor kDescriptors[110] = {
    {"2.0D, 04-01-96 (F3D SDK 2.0E)", GBIUcode::F3D, {0, 0, 0, 0}, false},  // 0
    {"2.0D, 04-01-96 (F3D SDK 2.0F)", GBIUcode::F3D, {0, 0, 0, 0}, false},  // 1
    {"2.0G, 09-30-96 (F3D SDK Unknown)", GBIUcode::F3D, {0, 0, 0, 0}, false},  // 2
    {"2.0H, 02-12-97 (F3D SDK Unknown)", GBIUcode::F3D, {0, 0, 0, 0}, false},  // 3
    {"2.0D, 04-01-96 (F3D.fifo SDK 2.0E)", GBIUcode::F3D, {0, 0, 0, 0}, false},  // 4
    {"2.0D, 04-01-96 (F3D.fifo SDK 2.0F)", GBIUcode::F3D, {0, 0, 0, 0}, false},  // 5
    {"2.0D, 04-01-96 (F3D.NoN SDK 2.0E)", GBIUcode::F3D, {0, 1, 0, 0}, false},  // 6
    {"2.0D, 04-01-96 (F3D.NoN SDK Unknown)", GBIUcode::Unknown, {0, 1, 0, 0}, false},  // 7
    {"2.0G, 09-30-96 (F3D.NoN SDK Unknown)", GBIUcode::F3D, {0, 1, 0, 0}, false},  // 8
    {"2.0D, 04-01-96 (F3D.NoN.fifo SDK 2.0E)", GBIUcode::F3D, {0, 1, 0, 0}, false},  // 9
    {"2.0D, 04-01-96 (F3D Blast Corps)", GBIUcode::F3D, {0, 0, 0, 0}, false},  // 10
    {"2.0G, 09-30-96 (F3D Freaky Boy Proto)", GBIUcode::F3D, {0, 0, 0, 0}, false},  // 11
    {"2.0D, 04-01-96 (F3D.fifo SM64)", GBIUcode::F3D, {0, 0, 0, 0}, false},  // 12
    {"2.0H, 02-12-97 (F3D.fifo SM64 SH/iQue)", GBIUcode::F3D, {0, 0, 0, 0}, false},  // 13
    {"2.0D, 04-01-96 (F3D WG 3D Hockey)", GBIUcode::F3D, {0, 0, 0, 0}, false},  // 14
    {"SW Version: 2.0G, 09-30-96 (GE007)", GBIUcode::F3DGE007, {0, 0, 0, 0}, false},  // 15
    {"SW Version: Unknown (PD)", GBIUcode::F3DPD, {0, 0, 0, 0}, false},  // 16
    {"SW Version: 2.0D, 04-01-96 (Wave Race)", GBIUcode::F3DWaveRace, {0, 0, 0, 0}, false},  // 17
    {"F3DEX 0.95", GBIUcode::F3DEX, {0, 0, 0, 0}, false},  // 18
    {"F3DLX 0.95", GBIUcode::F3DEX, {1, 0, 0, 0}, false},  // 19
    {"F3DEX 0.96", GBIUcode::F3DEX, {0, 0, 0, 0}, false},  // 20
    {"F3DLP 0.96.Rej", GBIUcode::F3DEX, {1, 0, 1, 0}, false},  // 21
    {"F3DEX 1.00", GBIUcode::F3DEX, {0, 0, 0, 0}, false},  // 22
    {"F3DEX 1.21", GBIUcode::F3DEX, {0, 0, 0, 0}, false},  // 23
    {"F3DEX 1.21 (Variant)", GBIUcode::F3DEX, {0, 0, 0, 0}, false},  // 24
    {"F3DLX 1.21", GBIUcode::F3DEX, {1, 0, 0, 0}, false},  // 25
    {"F3DLX 1.21.Rej", GBIUcode::F3DEX, {1, 0, 1, 0}, false},  // 26
    {"F3DLP 1.21.Rej", GBIUcode::F3DEX, {1, 0, 1, 0}, false},  // 27
    {"F3DLX 1.22", GBIUcode::F3DEX, {1, 0, 0, 0}, false},  // 28
    {"F3DEX 1.23", GBIUcode::F3DEX, {0, 0, 0, 0}, false},  // 29
    {"F3DEX 1.23 (Variant)", GBIUcode::F3DEX, {0, 0, 0, 0}, false},  // 30
    {"F3DLX 1.23", GBIUcode::F3DEX, {1, 0, 0, 0}, false},  // 31
    {"F3DLX 1.23 (Variant)", GBIUcode::F3DEX, {1, 0, 0, 0}, false},  // 32
    {"F3DLX 1.23.Rej", GBIUcode::F3DEX, {1, 0, 1, 0}, false},  // 33
    {"F3DLX 1.23.Rej (Variant)", GBIUcode::F3DEX, {1, 0, 1, 0}, false},  // 34
    {"F3DLP 1.23.Rej", GBIUcode::F3DEX, {1, 0, 1, 0}, false},  // 35
    {"F3DTEX/A 1.23", GBIUcode::Unknown, {0, 0, 0, 0}, false},  // 36
    {"F3DEX.NoN 0.96", GBIUcode::F3DEX, {0, 1, 0, 0}, false},  // 37
    {"F3DEX.NoN 1.00", GBIUcode::F3DEX, {0, 1, 0, 0}, false},  // 38
    {"F3DLX.NoN 1.00", GBIUcode::F3DEX, {1, 1, 0, 0}, false},  // 39
    {"F3DEX.NoN 1.21", GBIUcode::F3DEX, {0, 1, 0, 0}, false},  // 40
    {"F3DEX.NoN 1.21 (Variant)", GBIUcode::F3DEX, {0, 1, 0, 0}, false},  // 41
    {"F3DLX.NoN 1.21", GBIUcode::F3DEX, {1, 1, 0, 0}, false},  // 42
    {"F3DEX.NoN 1.22", GBIUcode::F3DEX, {0, 1, 0, 0}, false},  // 43
    {"F3DEX.NoN 1.22 (Variant)", GBIUcode::F3DEX, {0, 1, 0, 0}, false},  // 44
    {"F3DEX.NoN 1.23", GBIUcode::F3DEX, {0, 1, 0, 0}, false},  // 45
    {"F3DEX.NoN 1.23 (Variant)", GBIUcode::F3DEX, {0, 1, 0, 0}, false},  // 46
    {"F3DLX.NoN 1.23", GBIUcode::F3DEX, {1, 1, 0, 0}, false},  // 47
    {"F3DLX.NoN 1.23 (Variant)", GBIUcode::F3DEX, {1, 1, 0, 0}, false},  // 48
    {"F3DEX2.fifo 2.03", GBIUcode::F3DEX2, {0, 0, 0, 0}, false},  // 49
    {"F3DLX2.fifo 2.03.Rej", GBIUcode::F3DEX2, {1, 0, 1, 0}, false},  // 50
    {"F3DFLX2.fifo 2.03F.ReJ", GBIUcode::Unknown, {1, 0, 1, 0}, false},  // 51
    {"F3DEX2.fifo 2.04", GBIUcode::F3DEX2, {0, 0, 0, 0}, false},  // 52
    {"F3DEX2.fifo 2.04H", GBIUcode::F3DEX2, {0, 0, 0, 1}, false},  // 53
    {"F3DEX2.fifo 2.05", GBIUcode::F3DEX2, {0, 0, 0, 0}, false},  // 54
    {"F3DEX2.fifo 2.05.Rej", GBIUcode::F3DEX2, {0, 0, 1, 0}, false},  // 55
    {"F3DLX2.fifo 2.05.Rej", GBIUcode::F3DEX2, {1, 0, 1, 0}, false},  // 56
    {"F3DAM2.fifo 2.05", GBIUcode::Unknown, {0, 0, 0, 0}, false},  // 57
    {"F3DEX2.fifo 2.06", GBIUcode::F3DEX2, {0, 0, 0, 0}, false},  // 58
    {"F3DEX2.fifo 2.06.Rej", GBIUcode::F3DEX2, {0, 0, 1, 0}, false},  // 59
    {"F3DLX2.fifo 2.06.Rej", GBIUcode::F3DEX2, {1, 0, 1, 0}, false},  // 60
    {"F3DEX2.fifo 2.07", GBIUcode::F3DEX2, {0, 0, 0, 0}, false},  // 61
    {"F3DEX2.fifo 2.08", GBIUcode::F3DEX2, {0, 0, 0, 0}, false},  // 62
    {"F3DEX2.fifo 2.08.Rej", GBIUcode::F3DEX2, {0, 0, 1, 0}, false},  // 63
    {"F3DLX2.fifo 2.08.Rej", GBIUcode::F3DEX2, {1, 0, 1, 0}, false},  // 64
    {"F3DEX2.fifo 2.08 (Cruis'n Exotica)", GBIUcode::Unknown, {0, 0, 0, 0}, false},  // 65
    {"F3DEX2.fifo 2.08 (POSLIGHT)", GBIUcode::F3DEX2, {0, 0, 0, 0}, true},  // 66
    {"F3DEX2.xbus 2.05", GBIUcode::F3DEX2, {0, 0, 0, 0}, false},  // 67
    {"F3DEX2.xbus 2.07", GBIUcode::F3DEX2, {0, 0, 0, 0}, false},  // 68
    {"F3DLX2.xbus 2.07.Rej", GBIUcode::F3DEX2, {1, 0, 1, 0}, false},  // 69
    {"F3DEX2.xbus 2.08", GBIUcode::F3DEX2, {0, 0, 0, 0}, false},  // 70
    {"F3DLX2.xbus 2.08.Rej", GBIUcode::F3DEX2, {1, 0, 1, 0}, false},  // 71
    {"F3DEX2.NoN.fifo 2.03", GBIUcode::F3DEX2, {0, 1, 0, 0}, false},  // 72
    {"F3DEX2.NoN.fifo 2.04", GBIUcode::F3DEX2, {0, 1, 0, 0}, false},  // 73
    {"F3DEX2.NoN.fifo 2.05", GBIUcode::F3DEX2, {0, 1, 0, 0}, false},  // 74
    {"F3DEX2.NoN.fifo 2.05 (Acclaim)", GBIUcode::Unknown, {0, 1, 0, 0}, false},  // 75
    {"F3DEX2.NoN.fifo 2.06", GBIUcode::F3DEX2, {0, 1, 0, 0}, false},  // 76
    {"F3DEX2.NoN.fifo 2.07", GBIUcode::F3DEX2, {0, 1, 0, 0}, false},  // 77
    {"F3DEX2.NoN.fifo 2.08", GBIUcode::F3DEX2, {0, 1, 0, 0}, false},  // 78
    {"F3DEX2.NoN.fifo 2.08H", GBIUcode::F3DEX2, {0, 1, 0, 1}, false},  // 79
    {"F3DEX2.NoN.xbus 2.06", GBIUcode::F3DEX2, {0, 1, 0, 0}, false},  // 80
    {"F3DEX2.NoN.xbus 2.08", GBIUcode::F3DEX2, {0, 1, 0, 0}, false},  // 81
    {"F3DZEX2.NoN.fifo 2.06H", GBIUcode::F3DZEX2, {0, 1, 0, 0}, false},  // 82
    {"F3DZEX2.NoN.fifo 2.08I", GBIUcode::F3DZEX2, {0, 1, 0, 0}, true},  // 83
    {"F3DZEX2.NoN.fifo 2.08J", GBIUcode::F3DZEX2, {0, 1, 0, 0}, true},  // 84
    {"2.0H, 02-12-97 (S2D)", GBIUcode::Unknown, {0, 0, 0, 0}, false},  // 85
    {"2.0H, 02-12-97 (S2D Variant)", GBIUcode::Unknown, {0, 0, 0, 0}, false},  // 86
    {"2.0H, 02-12-97 (S2D.fifo)", GBIUcode::Unknown, {0, 0, 0, 0}, false},  // 87
    {"2.0H, 02-12-97 (S2D.fifo Variant)", GBIUcode::Unknown, {0, 0, 0, 0}, false},  // 88
    {"S2DEX 1.03", GBIUcode::S2DEX, {0, 0, 0, 0}, false},  // 89
    {"S2DEX 1.05", GBIUcode::S2DEX, {0, 0, 0, 0}, false},  // 90
    {"S2DEX 1.06", GBIUcode::S2DEX, {0, 0, 0, 0}, false},  // 91
    {"S2DEX 1.07", GBIUcode::S2DEX, {0, 0, 0, 0}, false},  // 92
    {"S2DEX2.fifo 2.04", GBIUcode::S2DEX2, {0, 0, 0, 0}, false},  // 93
    {"S2DEX2.fifo 2.05", GBIUcode::S2DEX2, {0, 0, 0, 0}, false},  // 94
    {"S2DEX2.fifo 2.05 [Safe]", GBIUcode::S2DEX2, {0, 0, 0, 0}, false},  // 95
    {"S2DEX2.fifo 2.06", GBIUcode::S2DEX2, {0, 0, 0, 0}, false},  // 96
    {"S2DEX2.fifo 2.07", GBIUcode::S2DEX2, {0, 0, 0, 0}, false},  // 97
    {"S2DEX2.fifo 2.08", GBIUcode::S2DEX2, {0, 0, 0, 0}, false},  // 98
    {"S2DEX2.xbus 2.06", GBIUcode::S2DEX2, {0, 0, 0, 0}, false},  // 99
    {"S2DEX2.xbus 2.08", GBIUcode::S2DEX2, {0, 0, 0, 0}, false},  // 100
    {"2.0D, 04-01-96 (L3D Blast Corps)", GBIUcode::Unknown, {0, 0, 0, 0}, false},  // 101
    {"L3DEX 1.00", GBIUcode::Unknown, {0, 0, 0, 0}, false},  // 102
    {"L3DEX 1.21", GBIUcode::Unknown, {0, 0, 0, 0}, false},  // 103
    {"L3DEX 1.23", GBIUcode::Unknown, {0, 0, 0, 0}, false},  // 104
    {"L3DEX 1.23 (Variant)", GBIUcode::Unknown, {0, 0, 0, 0}, false},  // 105
    {"L3DEX2.fifo 2.05", GBIUcode::L3DEX2, {0, 0, 0, 0}, false},  // 106
    {"L3DEX2.fifo 2.05 (Acclaim)", GBIUcode::Unknown, {0, 0, 0, 0}, false},  // 107
    {"L3DEX2.fifo 2.08", GBIUcode::L3DEX2, {0, 0, 0, 0}, false},  // 108
    {"ZSortp 0.33", GBIUcode::Unknown, {0, 0, 0, 0}, false},  // 109
};

// Test builds may name a synthetic microcode's digests; it is then taken as the first F3D version.
#ifdef DRAVIX_FIXTURE_UCODE_TEXT_XXH3
#define DRAVIX_FIRST_F3D_TEXT true, DRAVIX_FIXTURE_UCODE_TEXT_XXH3
// The #ifdef tests the text digest alone, so a build that defines it has to define the data digest
// as well, or this name stays unresolved and the data table does not compile. The digests must
// cover the lengths given in the first rows: 0x1408 bytes of text and 0x800 bytes of data.
#define DRAVIX_FIRST_F3D_DATA true, DRAVIX_FIXTURE_UCODE_DATA_XXH3
#else
// The macro expands to two initialisers, the known flag and the hash, joined by a comma. The first
// text row therefore reads as size, known, hash, candidates in both kinds of build, and here its
// false flag keeps version 0 from being matched by its text.
#define DRAVIX_FIRST_F3D_TEXT false, 0x0000000000000000ULL
// The data half has to be switched together with the text half, so that version 0 is either known
// on both sides or on neither.
#define DRAVIX_FIRST_F3D_DATA false, 0x0000000000000000ULL
#endif

// Compact source form of a GBISegment, naming its versions by number where the finished segment
// holds pointers. The rows below are filled by position, so a change in the order of these fields
// has to be carried through both tables and the two macros above.
struct SegmentSpec {
    // Length in bytes of the prefix that the hash covers, counted from the start of the text or
    // data. It belongs to the hash: changing one without computing the other again gives an entry
    // that cannot match its microcode.
    uint32_t size;
    // Kept apart from the hash so that no hash value has to be reserved to mean "not known yet".
    // Completing a row takes both steps, setting this to true and filling in the hash; a hash
    // entered on its own leaves the row inactive.
    bool known;
    uint64_t hash;
    // Indices into kDescriptors of the versions that share this prefix. A single hash may leave
    // several open: the text row with {1, 2, 3} fits three versions, and the data row with {1}
    // fits one of them, so the two together name version 1.
    std::vector<int> candidates;
};

// Rows follow the database's numbering rather than their size; build() does the sorting. Each of
// the 110 versions appears in exactly one row here, alone or beside others with the same text
// prefix, and a new version needs its place in this table and in the data table. Size does not
// identify a microcode, since many rows share one: 0x1430, for instance, stands for versions as
// far apart as 17 and 48. Lengths range from 0xEA0 to 0x18D0 bytes.
const SegmentSpec kTextSpecs[] = {
    {0x1408, DRAVIX_FIRST_F3D_TEXT, {0}},
    {0x1400, true, 0x34EAA6E921BCF1B2ULL, {1, 2, 3}},
    {0x1408, true, 0x3E05E9BBE814C700ULL, {4}},
    {0x13F8, true, 0x7D8EB8BDCAE7DF81ULL, {13, 5, 11}},
    {0x1428, false, 0x0000000000000000ULL, {6}},
    {0x13F8, false, 0x0000000000000000ULL, {7}},
    {0x1418, false, 0x0000000000000000ULL, {8}},
    {0x1428, false, 0x0000000000000000ULL, {9}},
    {0x1418, false, 0x0000000000000000ULL, {10}},
    {0x1408, false, 0x0000000000000000ULL, {12}},
    {0x1400, false, 0x0000000000000000ULL, {14}},
    {0x1420, false, 0x0000000000000000ULL, {15}},
    {0x1418, false, 0x0000000000000000ULL, {16}},
    {0x1430, false, 0x0000000000000000ULL, {17}},
    {0x13E0, false, 0x0000000000000000ULL, {18}},
    {0x1410, false, 0x0000000000000000ULL, {19}},
    {0x13A0, false, 0x0000000000000000ULL, {20, 22}},
    {0x1230, false, 0x0000000000000000ULL, {21}},
    {0x1430, false, 0x0000000000000000ULL, {23, 30}},
    {0x1430, false, 0x0000000000000000ULL, {24}},
    {0x1430, false, 0x0000000000000000ULL, {25, 32}},
    {0x13D0, false, 0x0000000000000000ULL, {26}},
    {0x13C8, false, 0x0000000000000000ULL, {27}},
    {0x1430, false, 0x0000000000000000ULL, {28}},
    {0x1430, false, 0x0000000000000000ULL, {29}},
    {0x1430, false, 0x0000000000000000ULL, {31}},
    {0x13D0, false, 0x0000000000000000ULL, {33}},
    {0x13D0, false, 0x0000000000000000ULL, {34}},
    {0x13C8, false, 0x0000000000000000ULL, {35}},
    {0x1430, false, 0x0000000000000000ULL, {36}},
    {0x13C0, false, 0x0000000000000000ULL, {37, 38}},
    {0x13E8, false, 0x0000000000000000ULL, {39}},
    {0x1430, false, 0x0000000000000000ULL, {40, 43, 46}},
    {0x1430, false, 0x0000000000000000ULL, {41}},
    {0x1430, false, 0x0000000000000000ULL, {42, 48}},
    {0x14B0, false, 0x0000000000000000ULL, {44}},
    {0x1430, false, 0x0000000000000000ULL, {45}},
    {0x1430, false, 0x0000000000000000ULL, {47}},
    {0x1370, false, 0x0000000000000000ULL, {49}},
    {0x1188, false, 0x0000000000000000ULL, {50}},
    {0x1188, false, 0x0000000000000000ULL, {51}},
    {0x1390, false, 0x0000000000000000ULL, {52}},
    {0x1390, false, 0x0000000000000000ULL, {53}},
    {0x1390, false, 0x0000000000000000ULL, {54}},
    {0x1188, false, 0x0000000000000000ULL, {55, 59}},
    {0x1188, false, 0x0000000000000000ULL, {56, 60}},
    {0x1188, false, 0x0000000000000000ULL, {57}},
    {0x1390, false, 0x0000000000000000ULL, {58}},
    {0x1390, false, 0x0000000000000000ULL, {61}},
    {0x1390, false, 0x0000000000000000ULL, {62}},
    {0x1188, false, 0x0000000000000000ULL, {63}},
    {0x1188, false, 0x0000000000000000ULL, {64}},
    {0x1378, false, 0x0000000000000000ULL, {65}},
    {0x1630, false, 0x0000000000000000ULL, {66}},
    {0x13A0, false, 0x0000000000000000ULL, {67}},
    {0x13A0, false, 0x0000000000000000ULL, {68}},
    {0x1198, false, 0x0000000000000000ULL, {69}},
    {0x13A0, false, 0x0000000000000000ULL, {70}},
    {0x1198, false, 0x0000000000000000ULL, {71}},
    {0x1370, false, 0x0000000000000000ULL, {72}},
    {0x1390, false, 0x0000000000000000ULL, {73}},
    {0x1390, false, 0x0000000000000000ULL, {74}},
    {0x1390, false, 0x0000000000000000ULL, {75}},
    {0x1390, false, 0x0000000000000000ULL, {76}},
    {0x1390, false, 0x0000000000000000ULL, {77}},
    {0x1390, false, 0x0000000000000000ULL, {78}},
    {0x1390, false, 0x0000000000000000ULL, {79}},
    {0x13A0, false, 0x0000000000000000ULL, {80}},
    {0x13A0, false, 0x0000000000000000ULL, {81}},
    {0x1390, false, 0x0000000000000000ULL, {82}},
    {0x1630, false, 0x0000000000000000ULL, {83}},
    {0x1630, false, 0x0000000000000000ULL, {84}},
    {0xEA0, false, 0x0000000000000000ULL, {85}},
    {0xEA0, false, 0x0000000000000000ULL, {86}},
    {0xED0, false, 0x0000000000000000ULL, {87}},
    {0xED0, false, 0x0000000000000000ULL, {88}},
    {0x17E0, false, 0x0000000000000000ULL, {89}},
    {0x17E0, false, 0x0000000000000000ULL, {90}},
    {0x17E0, false, 0x0000000000000000ULL, {91}},
    {0x17E0, false, 0x0000000000000000ULL, {92}},
    {0x18C0, false, 0x0000000000000000ULL, {93}},
    {0x18C0, true, 0x7F6DEA6A33FF67BDULL, {94, 96, 97}},
    {0x18C0, false, 0x0000000000000000ULL, {95}},
    {0x18C0, false, 0x0000000000000000ULL, {98}},
    {0x18D0, false, 0x0000000000000000ULL, {99}},
    {0x18D0, false, 0x0000000000000000ULL, {100}},
    {0xFA8, false, 0x0000000000000000ULL, {101}},
    {0xF68, false, 0x0000000000000000ULL, {102}},
    {0xFF0, false, 0x0000000000000000ULL, {103, 105}},
    {0xFF0, false, 0x0000000000000000ULL, {104}},
    {0x1190, false, 0x0000000000000000ULL, {106}},
    {0x1190, false, 0x0000000000000000ULL, {107}},
    {0x1190, false, 0x0000000000000000ULL, {108}},
    {0x10B0, false, 0x0000000000000000ULL, {109}},
};

// Data prefixes group the versions differently from text prefixes, and that is what tells them
// apart. Versions 23 and 30 share a text row while 23 and 24 share a data row, so text {23, 30}
// with data {23, 24} leaves 23, and the same text with data {30} leaves 30. No two versions share
// both their text row and their data row; keep it so when merging rows, or a matching pair would
// stay ambiguous. Here too each version appears in exactly one row.
const SegmentSpec kDataSpecs[] = {
    {0x800, DRAVIX_FIRST_F3D_DATA, {0}},
    {0x800, true, 0x49651E384B48F694ULL, {1}},
    {0x800, false, 0x0000000000000000ULL, {2}},
    {0x800, false, 0x0000000000000000ULL, {3}},
    {0x800, true, 0x276AC049785A7E70ULL, {12, 4}},
    {0x800, false, 0x0000000000000000ULL, {5}},
    {0x800, false, 0x0000000000000000ULL, {6}},
    {0x800, false, 0x0000000000000000ULL, {7}},
    {0x800, false, 0x0000000000000000ULL, {8}},
    {0x800, false, 0x0000000000000000ULL, {9}},
    {0x800, false, 0x0000000000000000ULL, {10}},
    {0x800, false, 0x0000000000000000ULL, {11}},
    {0x800, false, 0x0000000000000000ULL, {13}},
    {0x800, false, 0x0000000000000000ULL, {14}},
    {0x800, false, 0x0000000000000000ULL, {15}},
    {0x800, false, 0x0000000000000000ULL, {16}},
    {0x800, false, 0x0000000000000000ULL, {17}},
    {0x800, false, 0x0000000000000000ULL, {18}},
    {0x800, false, 0x0000000000000000ULL, {19}},
    {0x800, false, 0x0000000000000000ULL, {20}},
    {0x800, false, 0x0000000000000000ULL, {21}},
    {0x800, false, 0x0000000000000000ULL, {22}},
    {0x800, false, 0x0000000000000000ULL, {23, 24}},
    {0x800, false, 0x0000000000000000ULL, {25}},
    {0x800, false, 0x0000000000000000ULL, {26}},
    {0x800, false, 0x0000000000000000ULL, {27}},
    {0x800, false, 0x0000000000000000ULL, {28}},
    {0x800, false, 0x0000000000000000ULL, {29}},
    {0x800, false, 0x0000000000000000ULL, {30}},
    {0x800, false, 0x0000000000000000ULL, {31}},
    {0x800, false, 0x0000000000000000ULL, {32}},
    {0x800, false, 0x0000000000000000ULL, {33}},
    {0x800, false, 0x0000000000000000ULL, {34}},
    {0x800, false, 0x0000000000000000ULL, {35}},
    {0x800, false, 0x0000000000000000ULL, {36}},
    {0x800, false, 0x0000000000000000ULL, {37}},
    {0x800, false, 0x0000000000000000ULL, {38}},
    {0x800, false, 0x0000000000000000ULL, {39}},
    {0x800, false, 0x0000000000000000ULL, {40, 41}},
    {0x800, false, 0x0000000000000000ULL, {42}},
    {0x800, false, 0x0000000000000000ULL, {43}},
    {0x800, false, 0x0000000000000000ULL, {44}},
    {0x800, false, 0x0000000000000000ULL, {45}},
    {0x800, false, 0x0000000000000000ULL, {46}},
    {0x800, false, 0x0000000000000000ULL, {47}},
    {0x800, false, 0x0000000000000000ULL, {48}},
    {0x420, true, 0x3BF767E62B44ABC6ULL, {49}},
    {0x410, false, 0x0000000000000000ULL, {50}},
    {0x3B0, false, 0x0000000000000000ULL, {51}},
    {0x420, false, 0x0000000000000000ULL, {52}},
    {0x420, false, 0x0000000000000000ULL, {53}},
    {0x420, false, 0x0000000000000000ULL, {54}},
    {0x410, false, 0x0000000000000000ULL, {55}},
    {0x410, false, 0x0000000000000000ULL, {56}},
    {0x430, false, 0x0000000000000000ULL, {57}},
    {0x420, false, 0x0000000000000000ULL, {58}},
    {0x410, false, 0x0000000000000000ULL, {59}},
    {0x410, false, 0x0000000000000000ULL, {60}},
    {0x420, false, 0x0000000000000000ULL, {61}},
    {0x420, false, 0x0000000000000000ULL, {62}},
    {0x410, false, 0x0000000000000000ULL, {63}},
    {0x410, false, 0x0000000000000000ULL, {64}},
    {0x420, false, 0x0000000000000000ULL, {65}},
    {0x420, false, 0x0000000000000000ULL, {66}},
    {0x420, false, 0x0000000000000000ULL, {67}},
    {0x420, false, 0x0000000000000000ULL, {68}},
    {0x410, false, 0x0000000000000000ULL, {69}},
    {0x420, false, 0x0000000000000000ULL, {70}},
    {0x410, false, 0x0000000000000000ULL, {71}},
    {0x420, false, 0x0000000000000000ULL, {72}},
    {0x420, false, 0x0000000000000000ULL, {73}},
    {0x420, false, 0x0000000000000000ULL, {74}},
    {0x420, false, 0x0000000000000000ULL, {75}},
    {0x420, false, 0x0000000000000000ULL, {76}},
    {0x420, false, 0x0000000000000000ULL, {77}},
    {0x420, false, 0x0000000000000000ULL, {78}},
    {0x420, false, 0x0000000000000000ULL, {79}},
    {0x420, false, 0x0000000000000000ULL, {80}},
    {0x420, false, 0x0000000000000000ULL, {81}},
    {0x420, false, 0x0000000000000000ULL, {82}},
    {0x420, false, 0x0000000000000000ULL, {83}},
    {0x420, false, 0x0000000000000000ULL, {84}},
    {0xFC0, false, 0x0000000000000000ULL, {85, 86}},
    {0xFC0, false, 0x0000000000000000ULL, {87, 88}},
    {0x3C0, false, 0x0000000000000000ULL, {89}},
    {0x3C0, false, 0x0000000000000000ULL, {90}},
    {0x3C0, false, 0x0000000000000000ULL, {91}},
    {0x3C0, false, 0x0000000000000000ULL, {92}},
    {0x390, true, 0xB3108E4928CB6B1DULL, {93}},
    {0x390, false, 0x0000000000000000ULL, {94}},
    {0x390, false, 0x0000000000000000ULL, {95}},
    {0x390, false, 0x0000000000000000ULL, {96}},
    {0x390, false, 0x0000000000000000ULL, {97}},
    {0x390, false, 0x0000000000000000ULL, {98}},
    {0x390, false, 0x0000000000000000ULL, {99}},
    {0x390, false, 0x0000000000000000ULL, {100}},
    {0x800, false, 0x0000000000000000ULL, {101}},
    {0x800, false, 0x0000000000000000ULL, {102}},
    {0x800, false, 0x0000000000000000ULL, {103}},
    {0x800, false, 0x0000000000000000ULL, {104}},
    {0x800, false, 0x0000000000000000ULL, {105}},
    {0x3F0, false, 0x0000000000000000ULL, {106}},
    {0x3F0, false, 0x0000000000000000ULL, {107}},
    {0x3F0, false, 0x0000000000000000ULL, {108}},
    {0x400, false, 0x0000000000000000ULL, {109}},
};

// Turns one table of specs into the segments that detection uses, one for each row. Rows without a
// known hash are carried over too, so whoever walks the result has to check the known flag before
// comparing hashes. An empty span gives an empty vector.
std::vector<GBISegment> build(std::span<const SegmentSpec> specs) {
    std::vector<GBISegment> out;
    for (const SegmentSpec& s : specs) {
        // A new segment for each row, so that the candidates of one row cannot run on into the
        // next.
        GBISegment seg;
        seg.size = s.size;
        seg.known = s.known;
        seg.hash = s.hash;
        // Replaces the index by the address of the descriptor. Nothing checks the range, so an
        // index outside 0 to 109 in a table would point past the array. The addresses stay valid
        // for the whole run because the array is static and never grows. As the text and data
        // segments point into the same array, a version found in both has the same pointer in
        // both, and candidate lists can be compared by address without looking at names.
        for (int i : s.candidates) seg.candidates.push_back(&kDescriptors[i]);
        // The move hands the candidate list over without copying it; seg is not read again before
        // it goes out of scope.
        out.push_back(std::move(seg));
    }
    // Ascending size lets a reader lengthen a running hash from one prefix to the next instead of
    // starting again for each row. The sort is stable, so rows of equal size keep their table
    // order: the text rows 0x1408 {0}, 0x1400 {1, 2, 3} and 0x1408 {4} come out as {1, 2, 3}, {0},
    // {4}. The comparison must stay a strict less-than, because the sort requires that equal sizes
    // count as neither before nor after each other.
    std::stable_sort(out.begin(), out.end(), [](const GBISegment& a, const GBISegment& b) { return a.size < b.size; });
    return out;
}

}  // namespace

// The span takes its length of 110 from the array type and copies nothing. Its positions are the
// same indices that the segment tables use, and it stays valid until the program ends.
std::span<const GBIDescriptor> gbiDescriptors() { return kDescriptors; }

// Hands out a reference to one shared, read-only vector. A caller that wants a changed table takes
// a copy, whose candidates still point at the descriptors in this file.
const std::vector<GBISegment>& defaultTextSegments() {
    // The local static is built on the first call, and the language guarantees that threads
    // arriving together wait for that one build. The spec table holds vectors and is itself filled
    // at start-up, so this must not be called from the static initialiser of another source file,
    // which might run before the table exists.
    static const std::vector<GBISegment> segments = build(kTextSpecs);
    return segments;
}

// Data counterpart of the text function, with a static of its own, so either table can be asked
// for first or alone. After sorting, the 0x390 rows of versions 93 to 100 stand at the front and
// the two 0xFC0 rows at the end.
const std::vector<GBISegment>& defaultDataSegments() {
    // The same start-up condition holds here, as kDataSpecs also contains vectors.
    static const std::vector<GBISegment> segments = build(kDataSpecs);
    return segments;
}

}  // namespace dravix
