// Play and Show in Folder of a finished output: the file goes to the desktop's opener,
// and when the opener is missing or fails, a message over the owner's form names the
// file and the opener (the opener's failure can come later, from its own thread).
#pragma once
#include <cstdint>
#include <string>

#include "core/RefObject.h"

namespace qv {

class TAppPostBox;
class TFrameControl;

class TOutputOpener : public TRefObject {
  QV_CLASS(TOutputOpener, TRefObject)
 public:
  // Messages show over the owner's form; the owner outlives the opener or closes it.
  explicit TOutputOpener(TFrameControl* owner);

  // Opens the file with its default program.
  void Play(const std::u16string& file);
  // Shows the file in its folder.
  void Reveal(const std::u16string& file);
  // No message after this: the owner is going.
  void Close();

 protected:
  void Destroy() override;

 private:
  void Failed(int32_t msgId, TObject*& data);
  TFrameControl* FOwner;  // not counted
  TAppPostBox* FBox = nullptr;  // counted
};

}  // namespace qv
