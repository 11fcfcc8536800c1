// Finding a project's media files again after the project moved, and reading slide
// start times from a project tree.
#pragma once
#include <cstdint>
#include <string>

namespace qv {

class TIniFile;
class TIniList;

// Both separators are accepted; "/" is what comes out.
std::u16string NormalizeSlashes(const std::u16string& path);
// The path under which the media file Name exists: as stored, beside the project
// file, or at its place relative to the folder the project was saved from; else the
// normalised Name.
std::u16string ResolveMediaPath(const std::u16string& name, const std::u16string& projectFileName,
                                const std::u16string& projectFolder);
// An absolute path (drive letter or "/") whose file is missing becomes folder + its
// file name when that exists; anything else comes back unchanged.
std::u16string RelocateDrivePath(const std::u16string& path, const std::u16string& folder);
// Every plain value of the list, then of its child objects except key points.
void RelocateObjectPaths(TIniList* list, const std::u16string& folder);
// Relocates the values of every section to the project file's folder; only for an
// existing project file of minor version 10 or later. Never raises.
void RelocateProjectPaths(TIniFile* project, const std::u16string& projectFileName);
// The start of slide n+1 in ms ([Times] opt_synchpos + n); 0 for n = 0.
int32_t ReadSlideStartTime(int32_t slideNumber, TIniFile* project);

}  // namespace qv
