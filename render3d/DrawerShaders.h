// The slide drawer's shader tables: #159 (images, layers, masks, filters), #160
// (video) and #188 (the encoder's frame conversion). Each entry is complete GLSL built into the program; an empty entry is one
// the drawer never uses.
#pragma once
#include <string>

namespace qv {

enum : int { stDrawer = 159, stVideo = 160, stConversion = 188, stPrivate = 0 };
enum : int { DrawerTableSize = 25, VideoTableSize = 6, ConversionTableSize = 10, PrivateTableSize = 3 };
// The drawer's own entries beyond the tables: 0 video without grading, 1 the vertex
// colour, 2 a layer laid over its target texel for texel.

// The entry's shader code; empty for an unknown table or index, or an unused entry.
const std::string& DrawerShaderEntry(int table, int index);
// The source file an entry is built from (empty when none).
const char* DrawerShaderFile(int table, int index);
// Replaces an entry (development and tests); InitDrawerShaders restores the tables.
void SetDrawerShaderEntry(int table, int index, const std::string& code);

// Output passes that fold the frame's last draws into a per-pixel conversion (entries 0,
// 4, 5 and 9): the conversion applied to
//   fkLayer: the frame texel (t0) under a premultiplied layer (t1) at the layer's alpha,
//   fkVideo: opaque video planes (t0 Y, t1 U, t2 V),
//   fkVideoLayer: the video under the layer (t3);
// fkFetchY added to a video kind: the video lies texel for texel on the target and each
// pixel reads its own luma texel. Parameters: fkLayer (layer offset x, y, layer alpha,
// 0); the video kinds the video coefficients (V→R, V→G, U→G, U→B), then (luma texel
// minus pixel x, y, frame width, height), then the layer's. Empty for other entries or kinds.
// fkChromaUV added to a video kind: t1 holds U and V side by side (red and green) and
// t2 is not read.
// fkSameMatrix added to fkVideo under entry 5: the video's YUV matrix is the output's, so
// the pass writes the video's own luma and its chroma at the block's site, without the
// round trip through RGB (which gives the same values, at several times the sampling).
enum TFoldKind : int { fkLayer = 0, fkVideo = 1, fkVideoLayer = 2, fkFetchY = 4, fkChromaUV = 8, fkSameMatrix = 16 };
// Entries 4 and 5 (and their folded passes) write 4:2:0 chroma: every pixel carries its
// 2x2 block's U and V, taken about the block's left site (on its first column, between its
// rows). A portrait frame that the encoder stores turned a quarter keeps these samples,
// which then sit at the bottom of the stored blocks (the stream says so).
std::string FoldedConversionShader(int entry, int kind);

void InitDrawerShaders();

}  // namespace qv
