// Upgrade steps on the objects of a slide or dialog: blur and mip bias (17), main image
// numbers (21), crops and comment texts (22), animated images (27), and on a section's
// root: viewport masks, chroma key and aspect (29), alpha in masks (31), boxes and
// texts (33).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

class TIniList;

void ConvertBlurAndMipBias(TIniList* list);                       // 17
void NumberMainImages(TIniList* list, std::vector<std::u16string>& used);  // 21
void ReorderCropFields(TIniList* list);                           // 22 and dialogs
void ConvertCommentTexts(TIniList* list);                         // 22 and dialogs
void MarkAnimatedImages(TIniList* list);                          // 27
// Older texts: quoted, "^&" ending a line.
std::vector<std::u16string> SplitCaretText(const std::u16string& text);

void ConvertViewportMasks(TIniList* list);
void EnableChromaKey(TIniList* list);
void ConvertAspectParams(TIniList* list);
void MarkRestoreAlpha(TIniList* list, bool inMask);
void ConvertBoxesAndTexts(TIniList* list);

}  // namespace qv
