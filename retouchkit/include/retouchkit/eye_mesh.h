// The triangle meshes that bend a hand-drawn template onto an eye (lashes, liner, shadow): the
// points derived from the six landmarks of each eye (lid curves, frames), their counterparts in
// template pixels, the meshes' index and triangle lists, and the drawing that maps every pixel
// of the image triangles back into the template and pulls its luma toward a target.
#pragma once

#include "retouchkit/face_records.h"
#include "retouchkit/kit_base.h"
#include "retouchkit/region_ops.h"

namespace vmrk {

// Slots of the derived points in a face's 250-point landmark array.
enum EyeMeshSlot : int32_t {
    kLeftUpperLid = 100,   // 100-105: upper lid of the left eye, outer corner 15 to inner corner 12
    kLeftLowerLid = 106,   // 106-111: its lower lid, 15 to 12
    kLeftFrameTop = 112,   // 112-119: top edge of the left frame, outer side to inner side
    kLeftFrameMiddle = 120,
    kLeftFrameBottom = 121,  // 121-128
    kRightUpperLid = 150,    // 150-155: upper lid of the right eye, inner corner 18 to outer corner 21
    kRightLowerLid = 156,    // 156-161
    kRightFrameTop = 162,    // 162-169: inner side to outer side
    kRightFrameMiddle = 170,
    kRightFrameBottom = 171,  // 171-178
};

constexpr int32_t kLandmarkSlots = 250;
constexpr int32_t kLashMeshPoints = 31;
constexpr int32_t kLashMeshTriangles = 42;
constexpr int32_t kShadowMeshPoints = 19;
constexpr int32_t kShadowMeshTriangles = 25;

// A mesh template's point array as points.
inline KitPoint* meshPoints(const MeshTemplate* mesh) {
    return reinterpret_cast<KitPoint*>(mesh->points);
}

// The slot numbers of the lash and shadow meshes, in index-list order.
extern const uint8_t kLeftLashSlots[kLashMeshPoints];
extern const uint8_t kRightLashSlots[kLashMeshPoints];
extern const uint8_t kLeftShadowSlots[kShadowMeshPoints];
extern const uint8_t kRightShadowSlots[kShadowMeshPoints];

// Q16 weights of the sevenths k = 1..6 toward the end point.
extern const int32_t kSeventhWeights[6];

// Direction from a to b in whole degrees (-180..180), from the +x axis toward screen up. 0; -4 for
// two equal points (out untouched), where no direction exists.
int32_t pointDirectionDegrees(const KitPoint* a, const KitPoint* b, int32_t* degrees);

// n points evenly spaced by arc length along the Catmull-Rom curve through the four control
// points (ends doubled), the end points themselves not included. 0; -3 without scratch memory.
int32_t splineResample(RetouchAllocator* allocator, const KitPoint* control, KitPoint* out, int32_t n);
// splineResample of points i0..i3 of the array with n = 6 (lidSpline) or 3 (lidSpline3) into
// the slots from `first` on.
int32_t lidSpline(RetouchAllocator* allocator, KitPoint* points, int32_t i0, int32_t i1, int32_t i2, int32_t i3,
                  int32_t first);
int32_t lidSpline3(RetouchAllocator* allocator, KitPoint* points, int32_t i0, int32_t i1, int32_t i2, int32_t i3,
                   int32_t first);
// The four lid curves of both eyes (100-111 and 150-161). 0 or the first failing status.
int32_t buildLidCurves(RetouchAllocator* allocator, KitPoint* points);

// Which eyes got a frame from buildEyeFrames.
enum EyeFrameBits : int32_t { kLeftEyeFramed = 1, kRightEyeFramed = 2 };

// Q16 cosine and sine of the eye line: the left eye's direction from outer to inner corner (the
// right eye's from inner to outer corner when the left eye's corners coincide). 0; -4 when no
// eye has two distinct corners.
int32_t eyeLineCosSin(const KitPoint* points, int32_t* c, int32_t* s);

// Writes both eye frames (112-128 and 162-178). Returns the EyeFrameBits of the eyes whose
// corners are distinct; an eye whose corners coincide gets no frame and must not be drawn.
int32_t buildEyeFrames(KitPoint* points);

// The template's frame points from its image size (the outer side is the template's left edge
// for the left eye and its right edge for the right eye).
void leftTemplateFrame(MeshTemplate* mesh);
void rightTemplateFrame(MeshTemplate* mesh);

// The lash meshes' 31-entry index lists (a 32-byte block) and 42 triangles (positions in the
// index list). 0; -3 when the block cannot be allocated (*out stays null).
int32_t leftMeshIndexList(RetouchAllocator* allocator, uint8_t** list, uint8_t* length);
int32_t rightMeshIndexList(RetouchAllocator* allocator, uint8_t** list, uint8_t* length);
int32_t leftMeshTriangles(RetouchAllocator* allocator, int32_t** triangles, uint8_t* count);
int32_t rightMeshTriangles(RetouchAllocator* allocator, int32_t** triangles, uint8_t* count);
// The coarser shadow meshes: 19 points, 25 triangles.
int32_t leftShadowIndexList(RetouchAllocator* allocator, uint8_t** list, uint8_t* length);
int32_t rightShadowIndexList(RetouchAllocator* allocator, uint8_t** list, uint8_t* length);
int32_t leftShadowTriangles(RetouchAllocator* allocator, int32_t** triangles, uint8_t* count);
int32_t rightShadowTriangles(RetouchAllocator* allocator, int32_t** triangles, uint8_t* count);

// Bounding box of the listed points, clipped to the image's left and top edges and to its last
// column and row.
void pointsBoundingBox(int32_t width, int32_t height, const uint8_t* indexList, int32_t length,
                       const KitPoint* points, KitRect* out);

// table[i] = (w * c + i * (4096 - w)) / 4096: a blend from the identity (w = 0) to c (w = 4096).
void colourMixTable(int32_t weight, uint8_t* table, int32_t value);

// ---- drawing ---------------------------------------------------------------------------------

// Template position (Q16) of image point p for the image triangle A, B, C whose corners sit at
// template points a, b, c. Degenerate triangles follow the edge between their distinct corners.
void mapThroughTriangle(const KitPoint* A, const KitPoint* B, const KitPoint* C, const KitPoint* a,
                        const KitPoint* b, const KitPoint* c, const KitPoint* p, int32_t* outX, int32_t* outY);

// Draws the mesh template onto the luma of the destination (planar, semi-planar, grey or packed
// 4:2:2): every pixel inside the image triangles (each once) moves toward target by the template
// sample times level (low 24 bits; 256 = the template as it is). points: the face's 250 image
// points. 0; 97 an empty index or triangle list; -3 no memory for the row extents; -6 unsupported
// destination format.
int32_t renderMeshTemplate(RetouchAllocator* allocator, ImageDescriptor* destination, const MeshTemplate* mesh,
                           const KitPoint* points, int32_t target, int32_t level);
// renderMeshTemplate after checking its arguments: 97 for a destination without size, format or
// plane, or without template or points.
int32_t renderMeshTemplateChecked(RetouchAllocator* allocator, ImageDescriptor* destination,
                                  const MeshTemplate* mesh, const KitPoint* points, int32_t target, int32_t level);

// The smallest level k (1..255) below which at least p percent of the rectangle's luma lies
// (255 when none, 0 for p = 0). 0; -4 bad image or rectangle; -6 unsupported format; -3 no memory.
int32_t darkLevel(RetouchAllocator* allocator, const ImageDescriptor* image, const KitRect* rect, int32_t percent,
                  int32_t* level);

// Reverses every row of a grey image in place. 0; -6 for an image that is not grey.
int32_t mirrorGreyImage(ImageDescriptor* grey);

// Frees the template's images and lists and zeroes the record; always 0.
int32_t releaseMeshTemplate(RetouchAllocator* allocator, MeshTemplate* mesh);

}  // namespace vmrk
