// Named resources (blocks of bytes) of a few types from a container file behind one
// interface: the program's packed resource files (".zkres": "ZKRES0", data blocks, an INI
// index and its length at the end) and, through the source factory, other containers.
// On top of a source, icon groups choose the image that suits a wanted size.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefObject.h"
#include "core/Streams.h"
#include "core/UString.h"

namespace qv {

class TIniFile;
class TImage;

// Kind 0 icon group, 1 icon image, 2 another type named by Name.
struct TResType {
  int32_t Kind = 2;
  std::u16string Name;
};
extern const TResType ResTypeIconGroup;
extern const TResType ResTypeIcon;

// The names of the resources of one type.
class TResList : public TRefObject {
  QV_CLASS(TResList, TRefObject)
 public:
  TResList() { Names.reserve(16); }
  void Add(const std::u16string& name);

  std::vector<std::u16string> Names;
  int32_t Count = 0;
  TResType ResType;
};

// A list whose enumeration stops at MaxCount names.
class TResList2 : public TResList {
  QV_CLASS(TResList2, TResList)
 public:
  int32_t MaxCount = 0;
};

// A memory stream over a byte array it takes over (not copied).
class TMemStream : public TMemoryStream {
  QV_CLASS(TMemStream, TMemoryStream)
 public:
  explicit TMemStream(TBytes&& bytes);
};

class TResSource : public TRefObject {
  QV_CLASS(TResSource, TRefObject)
 public:
  // The name at a position of the type's list; "" (and false) when there is none.
  virtual bool GetNameByIndex(std::u16string& name, const TResType& type, int32_t index);
  // A new list (the caller's reference) or nil.
  virtual TResList* ListNames(const TResType& type, int32_t maxCount) = 0;
  // The resource's bytes; false and empty when absent.
  virtual bool GetData(TBytes& bytes, const TResType& type, const std::u16string& name) = 0;
  // A stream at position 0 over the resource's bytes (the caller's reference), or nil.
  virtual TStream* GetResourceStream(const TResType& type, const std::u16string& name);

  std::u16string FileName;
};

// A packed resource file.
class TZkResSource : public TResSource {
  QV_CLASS(TZkResSource, TResSource)
 public:
  void Destroy() override;
  // Closes any previous file, keeps the stream (taking a reference unless owned hands
  // the caller's over) and reads the index; false on any failure, the source closed.
  bool Open(TStream* stream, bool owned);
  void Close();
  TResList* ListNames(const TResType& type, int32_t maxCount) override;
  bool GetData(TBytes& bytes, const TResType& type, const std::u16string& name) override;

  TStream* Stream = nullptr;
  TIniFile* Index = nullptr;
};

// The index keys: a name starting with a digit or "_" is stored with one "_" in front.
std::u16string EncodeResName(const std::u16string& name);
std::u16string DecodeResName(const std::u16string& key);
// The index section of a type: "icogrp", "icon" or the type's name.
std::u16string ResTypeSection(const TResType& type);

// One entry of an icon group (0 in Width or Height means 256).
class TIconDirEntry : public TRefObject {
  QV_CLASS(TIconDirEntry, TRefObject)
 public:
  uint8_t Width = 0;
  uint8_t Height = 0;
  uint8_t ColorCount = 0;
  uint8_t Reserved = 0;
  uint16_t Planes = 0;
  uint16_t BitCount = 0;
  uint32_t BytesInRes = 0;
  uint16_t Id = 0;
};

class TResIconGroup : public TRefObject {
  QV_CLASS(TResIconGroup, TRefObject)
 public:
  TResIconGroup(TResSource* source, bool ownsSource);
  void Destroy() override;

  // Reads the group directory; false (and no entries) when it is not one.
  bool Load(const std::u16string& groupName);
  // The entry's image (the caller's reference), or nil.
  TImage* LoadImage(int32_t index);
  // The smallest entry at least as large as wanted (more bits first), else the largest.
  TImage* ChooseImage(int32_t width, int32_t height);

  TResSource* Source = nullptr;
  bool OwnsSource = false;
  std::vector<Ref<TIconDirEntry>> Entries;
  int32_t Count = 0;
};

// True when the stream's next 8 bytes are the PNG signature; the position is kept.
bool StreamStartsWithPng(TStream* stream);
// An image from icon data at the stream's position: PNG through the image loaders (the
// caller's reference on the stream goes to the loader when owned), else an icon DIB.
TImage* LoadIconImageFromStream(TStream* stream, const std::u16string& name);

// Opens a resource container: ".zkres" files here, anything else through the factory.
TResSource* OpenResourceSource(const std::u16string& fileName);
using TResSourceFactory = TResSource* (*)(const std::u16string& fileName);
extern TResSourceFactory ResourceSourceFactory;

// "file,index": the file (macros expanded) and the index (0 when not a number).
void SplitIconLocation(const std::u16string& location, std::u16string& fileName, int32_t& index);

}  // namespace qv
