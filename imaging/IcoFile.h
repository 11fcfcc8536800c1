// Reading ".ico" and ".cur" files: the directory of entries and the image (PNG or icon
// DIB) of the entry that best fits a wanted size. There is no writer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefObject.h"

namespace qv {

class TImage;
class TStream;

class TIcoFile : public TRefObject {
  QV_CLASS(TIcoFile, TRefObject)
 public:
  // One directory entry as stored. Named like the icon-group entry of the resource
  // module, so it lives inside its owner here.
  struct TIconDirEntry {
    uint8_t Width = 0;   // 0 means 256
    uint8_t Height = 0;  // 0 means 256
    uint8_t ColorCount = 0;
    uint8_t Reserved = 0;
    uint16_t Planes = 0;    // cursors: hot-spot x
    uint16_t BitCount = 0;  // cursors: hot-spot y
    uint32_t BytesInRes = 0;
    uint32_t ImageOffset = 0;
  };

  // Reads the header and directory at the stream's position; a rejected header (or a
  // directory the stream cannot hold) leaves no entries. With ownsStream the object
  // takes over the caller's reference.
  TIcoFile(TStream* stream, bool ownsStream, const std::u16string& fileName);
  void Destroy() override;

  // The image of one entry (the caller's reference), or nil.
  TImage* LoadImage(int32_t index);
  // The smallest entry at least as large as wanted (else the largest smaller one); with
  // reduce, an image much larger than wanted gives its nearest halving level.
  TImage* ChooseImage(int32_t width, int32_t height, bool reduce);

  std::u16string FileName;
  TStream* Stream = nullptr;
  bool OwnsStream = false;
  int64_t StartPos = 0;
  bool IsCursor = false;
  int32_t Count = 0;
  std::vector<TIconDirEntry> Entries;
};

}  // namespace qv
