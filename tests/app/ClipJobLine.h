#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/FileTestDir.h"
#include "core/Geometry.h"

namespace qv {
class TIniFile;
}

namespace qvtest {

// A conversion task for the clips, writing into dir/out; its folder.
std::u16string PrepareTask(const TTestDir& dir, const std::vector<std::string>& clips);

// The encoder line of a task made for one clip (under a scratch program in
// dir/config), its job project built as dir/p.kro and, when given, changed by edit
// through the project file's path before the line is made. Fails the calling test on
// the way; size, when given, receives the job's frame size.
void EncoderLineForClip(const TTestDir& dir, const std::string& clip, std::u16string& line,
                        const std::function<void(const std::string& project)>& edit = {}, qv::TSize* size = nullptr);

// Sets the trim start (as item n of the task stores it, in ms) in the task's "TaskData".
void SetTrimStart(const std::u16string& taskFolder, int item, const std::u16string& value);

// Loads the project file, lets edit change it and saves it back.
void EditProject(const std::string& project, const std::function<void(qv::TIniFile*)>& edit);

// The logo keys of a conversion project: the picture centred at half the frame's height.
void SetCentredLogo(qv::TIniFile* project, const std::string& logo);

}  // namespace qvtest
