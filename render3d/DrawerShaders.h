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

void InitDrawerShaders();

}  // namespace qv
