// Upgrade step 28: the older key point speed lists become "Speed" objects, and
// colourisation becomes a filter.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

class TIniFile;
class TIniList;
class TIniObject;

// Speed presets come from "mods.ini" of the mods folder (none when missing).
void UpgradeKeyPointSpeeds(TIniFile* tree, const std::u16string& modsFolder);
// An ease from (0, 0) to (1, 1) with control points (X1, 0) and (X2, 1).
struct TSpeedCurve {
  double X1 = 0, X2 = 1;
};
// The older speed pair (start, end) through the built-in ease table.
TSpeedCurve MakeSpeedCurve(double f, double g);
// Every object below the list: its PanSpeed, RotateSpeed and ZoomSpeed lists become
// "Speed" objects on the key points where their segments start.
void ConvertKeyPointSpeeds(TIniList* list, const std::vector<TIniObject*>& presets, int32_t slideLength,
                           int32_t prevEffectLength, int32_t nextEffectLength);
// "Colorisation" of key points becomes a "Colorization" filter.
void ConvertColorisation(TIniList* list);

}  // namespace qv
