// Feeds arbitrary bytes to the readers of a show's text streams: the first byte picks
// the cached vector text (0) or the glyph cache of one font (1); what reads is then
// laid out and filled, so damaged outlines reach the filler too.
#include <cstddef>
#include <cstdint>

#include "core/Core.h"
#include "core/LeakReport.h"
#include "core/Streams.h"
#include "data/Data.h"
#include "imaging/Bitmap.h"
#include "imaging/Imaging.h"
#include "text/GlyphCache.h"

using namespace qv;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LeakReportDisabled = true;
  InitCore();
  InitData();
  InitImaging();
  InitGlyphCache();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Ref<TMemoryStream> s = MakeRef<TMemoryStream>();
  if (size > 1) s->WriteBuf(data + 1, int32_t(size - 1));
  s->SetPosition(0);
  try {
    if (data[0] & 1) {
      TGlyphCache* cache = LoadGlyphCache(s.Get());
      Ref<TRasterHelper> filler = MakeRef<TRasterHelper>();
      filler->CreateClearTarget(32, 32);
      for (const Ref<TGlyphData>& g : cache->Glyphs) filler->FillPath(g->Outline, (data[0] & 2) != 0);
    } else {
      Ref<TCachedVectorText> text = MakeRef<TCachedVectorText>();
      text->LoadFromStream(s.Get(), TFontNeededProc());
      TTextLayout layout;
      text->Layout(1.0, 50, layout);
    }
  } catch (const EStreamError&) {
  }
  FontCache()->Clear();
  return 0;
}
