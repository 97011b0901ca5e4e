// Skin toning's tables and mask shaping.
#include "retouchkit/skin_toning.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "retouchkit/feature_params.h"
#include "retouchkit/filters.h"
#include "retouchkit/masked_tables.h"
#include "retouchkit/primitives.h"
#include "retouchkit/region_ops.h"
#include "retouchkit/shine_mask.h"
#include "retouchkit/skin_colour_map.h"
#include "retouchkit/skin_pass.h"
#include "retouchkit/skin_smoothing.h"
#include "retouchkit/stage_geometry.h"

namespace vmrk {

// Smooth, rising curves through the measured rows (the foundation's lower bound dips after 128).
const uint8_t kToneWhiteLuma[256] = {
    0, 2, 4, 5, 7, 9, 11, 13, 15, 16, 18, 20, 22, 24, 26, 27,
    29, 31, 33, 35, 37, 38, 40, 42, 44, 46, 47, 49, 51, 53, 55, 56,
    58, 60, 61, 63, 65, 67, 68, 70, 72, 74, 75, 77, 79, 81, 82, 84,
    86, 87, 89, 91, 92, 94, 96, 97, 99, 100, 102, 104, 105, 107, 108, 110,
    111, 112, 114, 115, 117, 118, 120, 121, 122, 124, 125, 126, 128, 129, 130, 132,
    133, 134, 136, 137, 138, 139, 141, 142, 143, 144, 145, 146, 148, 149, 150, 151,
    152, 153, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163, 164, 165, 166, 167,
    167, 168, 169, 170, 171, 172, 173, 173, 174, 175, 176, 177, 178, 178, 179, 180,
    181, 182, 183, 184, 184, 185, 186, 187, 188, 188, 189, 190, 191, 192, 192, 193,
    194, 195, 196, 196, 197, 198, 199, 199, 200, 201, 202, 202, 203, 204, 205, 205,
    206, 207, 207, 208, 209, 209, 210, 211, 211, 212, 213, 213, 214, 215, 215, 216,
    216, 217, 218, 218, 219, 220, 220, 221, 221, 222, 223, 223, 224, 224, 225, 225,
    226, 227, 227, 228, 228, 229, 229, 230, 231, 231, 232, 232, 233, 233, 234, 234,
    235, 236, 236, 237, 237, 238, 238, 239, 239, 240, 240, 241, 241, 242, 242, 243,
    243, 243, 244, 244, 245, 245, 246, 246, 246, 247, 247, 248, 248, 248, 249, 249,
    249, 250, 250, 251, 251, 251, 252, 252, 252, 253, 253, 253, 254, 254, 255, 255,
};
const uint8_t kToneNeutralCb[256] = {
    0, 1, 3, 4, 5, 6, 8, 9, 10, 11, 13, 14, 15, 16, 18, 19,
    20, 21, 23, 24, 25, 26, 28, 29, 30, 31, 33, 34, 35, 36, 38, 39,
    40, 41, 42, 44, 45, 46, 47, 48, 50, 51, 52, 53, 54, 56, 57, 58,
    59, 60, 61, 63, 64, 65, 66, 67, 68, 69, 71, 72, 73, 74, 75, 76,
    77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 88, 89, 90, 91, 92, 93,
    94, 95, 96, 97, 98, 99, 99, 100, 101, 102, 103, 104, 105, 106, 106, 107,
    108, 109, 109, 110, 111, 112, 112, 113, 114, 114, 115, 116, 116, 117, 117, 118,
    119, 119, 120, 120, 121, 121, 122, 123, 123, 124, 124, 125, 126, 126, 127, 127,
    128, 129, 129, 130, 130, 131, 132, 132, 133, 133, 134, 135, 135, 136, 136, 137,
    137, 138, 139, 139, 140, 140, 141, 142, 142, 143, 144, 144, 145, 146, 147, 147,
    148, 149, 150, 150, 151, 152, 153, 154, 155, 156, 157, 157, 158, 159, 160, 161,
    162, 163, 164, 165, 166, 167, 168, 170, 171, 172, 173, 174, 175, 176, 177, 178,
    179, 180, 181, 182, 183, 184, 185, 187, 188, 189, 190, 191, 192, 193, 195, 196,
    197, 198, 199, 200, 202, 203, 204, 205, 206, 208, 209, 210, 211, 212, 214, 215,
    216, 217, 218, 220, 221, 222, 223, 225, 226, 227, 228, 230, 231, 232, 233, 235,
    236, 237, 238, 240, 241, 242, 244, 245, 246, 247, 249, 250, 251, 252, 254, 255,
};
const uint8_t kToneNeutralCr[256] = {
    0, 1, 2, 4, 5, 6, 7, 9, 10, 11, 12, 14, 15, 16, 17, 18,
    20, 21, 22, 23, 25, 26, 27, 28, 29, 31, 32, 33, 34, 35, 37, 38,
    39, 40, 41, 43, 44, 45, 46, 47, 48, 49, 51, 52, 53, 54, 55, 56,
    57, 59, 60, 61, 62, 63, 64, 65, 66, 67, 69, 70, 71, 72, 73, 74,
    75, 76, 77, 78, 79, 80, 81, 82, 84, 85, 86, 87, 88, 89, 90, 91,
    92, 93, 94, 95, 96, 97, 98, 99, 100, 101, 102, 103, 104, 105, 105, 106,
    107, 108, 109, 109, 110, 111, 111, 112, 113, 114, 114, 115, 116, 116, 117, 117,
    118, 119, 119, 120, 121, 121, 122, 122, 123, 124, 124, 125, 125, 126, 127, 127,
    128, 129, 129, 130, 131, 131, 132, 132, 133, 134, 134, 135, 135, 136, 137, 137,
    138, 139, 139, 140, 140, 141, 142, 142, 143, 144, 145, 145, 146, 147, 147, 148,
    149, 150, 151, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163,
    164, 165, 166, 167, 168, 169, 170, 171, 172, 174, 175, 176, 177, 178, 179, 180,
    181, 182, 183, 184, 185, 186, 187, 189, 190, 191, 192, 193, 194, 195, 196, 197,
    199, 200, 201, 202, 203, 204, 205, 207, 208, 209, 210, 211, 212, 213, 215, 216,
    217, 218, 219, 221, 222, 223, 224, 225, 227, 228, 229, 230, 231, 233, 234, 235,
    236, 238, 239, 240, 241, 243, 244, 245, 246, 248, 249, 250, 251, 253, 254, 255,
};
const uint8_t kTonePaleLuma[256] = {
    0, 1, 2, 4, 5, 6, 7, 9, 10, 11, 12, 14, 15, 16, 17, 19,
    20, 21, 22, 24, 25, 26, 27, 28, 30, 31, 32, 33, 34, 36, 37, 38,
    39, 40, 41, 42, 43, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55,
    56, 57, 58, 59, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72,
    73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 86, 87, 88, 89,
    90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100, 101, 102, 103, 104, 105,
    106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121,
    122, 123, 124, 125, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 136,
    137, 138, 139, 140, 141, 142, 143, 144, 145, 146, 147, 148, 149, 150, 151, 152,
    153, 154, 155, 155, 156, 157, 158, 159, 160, 161, 162, 163, 164, 165, 166, 167,
    168, 169, 170, 171, 172, 173, 174, 175, 176, 177, 177, 178, 179, 180, 181, 182,
    183, 184, 185, 186, 187, 188, 189, 190, 191, 192, 192, 193, 194, 195, 196, 197,
    198, 199, 200, 201, 202, 203, 203, 204, 205, 206, 207, 208, 209, 210, 211, 212,
    213, 213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 222, 223, 224, 225, 226,
    227, 228, 229, 230, 231, 232, 232, 233, 234, 235, 236, 237, 238, 239, 240, 241,
    241, 242, 243, 244, 245, 246, 247, 248, 249, 250, 250, 251, 252, 253, 254, 255,
};
const uint8_t kToneWarmLuma[256] = {
    0, 1, 2, 3, 4, 5, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14,
    15, 16, 17, 18, 19, 20, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29,
    30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 43, 44,
    45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60,
    61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76,
    76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91,
    92, 93, 94, 95, 96, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 106,
    107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122,
    123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138,
    139, 140, 141, 142, 143, 144, 145, 146, 147, 148, 149, 150, 151, 152, 153, 154,
    155, 156, 157, 158, 159, 160, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170,
    171, 172, 173, 174, 175, 176, 177, 178, 179, 180, 181, 182, 183, 184, 185, 186,
    187, 188, 189, 190, 191, 192, 193, 194, 195, 196, 197, 198, 200, 201, 202, 203,
    204, 205, 206, 207, 208, 209, 210, 211, 212, 213, 215, 216, 217, 218, 219, 220,
    221, 222, 223, 224, 225, 226, 228, 229, 230, 231, 232, 233, 234, 235, 236, 237,
    238, 240, 241, 242, 243, 244, 245, 246, 247, 248, 250, 251, 252, 253, 254, 255,
};
const uint8_t kToneWarmCb[256] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 11, 12, 13, 14,
    15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 26, 27, 28, 29,
    30, 31, 32, 33, 33, 34, 35, 36, 37, 38, 38, 39, 40, 41, 41, 42,
    43, 44, 45, 45, 46, 47, 48, 49, 49, 50, 51, 52, 53, 53, 54, 55,
    56, 57, 58, 59, 59, 60, 61, 62, 63, 64, 64, 65, 66, 67, 68, 69,
    70, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84,
    85, 86, 87, 88, 90, 91, 92, 93, 95, 96, 97, 99, 100, 101, 103, 104,
    105, 107, 108, 110, 111, 113, 114, 115, 117, 118, 120, 121, 123, 124, 125, 127,
    128, 129, 131, 132, 133, 135, 136, 138, 139, 141, 142, 143, 145, 146, 148, 149,
    151, 152, 153, 155, 156, 157, 159, 160, 161, 163, 164, 165, 166, 168, 169, 170,
    171, 172, 173, 174, 175, 176, 177, 178, 179, 180, 181, 182, 183, 184, 185, 186,
    186, 187, 188, 189, 190, 191, 192, 192, 193, 194, 195, 196, 197, 197, 198, 199,
    200, 201, 202, 203, 203, 204, 205, 206, 207, 207, 208, 209, 210, 211, 211, 212,
    213, 214, 215, 215, 216, 217, 218, 219, 219, 220, 221, 222, 223, 223, 224, 225,
    226, 227, 228, 229, 230, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239, 240,
    241, 242, 243, 244, 245, 246, 246, 247, 248, 249, 250, 251, 252, 253, 254, 255,
};
const uint8_t kToneStrongChroma[256] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 13, 14,
    15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 27, 28, 29,
    30, 31, 32, 32, 33, 34, 35, 36, 36, 37, 38, 38, 39, 40, 41, 41,
    42, 43, 43, 44, 45, 46, 46, 47, 48, 49, 49, 50, 51, 52, 52, 53,
    54, 55, 56, 56, 57, 58, 59, 60, 61, 61, 62, 63, 64, 65, 66, 66,
    67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82,
    83, 84, 85, 86, 88, 89, 90, 92, 93, 94, 96, 97, 98, 100, 101, 103,
    104, 106, 107, 109, 110, 112, 113, 115, 116, 118, 119, 121, 122, 124, 125, 127,
    128, 129, 131, 132, 134, 135, 137, 138, 140, 141, 143, 144, 146, 147, 149, 150,
    152, 153, 155, 156, 158, 159, 160, 162, 163, 164, 166, 167, 168, 170, 171, 172,
    173, 174, 175, 176, 177, 178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188,
    189, 190, 190, 191, 192, 193, 194, 195, 195, 196, 197, 198, 199, 200, 200, 201,
    202, 203, 204, 204, 205, 206, 207, 207, 208, 209, 210, 210, 211, 212, 213, 213,
    214, 215, 215, 216, 217, 218, 218, 219, 220, 220, 221, 222, 223, 224, 224, 225,
    226, 227, 228, 229, 229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239, 240,
    241, 242, 243, 243, 244, 245, 246, 247, 248, 249, 250, 251, 252, 253, 254, 255,
};
const uint8_t kToneTanLuma[256] = {
    0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7,
    8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15,
    16, 17, 17, 18, 18, 19, 19, 20, 20, 21, 21, 22, 23, 23, 24, 24,
    25, 25, 26, 27, 27, 28, 28, 29, 29, 30, 31, 31, 32, 32, 33, 33,
    34, 35, 35, 36, 36, 37, 37, 38, 39, 39, 40, 40, 41, 41, 42, 43,
    43, 44, 44, 45, 46, 46, 47, 47, 48, 49, 49, 50, 50, 51, 52, 52,
    53, 54, 54, 55, 56, 56, 57, 58, 58, 59, 60, 60, 61, 62, 63, 63,
    64, 65, 66, 66, 67, 68, 68, 69, 70, 71, 71, 72, 73, 74, 74, 75,
    76, 77, 78, 78, 79, 80, 81, 81, 82, 83, 84, 84, 85, 86, 87, 88,
    88, 89, 90, 91, 92, 92, 93, 94, 95, 96, 97, 97, 98, 99, 100, 101,
    102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117,
    118, 119, 120, 121, 122, 124, 125, 126, 127, 128, 129, 131, 132, 133, 134, 136,
    137, 138, 140, 141, 142, 144, 145, 147, 148, 150, 151, 153, 154, 156, 157, 159,
    160, 162, 164, 165, 167, 169, 170, 172, 174, 175, 177, 179, 181, 183, 184, 186,
    188, 190, 192, 194, 196, 198, 200, 202, 204, 206, 208, 210, 212, 215, 217, 219,
    221, 224, 226, 228, 230, 233, 235, 237, 239, 242, 244, 246, 248, 251, 253, 255,
};
const uint8_t kToneMildChroma[256] = {
    0, 1, 2, 3, 4, 5, 5, 6, 7, 8, 9, 10, 11, 12, 13, 13,
    14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 23, 24, 25, 26, 27, 28,
    29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 39, 40, 41, 42, 43,
    44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59,
    60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75,
    76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91,
    92, 93, 94, 95, 96, 97, 98, 100, 101, 102, 103, 104, 105, 106, 107, 109,
    110, 111, 112, 113, 114, 115, 117, 118, 119, 120, 121, 122, 123, 125, 126, 127,
    128, 129, 130, 131, 133, 134, 135, 136, 137, 138, 139, 141, 142, 143, 144, 145,
    146, 147, 149, 150, 151, 152, 153, 154, 155, 156, 158, 159, 160, 161, 162, 163,
    164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175, 176, 177, 178, 179,
    180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191, 192, 193, 194, 195,
    196, 197, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 211,
    212, 213, 214, 215, 216, 217, 218, 218, 219, 220, 221, 222, 223, 224, 225, 226,
    227, 228, 229, 230, 231, 232, 233, 233, 234, 235, 236, 237, 238, 239, 240, 241,
    242, 242, 243, 244, 245, 246, 247, 248, 249, 250, 251, 251, 252, 253, 254, 255,
};
const uint8_t kToneFoundationHigh[256] = {
    0, 2, 3, 5, 6, 8, 9, 11, 13, 14, 16, 17, 19, 20, 22, 24,
    25, 27, 28, 30, 31, 33, 35, 36, 38, 39, 41, 42, 44, 45, 47, 48,
    50, 52, 53, 55, 56, 58, 59, 61, 62, 64, 65, 67, 68, 70, 71, 73,
    74, 76, 77, 79, 80, 81, 83, 84, 86, 87, 89, 90, 91, 93, 94, 96,
    97, 98, 100, 101, 103, 104, 105, 107, 108, 110, 111, 113, 114, 116, 117, 118,
    120, 121, 123, 124, 125, 126, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137,
    138, 139, 139, 140, 141, 141, 142, 143, 143, 144, 144, 145, 145, 146, 146, 146,
    147, 147, 148, 148, 149, 149, 150, 150, 151, 151, 152, 152, 153, 154, 154, 155,
    156, 157, 158, 159, 160, 161, 163, 164, 165, 167, 168, 170, 172, 173, 175, 177,
    178, 180, 182, 184, 185, 187, 189, 190, 192, 193, 195, 196, 197, 199, 200, 201,
    202, 203, 204, 205, 206, 207, 207, 208, 209, 210, 211, 211, 212, 213, 213, 214,
    215, 216, 216, 217, 218, 218, 219, 219, 220, 221, 221, 222, 223, 223, 224, 224,
    225, 226, 226, 227, 227, 228, 229, 229, 230, 230, 231, 231, 232, 232, 233, 234,
    234, 235, 235, 236, 236, 237, 237, 238, 238, 239, 239, 240, 240, 241, 241, 242,
    242, 242, 243, 243, 244, 244, 245, 245, 246, 246, 246, 247, 247, 248, 248, 248,
    249, 249, 250, 250, 251, 251, 251, 252, 252, 253, 253, 253, 254, 254, 255, 255,
};
const uint8_t kToneFoundationLow[256] = {
    0, 0, 1, 1, 2, 2, 3, 3, 3, 4, 4, 5, 5, 6, 6, 6,
    7, 7, 8, 8, 9, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14,
    14, 14, 15, 15, 16, 16, 17, 17, 18, 18, 19, 19, 20, 20, 21, 21,
    22, 23, 23, 24, 24, 25, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30,
    31, 32, 32, 33, 33, 34, 35, 35, 36, 36, 37, 38, 38, 39, 40, 40,
    41, 42, 42, 43, 44, 44, 45, 46, 47, 48, 48, 49, 50, 51, 52, 53,
    54, 55, 56, 57, 59, 60, 62, 63, 65, 67, 68, 70, 72, 74, 76, 78,
    79, 81, 83, 85, 87, 90, 92, 94, 96, 98, 100, 102, 104, 105, 107, 109,
    111, 110, 108, 106, 105, 104, 102, 102, 102, 102, 102, 102, 102, 103, 104, 104,
    105, 106, 107, 107, 108, 109, 110, 110, 111, 112, 113, 114, 114, 115, 116, 117,
    118, 119, 120, 121, 122, 123, 124, 126, 127, 128, 129, 130, 132, 133, 134, 136,
    137, 138, 140, 141, 142, 144, 145, 146, 148, 149, 151, 152, 153, 155, 156, 158,
    159, 160, 162, 163, 165, 166, 167, 169, 170, 172, 173, 175, 176, 178, 179, 180,
    182, 183, 185, 186, 188, 189, 191, 192, 194, 195, 197, 198, 200, 201, 203, 204,
    206, 208, 209, 211, 212, 214, 215, 217, 218, 220, 221, 223, 224, 226, 228, 229,
    231, 232, 234, 235, 237, 238, 240, 242, 243, 245, 246, 248, 249, 251, 252, 254,
};

const uint8_t kToneWhiteFactor[26] = {6, 6, 6, 6, 6, 6, 6, 6, 7, 8, 9, 10, 10, 10, 10, 10, 9, 8, 8, 8, 8, 7, 7, 7, 6, 6};
const uint8_t kToneTanFactor[26] = {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 8, 9, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10};

const BuiltInSkinModel kBuiltInSkinModel = {
    {130, 114, 147}, {-96, 0, 127, 64, 6, 0, 3, 127, 0}, 532480, 557 * 4096,
};

namespace {

inline int32_t maxI(int32_t a, int32_t b) {
    return a > b ? a : b;
}
inline int32_t minI(int32_t a, int32_t b) {
    return a < b ? a : b;
}

// The body round a face that Full Body toning reaches, in face sizes (see keepToTheFacesBodies).
constexpr double kBodyBeside = 0.9, kBodyBelow = 1.5, kBodyFade = 0.5;

void identity(uint8_t* t) {
    for (int32_t i = 0; i < 256; ++i) t[i] = uint8_t(i);
}

// Index of a brightness factor table for a mean luma.
inline int32_t factorIndex(int32_t meanLuma) {
    const int32_t i = meanLuma / 10;
    return i < 0 ? 0 : (i > 25 ? 25 : i);
}

// Chroma pulled towards a target, held between the foundation bounds widened by the target's
// saturation d2 (0..3200).
void foundationTable(int32_t target, int64_t a, int64_t d2, uint8_t* out) {
    for (int64_t i = 0; i < 256; ++i) {
        const int64_t pull = (target * a + i * (4096 - a)) / 4096;
        const int64_t low = (int64_t(kToneFoundationLow[i]) * d2 + i * (3200 - d2)) / 3200;
        const int64_t high = (int64_t(kToneFoundationHigh[i]) * d2 + i * (3200 - d2)) / 3200;
        const int64_t v = pull > low ? pull : low;
        out[i] = uint8_t(v < high ? v : high);
    }
}

}  // namespace

void blendToneCurve(const uint8_t* curve, int64_t w, uint8_t* out) {
    for (int64_t i = 0; i < 256; ++i) {
        const int64_t v = (int64_t(curve[i]) * w + i * (4096 - w)) / 4096;
        out[i] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

int32_t buildSkinToneTables(int32_t type, int32_t level, int32_t meanLuma, int32_t chroma2, uint8_t targetCb,
                            uint8_t targetCr, uint8_t* Y, uint8_t* Cb, uint8_t* Cr) {
    identity(Y);
    identity(Cb);
    identity(Cr);
    const int64_t L = level, s = 16 * L;
    switch (type) {
        case kToneWhite: {
            const int64_t s2 = 16 * minI(level + 30, 255);
            blendToneCurve(kToneWhiteLuma, ((int64_t(kToneWhiteFactor[factorIndex(meanLuma)]) * 4096 / 10) * s2) / 4096, Y);
            blendToneCurve(kToneNeutralCb, s2, Cb);
            blendToneCurve(kToneNeutralCr, s2, Cr);
            return kKitOk;
        }
        case kTonePale:
            blendToneCurve(kTonePaleLuma, s, Y);
            blendToneCurve(kToneNeutralCb, s * 4915 / 4096, Cb);
            blendToneCurve(kToneNeutralCr, s * 4915 / 4096, Cr);
            return kKitOk;
        case kToneWarm:
            blendToneCurve(kToneWarmLuma, s, Y);
            blendToneCurve(kToneWarmCb, s, Cb);
            blendToneCurve(kToneStrongChroma, s, Cr);
            return kKitOk;
        case kToneTan: {
            blendToneCurve(kToneTanLuma, ((int64_t(kToneTanFactor[factorIndex(meanLuma)]) * 4096 / 10) * s) / 4096, Y);
            if (chroma2 > 600) {
                blendToneCurve(kToneMildChroma, s, Cr);
                return kKitOk;
            }
            const int64_t c = maxI(chroma2, 200), k = 1700 - (5 * c) / 2;
            blendToneCurve(kToneStrongChroma, ((4096 * k / 1000) * s) / 4096, Cr);
            if (chroma2 > 399) blendToneCurve(kToneMildChroma, s * 2703 / 4096, Cb);
            else blendToneCurve(kToneStrongChroma, ((4096 * ((9 * k) / 10) / 1000) * s) / 4096, Cb);
            return kKitOk;
        }
        case kToneFoundation: {
            const int64_t a = L * 2728 / 256;
            int64_t d2 = int64_t(targetCb - 128) * (targetCb - 128) + int64_t(targetCr - 128) * (targetCr - 128);
            if (d2 > 3200) d2 = 3200;
            foundationTable(targetCb, a, d2, Cb);
            foundationTable(targetCr, a, d2, Cr);
            return kKitOk;
        }
        default: return kKitBadArgument;
    }
}

int32_t chooseToneMode(int32_t type, int32_t mode, int32_t aw, int32_t ah, int32_t largest) {
    if (type == kToneFoundation) mode = kToneModeFace;
    const uint32_t longest = uint32_t(maxI(aw, ah));
    if (largest > 0 && 10u * longest / uint32_t(largest) < 26u) mode = kToneModeBody;
    return mode;
}

namespace {

// Each mask value S becomes ((A M2 + 127 + (255 - M2) S) 257) / 65536, A the mean of the mask over
// the (k | 1)-square round it, clipped at the edges. The window's row sums roll down the mask in
// a table (k | 1) + 1 rows high, holding the rows' prefix sums as they were before the update.
int32_t liftAroundFaces(RetouchAllocator* a, ImageDescriptor* mask, const ImageDescriptor* m2, int32_t k) {
    const int32_t w = int32_t(mask->width), h = int32_t(mask->height), n = k | 1, r = n / 2;
    const uint64_t entries = uint64_t(w + 1) * uint64_t(n + 1);
    auto* table = entries * 4 <= UINT32_MAX ? static_cast<uint32_t*>(kitAlloc(a, uint32_t(entries * 4))) : nullptr;
    if (!table) return kKitNoMemory;
    uint32_t* window = table + int64_t(n) * (w + 1);  // column-prefix sums of the rows in the window
    std::memset(window, 0, size_t(w + 1) * 4);
    uint8_t* s = mask->planes[0].data;
    const int32_t ss = mask->planes[0].stride;
    auto ringRow = [&](int32_t y) { return table + int64_t(y % n) * (w + 1); };
    auto load = [&](int32_t y) {
        uint32_t* row = ringRow(y);
        const uint8_t* src = s + int64_t(y) * ss;
        row[0] = 0;
        for (int32_t x = 0; x < w; ++x) row[x + 1] = row[x] + src[x];
        for (int32_t x = 0; x <= w; ++x) window[x] += row[x];
    };
    auto drop = [&](int32_t y) {
        const uint32_t* row = ringRow(y);
        for (int32_t x = 0; x <= w; ++x) window[x] -= row[x];
    };
    for (int32_t y = 0; y < minI(r, h); ++y) load(y);
    for (int32_t y = 0; y < h; ++y) {
        if (y + r < h) load(y + r);
        const int32_t y0 = maxI(0, y - r), y1 = minI(h - 1, y + r), rows = y1 - y0 + 1;
        uint8_t* out = s + int64_t(y) * ss;
        const uint8_t* g = m2->planes[0].data + int64_t(y) * m2->planes[0].stride;
        for (int32_t x = 0; x < w; ++x) {
            const int32_t x0 = maxI(0, x - r), x1 = minI(w - 1, x + r);
            const uint32_t sum = window[x1 + 1] - window[x0];
            const int64_t A = sum / uint32_t(rows * (x1 - x0 + 1));
            const int64_t M = g[x];
            out[x] = uint8_t(((A * M + 127 + (255 - M) * out[x]) * 257) / 65536);
        }
        if (y - r >= 0) drop(y - r);
    }
    kitFree(a, table);
    return kKitOk;
}


// Full Body toning tones the skin of the call's own faces and their bodies: round each face a
// box from a quarter of its height above it to kBodyBelow heights below, kBodyBeside widths to
// either side, fading out over its outer kBodyFade of a face width. The platform retouches a
// photo face by face, one call each: without this every call would tone every person's skin
// again, as often as the photo has faces.
void keepToTheFacesBodies(ImageDescriptor* mask, const FaceWorkRecord* recs, int32_t n, uint32_t fm, KitRect* region) {
    const int32_t mw = int32_t(mask->width), mh = int32_t(mask->height);
    struct Body {
        double x0, y0, x1, y1, fade;
    };
    Body bodies[8];
    int32_t count = 0;
    int32_t bx0 = mw, by0 = mh, bx1 = 0, by1 = 0;
    for (int32_t i = 0; i < n && count < 8; ++i) {
        if (!recs[i].stageFlag) continue;
        KitRect r;
        scaleRectFixed(&recs[i].entry.faceRect, &r, fm, fm);
        if (r.width <= 0 || r.height <= 0) continue;
        Body& b = bodies[count++];
        b.x0 = r.x - kBodyBeside * r.width, b.x1 = r.x + r.width + kBodyBeside * r.width;
        b.y0 = r.y - 0.25 * r.height, b.y1 = r.y + r.height + kBodyBelow * r.height;
        b.fade = kBodyFade * r.width;
        bx0 = minI(bx0, maxI(0, int32_t(b.x0))), by0 = minI(by0, maxI(0, int32_t(b.y0)));
        bx1 = maxI(bx1, minI(mw, int32_t(b.x1) + 1)), by1 = maxI(by1, minI(mh, int32_t(b.y1) + 1));
    }
    // More faces than that in one call: the whole photo, as before.
    if (count == 0 || count == 8 || n > 8) return;
    uint8_t* sp = mask->planes[0].data;
    const int32_t ss = mask->planes[0].stride;
    for (int32_t y = 0; y < mh; ++y)
        for (int32_t x = 0; x < mw; ++x) {
            double w = 0;
            for (int32_t i = 0; i < count; ++i) {
                const Body& b = bodies[i];
                const double d = std::fmin(std::fmin(x - b.x0, b.x1 - x), std::fmin(y - b.y0, b.y1 - y));
                w = std::fmax(w, d <= 0 ? 0 : (d >= b.fade ? 1 : d / b.fade));
            }
            uint8_t& v = sp[int64_t(y) * ss + x];
            v = uint8_t(std::lround(v * w));
        }
    if (bx1 > bx0 && by1 > by0) *region = {bx0, by0, bx1 - bx0, by1 - by0};
}

}  // namespace

int32_t shapeToningMask(RetouchCore* core, ImageDescriptor* mask, int32_t F, int32_t mode, KitRect* region) {
    if (!core || !mask || !mask->planes[0].data || !region) return kKitBadArgument;
    RetouchAllocator* a = core->allocator;
    const ApplyFormatState& f = core->format;
    const int32_t aw = int32_t(f.analysisWidth), ah = int32_t(f.analysisHeight);
    const int32_t mw = int32_t(mask->width), mh = int32_t(mask->height);
    *region = {0, 0, mw, mh};
    ImageDescriptor M2{};
    int32_t s = RetouchAllocator::allocGreyImage(a, &M2, uint32_t(mw), uint32_t(mh));
    if (s != kKitOk) return s;
    const int32_t Fm = int32_t(int64_t(F) * mw / aw);
    s = boxFilterPasses(core, mask, uint32_t(maxI(Fm / 12, 3)), 1);
    if (s == kKitOk && Fm / 16 > 1) s = boxFilterPasses(core, mask, uint32_t(Fm / 16), 1);
    const FaceWorkRecord* recs = core->stageRecords;
    const int32_t n = recs ? core->stageRecordCount : 0;
    uint8_t* m2 = M2.planes[0].data;
    uint8_t* sp = mask->planes[0].data;
    if (s == kKitOk && mode == kToneModeBody) {
        std::memset(m2, 255, size_t(mw) * mh);
        const uint32_t fm = uint32_t(int64_t(maxI(mw, mh)) * 1024 / maxI(aw, ah));
        for (int32_t i = 0; i < n; ++i) {
            if (!recs[i].stageFlag) continue;
            KitRect r;
            scaleRectFixed(&recs[i].entry.faceRect, &r, fm, fm);
            const int32_t third = r.width - r.width / 3;
            KitRect centre{r.x + (r.width / 3) / 2, r.y, third, r.height - third / 6};
            clampRectToImage(&centre, mw, mh);
            fillPlaneRect(&centre, &M2, 0);
        }
        const int32_t k = maxI(Fm / 8, 3);
        s = boxFilterPasses(core, &M2, uint32_t(k), 2);
        if (s == kKitOk) s = liftAroundFaces(a, mask, &M2, k);
        if (s == kKitOk) keepToTheFacesBodies(mask, recs, n, fm, region);
    } else if (s == kKitOk) {
        std::memset(m2, 0, size_t(mw) * mh);
        const int32_t fx = int32_t(int64_t(mw) * 1024 / aw), fy = int32_t(int64_t(mh) * 1024 / ah);
        int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
        bool any = false;
        for (int32_t i = 0; i < n; ++i) {
            if (!recs[i].stageFlag) continue;
            any = true;
            RetouchFaceEntry e;
            scaleFaceEntry(&recs[i].entry, &e, fx, fy);
            KitRect box;
            rotatedFaceBox(&e, mw, mh, f.applyImage.format, &box);
            if (box.width <= 0 || box.height <= 0) continue;
            fillPlaneRect(&box, &M2, 255);
            x0 = minI(x0, box.x), y0 = minI(y0, box.y);
            x1 = maxI(x1, box.x + box.width), y1 = maxI(y1, box.y + box.height);
        }
        if (!any) {
            s = boxFilterPasses(core, mask, uint32_t(maxI(Fm / 8, 3)), 1);
        } else {
            s = boxFilterPasses(core, &M2, uint32_t(maxI(Fm / 4, 3)), 3);
            if (s == kKitOk) {
                if (x1 >= 0) {
                    const int32_t e = maxI(3 * Fm / 8, 3);
                    KitRect u{x0 - e, y0 - e, x1 - x0 + 2 * e, y1 - y0 + 2 * e};
                    if (u.x < 0) u.width += u.x, u.x = 0;
                    if (u.y < 0) u.height += u.y, u.y = 0;
                    clampRectToImage(&u, mw, mh);
                    *region = u;
                }
                for (int32_t y = 0; y < mh; ++y)
                    for (int32_t x = 0; x < mw; ++x) {
                        uint8_t& v = sp[int64_t(y) * mask->planes[0].stride + x];
                        v = uint8_t((v * m2[int64_t(y) * mw + x]) >> 8);
                    }
            }
        }
    }
    RetouchAllocator::freeImage(a, &M2);
    return s;
}

int32_t applySkinToning(RetouchCore* core) {
    if (!core) return kKitBadArgument;
    RetouchAllocator* a = core->allocator;
    ImageDescriptor& target = core->format.applyImage;
    const ApplyFormatState& f = core->format;
    const int32_t W = int32_t(f.imageWidth), H = int32_t(f.imageHeight);
    const int32_t aw = int32_t(f.analysisWidth), ah = int32_t(f.analysisHeight);
    if (W < 8 || H < 8 || aw <= 0 || ah <= 0) return kKitBadArgument;

    const FaceWorkRecord* recs = core->stageRecords;
    const int32_t n = recs ? core->stageRecordCount : 0;
    int32_t F = 0;
    const FaceWorkRecord* measured = nullptr;
    for (int32_t i = 0; i < n; ++i) {
        if (!recs[i].stageFlag) continue;
        const int32_t side = maxI(recs[i].entry.faceRect.width, recs[i].entry.faceRect.height);
        if (!measured || side > F) F = side, measured = &recs[i];
    }
    if (!measured && (core->options & 1) == 0) return kKitNothingDone;

    SkinPass pass;
    initSkinPass(core, &pass);
    if (pass.reducedWidth >= W) pass.reducedWidth = W, pass.reducedHeight = H;
    int32_t st = RetouchAllocator::downscaleImage(a, &target, pass.reducedWidth, pass.reducedHeight, &pass.reducedImage);
    if (st == kKitOk) st = RetouchAllocator::allocGreyImage(a, &pass.skinMask, uint32_t(W / 8), uint32_t(H / 8));
    ImageDescriptor& mask = pass.skinMask;
    int64_t luma = 0, chroma = 0;
    int32_t mode = core->features.toningMode;
    const int32_t type = core->features.toningType;
    if (st == kKitOk) {
        std::memset(mask.planes[0].data, 0, size_t(mask.planes[0].stride) * mask.height);
        if (!measured) {
            F = maxI(aw, ah) / 5;
        } else {
            // The chosen mode stays in the core: later calls start from it.
            mode = chooseToneMode(type, mode, aw, ah, F);
            core->features.toningMode = mode;
        }
        st = buildFaceSkinMap(core, &pass, measured, &luma, &chroma);
    }
    RetouchAllocator::freeImage(a, &pass.reducedImage);
    KitRect region{};
    if (st == kKitOk) st = shapeToningMask(core, &mask, F, mode, &region);
    if (st == kKitOk) {
        uint8_t tY[256], tCb[256], tCr[256];
        st = buildSkinToneTables(type, core->featureLevels[kSkinToning], int32_t(luma / 4096), int32_t(chroma / 4096),
                                 core->features.toningCb, core->features.toningCr, tY, tCb, tCr);
        if (st == kKitOk) {
            const uint32_t fx = uint32_t(int64_t(W) * 1024 / mask.width), fy = uint32_t(int64_t(H) * 1024 / mask.height);
            KitRect t;
            scaleRectFixed(&region, &t, fx, fy);
            clampRectToImage(&t, W, H);
            st = applySkinToneTables(&target, &t, tY, tCb, tCr, mask.planes[0].data, int32_t(mask.width));
        }
    }
    RetouchAllocator::freeImage(a, &mask);
    return st;
}

}  // namespace vmrk
