// The process-wide icon provider: icons asked for by name ("dlg_error", "file", ...) and
// size. The default provider serves the program's own icons from the packed resource file
// "icons.zkres"; a shell provider may replace it at start-up.
#pragma once
#include <cstdint>
#include <string>

#include "core/RefObject.h"

namespace qv {

class TImage;
class TZkResSource;

// Stock icon kinds.
enum : uint8_t { sikError = 1, sikWarning = 2, sikQuestion = 3, sikInformation = 4, sikFile = 5, sikFolder = 6 };

class TIconUtils : public TRefObject {
  QV_CLASS(TIconUtils, TRefObject)
 public:
  virtual void GetStockIconName(std::u16string& name, uint8_t kind);
  virtual void GetFileIconName(std::u16string& name, const std::u16string& path);
  virtual bool GetIconLocation(const std::u16string& path, std::u16string& location);
  virtual bool GetIconLocationEx(const std::u16string& path, std::u16string& location, std::u16string& second);
  virtual void GetDefaultFileIconName(std::u16string& name);
  // An image (the caller's reference) or nil.
  virtual TImage* LoadIcon(const std::u16string& name, int32_t width, int32_t height);
};

class TDefIconUtils : public TIconUtils {
  QV_CLASS(TDefIconUtils, TIconUtils)
 public:
  void Destroy() override;
  void GetStockIconName(std::u16string& name, uint8_t kind) override;
  void GetFileIconName(std::u16string& name, const std::u16string& path) override;
  bool GetIconLocation(const std::u16string& path, std::u16string& location) override;
  bool GetIconLocationEx(const std::u16string& path, std::u16string& location, std::u16string& second) override;
  void GetDefaultFileIconName(std::u16string& name) override;
  TImage* LoadIcon(const std::u16string& name, int32_t width, int32_t height) override;

  // The pack, opened on first use; nil when it cannot be opened.
  TZkResSource* GetPack();
  TZkResSource* Pack = nullptr;

 private:
  bool FPackTried = false;
};

struct TNamedIcon {
  TImage* Image = nullptr;  // the caller's reference
  int32_t Width = 0;
  int32_t Height = 0;
};

// The provider (created as a TDefIconUtils on first use; nil after the module shut down).
// Not a counted reference.
TIconUtils* GetIconUtils();
// Installs a provider, taking over the caller's reference; nil clears it.
void SetIconUtils(TIconUtils* provider);

// The default icon size on a screen of the given pixels per inch: 32 x ppi / 96.
int32_t DefaultIconSize(int32_t pixelsPerInch);
// A named icon's image (the caller's reference): width below 1 means the default size,
// height below 1 the width; with exactSize an image of another size is resized to it.
TImage* GetNamedIconBitmap(const std::u16string& name, bool exactSize, int32_t width, int32_t height);
void GetNamedIcon(TNamedIcon& icon, const std::u16string& name, int32_t width, int32_t height);
// A file's icon at exactly width x height (the default file icon when the file's own is
// missing); nil for sizes below 1.
TImage* GetFileIconBitmap(const std::u16string& path, int32_t width, int32_t height);

void InitIconUtils();
void FinalizeIconUtils();

}  // namespace qv
