// Small in-memory images and a fake project file accessor for the generator tests.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/ProjectFileAccessor.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"

namespace qvtest {

// A w × h A8R8G8B8 image whose pixel (x, y) is pixel(x, y) (0xAARRGGBB); the caller's reference.
inline qv::TImage* MakeImage32(int32_t w, int32_t h, const std::function<uint32_t(int32_t, int32_t)>& pixel,
                               const std::u16string& name = u"") {
  qv::TSysDirectWrapper* b = qv::CreateSysDirectBitmap(w, h, qv::pfA8R8G8B8);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b->Row32(y)[x] = pixel(x, y);
  return qv::ImageFromBitmap(b, true, name);
}

inline qv::TSysBitmap* Level0(qv::TImage* image) {
  return dynamic_cast<qv::TSysBitmap*>(
      image->Store()->GetBitmap(0, qv::pfA8R8G8B8, qv::TSysBitmap::StaticClassInfo()));
}

inline uint32_t PixelAt(qv::TImage* image, int32_t x, int32_t y) { return Level0(image)->Row32(y)[x]; }

// Images by name; every answer is a new reference.
class TFakeAccessor : public qv::TProjectFileAccessor {
 public:
  ~TFakeAccessor() override {
    for (auto& [name, image] : Images) qv::TRefObject::Free(image);
  }
  // Takes over the caller's reference.
  void Put(const std::u16string& name, qv::TImage* image) { Images[name] = image; }
  bool ResolveFileName(std::u16string&) override { return false; }
  qv::TStream* OpenFileStream(const std::u16string&) override { return nullptr; }
  qv::TStream* OpenStream(const std::u16string&) override { return nullptr; }
  qv::TImage* GetImageHandle(const std::u16string& name) override {
    Asked.push_back(name);
    auto it = Images.find(name);
    if (it == Images.end()) return nullptr;
    qv::TRefObject::AddRef(it->second);
    return it->second;
  }
  std::map<std::u16string, qv::TImage*> Images;
  std::vector<std::u16string> Asked;
};

}  // namespace qvtest
