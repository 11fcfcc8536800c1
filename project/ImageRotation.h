// Pictures are shown upright: a folder info file beside the pictures may record a
// rotation for a file, else a JPEG's EXIF orientation decides. The chosen turn is applied
// to every level the loaders make for that file.
#pragma once
#include <cstdint>
#include <string>

#include "imaging/Image.h"

namespace qv {

// ".jpg", ".jpe", ".jpeg" and ".jfif" exactly.
bool IsJpegExtension(const std::u16string& extension);
bool IsJpegFileName(const std::u16string& fileName);
// The "RotationAngle" of the file's section in "QuorvaneFolderInfo2.ini" (or, when that
// file does not exist, "QuorvaneFolderInfo.ini"); false without an entry. The orientation
// changes only for the values 1, 3, 6 and 8.
bool ReadFolderInfoRotation(const std::u16string& fileName, int32_t& angle, int32_t& orientation);
// 3, 6 or 8 from the file's EXIF block (also stored in angle), else 1. A damaged block
// counts as upright.
int32_t ReadExifOrientation(const std::u16string& fileName, int32_t& angle);
// The folder info first, then for JPEG files the EXIF orientation; angle at least 1.
int32_t GetImageRotation(const std::u16string& fileName, int32_t& angle);
// The turn for the request's file, or nil; quarter turns exchange its width and height.
TLevelPostProcess ChooseRotationProcedure(TImageParams& params);

// Installs the chooser for every image load; finalisation takes it out again.
void InitImageRotation();
void FinalizeImageRotation();

}  // namespace qv
