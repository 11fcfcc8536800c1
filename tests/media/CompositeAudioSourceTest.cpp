// The soundtrack mixer over synthetic sources, and the composite description text.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/CompositeAudioSource.h"

using namespace qv;

namespace {

// Checks a mixer that adds timed items into one 16-bit stereo stream, and the text form in which a
// list of such items is saved and loaded. The mix tests give the mixer an opener that turns a name
// such as 500:30000 into a generated source, read the result through ReadMix and compare chosen
// frames. A generated sample depends only on its frame number or level, so expected values follow
// from an item's times. The last test joins both halves: it saves a description, builds a mix from
// the text and reads it.
constexpr int32_t kRate = 44100;

// Frame f of a file holds left = f % 20000 + 1 (or a fixed level) and right = -left.
int16_t PatternAt(int64_t frame, int16_t level) { return level ? level : static_cast<int16_t>(frame % 20000 + 1); }

// The base class keeps the position and FillBlock makes the samples for it on demand, so a source
// opened at a later start time yields the frames from there. The opposite signs of the two
// channels make swapped channels visible.
class TPatternSource : public TBlockAudioSource {
 public:
  TPatternSource(double durationMs, double startMs, int16_t level)
      : TBlockAudioSource(Format(), durationMs, startMs), FLevel(level), FBuffer(2048) {}
  static TAudioFormat Format() {
    TAudioFormat f;
    f.SampleRate = kRate;
    f.BitsPerSample = 16;
    f.SampleFlags = asfSigned;
    SetStereo(f);
    return f;
  }
  // Returns the number of bytes made and points block at FBuffer, which the next call overwrites.
  // Read straight through, a 500 ms file of 22050 frames comes as 21 blocks of 1024 frames and one
  // of 546, then 0.
  int32_t FillBlock(const uint8_t*& block) override {
    int64_t frame = Position() / 4;
    int64_t frames = std::min<int64_t>(1024, Length() / 4 - frame);
    if (frames <= 0) return 0;
    for (int64_t i = 0; i < frames; ++i) {
      FBuffer[static_cast<size_t>(i * 2)] = PatternAt(frame + i, FLevel);
      FBuffer[static_cast<size_t>(i * 2 + 1)] = static_cast<int16_t>(-PatternAt(frame + i, FLevel));
    }
    block = reinterpret_cast<const uint8_t*>(FBuffer.data());
    return static_cast<int32_t>(frames * 4);
  }

 private:
  int16_t FLevel;
  std::vector<int16_t> FBuffer;
};

// Opens "file names" of the form "<length ms>" or "<length ms>:<level>".
struct TOpener {
  std::vector<std::pair<std::u16string, double>> Calls;
  // A static function that gets its object as the first argument, the form Method binds. The call
  // is recorded before the name is looked at, so a file that fails to open is listed too.
  static TAudioSource* Open(void* self, const std::u16string& name, double startMs) {
    static_cast<TOpener*>(self)->Calls.push_back({name, startMs});
    std::string s(name.begin(), name.end());
    if (s == "missing") return nullptr;
    size_t colon = s.find(':');
    // Without a colon, find gives npos and substr takes the whole name: 1000 is a 1000 ms file
    // with the ramp, 500:30000 a 500 ms file with a left level of 30000.
    double length = std::stod(s.substr(0, colon));
    int16_t level = colon == std::string::npos ? 0 : static_cast<int16_t>(std::stoi(s.substr(colon + 1)));
    return new TPatternSource(length, startMs, level);
  }
  // The result carries this object's address, so the TOpener must outlive the mix. The tests
  // declare it first, which destroys it last.
  TCompositeAudioSource::TItemOpener Method() { return TCompositeAudioSource::TItemOpener::FromCode(&Open, this); }
};

// Rounds to the nearest frame and halves to the even one: 995 ms is 43879.5 frames and gives
// 43880.
int64_t Frame(double ms) { return static_cast<int64_t>(std::nearbyint(ms * kRate / 1000.0)); }

// Reads ms of the mix as interleaved samples.
std::vector<int16_t> ReadMix(TAudioSource* mix, double ms) {
  std::vector<int16_t> out(static_cast<size_t>(Frame(ms) * 2));
  int32_t got = mix->Read(out.data(), static_cast<int32_t>(out.size() * 2));
  // EXPECT, because ASSERT does not compile in a function that returns a value. After a short read
  // the rest of out stays zero.
  EXPECT_EQ(got, static_cast<int32_t>(out.size() * 2));
  return out;
}

}  // namespace

TEST(CompositeAudioSource, MixesItemsInPlace) {
  TOpener opener;
  auto mix = Ref<TCompositeAudioSource>::Adopt(Create<TCompositeAudioSource>(3000.0, 0.0, kRate));
  mix->ItemOpener = opener.Method();
  EXPECT_EQ(mix->BlockBytes(), 65536);
  EXPECT_EQ(mix->Format().Channels, 2);
  EXPECT_EQ(mix->Format().ChannelMask, ChannelMaskStereo);
  // Without items: silence, and the data never ends by itself.
  auto empty = Ref<TCompositeAudioSource>::Adopt(Create<TCompositeAudioSource>(100.0, 0.0, kRate));
  for (int16_t s : ReadMix(empty.Get(), 2000)) ASSERT_EQ(s, 0);
  // One item that plays its whole file from the start: its own samples, no fades.
  TSourceItem* item = mix->AddItem(u"1000", 500, 0, 1000);
  ASSERT_NE(item, nullptr);
  // 3000 ms are 529200 bytes, more than eight blocks of 65536, so the item's start at byte 88200
  // and its end at byte 264600 both fall inside a block.
  std::vector<int16_t> pcm = ReadMix(mix.Get(), 3000);
  int64_t first = Frame(500), last = Frame(1500);
  for (int64_t f = 0; f < Frame(3000); ++f) {
    int16_t want = f >= first && f < last ? PatternAt(f - first, 0) : 0;
    ASSERT_EQ(pcm[static_cast<size_t>(f * 2)], want) << f;
    ASSERT_EQ(pcm[static_cast<size_t>(f * 2 + 1)], -want) << f;
  }
  EXPECT_TRUE(item->VolumeLists().empty());
  EXPECT_TRUE(item->Done());
  ASSERT_EQ(opener.Calls.size(), 1u);
  EXPECT_EQ(opener.Calls[0].second, 0.0);
}

TEST(CompositeAudioSource, ClampsWhatTwoItemsAddUpTo) {
  TOpener opener;
  auto mix = Ref<TCompositeAudioSource>::Adopt(Create<TCompositeAudioSource>(1000.0, 0.0, kRate));
  mix->ItemOpener = opener.Method();
  // The left channel adds up to 61000 and the right to -61000, past both ends of the 16-bit range.
  mix->AddItem(u"500:30000", 0, 0, 500);
  mix->AddItem(u"500:30000", 0, 0, 500);
  mix->AddItem(u"500:1000", 0, 0, 500);
  mix->AddItem(u"missing", 0, 0, 500);  // silent, the rest plays on
  std::vector<int16_t> pcm = ReadMix(mix.Get(), 1000);
  EXPECT_EQ(pcm[0], 32767);
  EXPECT_EQ(pcm[1], -32768);
  EXPECT_EQ(pcm[static_cast<size_t>(Frame(499) * 2)], 32767);
  EXPECT_EQ(pcm[static_cast<size_t>(Frame(600) * 2)], 0);
  // A file that cannot be opened leaves its item in the list, finished but not open.
  EXPECT_TRUE(mix->Item(3)->Done());
  EXPECT_FALSE(mix->Item(3)->IsOpen());
}

TEST(CompositeAudioSource, FadesCutAndLateItems) {
  TOpener opener;
  // A file longer than the item: 10 ms fade-out at the end, no fade-in from 0.
  auto mix = Ref<TCompositeAudioSource>::Adopt(Create<TCompositeAudioSource>(2000.0, 0.0, kRate));
  mix->ItemOpener = opener.Method();
  TSourceItem* cut = mix->AddItem(u"5000:20000", 0, 0, 1000);
  TSourceItem* inner = mix->AddItem(u"5000:20000", 1500, 100, 15);
  std::vector<int16_t> pcm = ReadMix(mix.Get(), 2000);
  EXPECT_EQ(pcm[0], 20000);
  EXPECT_EQ(pcm[static_cast<size_t>(Frame(989) * 2)], 20000);
  // The fade runs from frame 43659 to 44100. Frame 43880 is 221 of 441 frames in, so 20000 * 220 /
  // 441, about 9977, is left.
  int16_t mid = pcm[static_cast<size_t>(Frame(995) * 2)];
  EXPECT_NEAR(mid, 10000, 30);
  EXPECT_LT(std::abs(pcm[static_cast<size_t>((Frame(1000) - 1) * 2)]), 100);
  EXPECT_EQ(pcm[static_cast<size_t>(Frame(1000) * 2)], 0);
  ASSERT_EQ(cut->VolumeLists().size(), 1u);
  // 15 ms inside a longer file: fades of 7.5 ms each.
  ASSERT_EQ(inner->VolumeLists().size(), 1u);
  // Both fades share one list. Points 1 and 2 have the same position, where the fade-in ends and
  // the fade-out begins.
  const TVolumeArray& p = inner->VolumeLists()[0]->Points();
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0].Position, 0);
  EXPECT_EQ(p[1].Position, mix->MsToBytes(7.5));
  EXPECT_EQ(p[2].Position, mix->MsToBytes(7.5));
  EXPECT_EQ(p[3].Position, mix->MsToBytes(15));
  EXPECT_EQ(p[0].Volume, 0.0f);
  EXPECT_EQ(p[1].Volume, 1.0f);
  EXPECT_EQ(pcm[static_cast<size_t>(Frame(1500) * 2)], 0);
  EXPECT_NEAR(pcm[static_cast<size_t>((Frame(1500) + Frame(7.5) - 2) * 2)], 20000, 400);
}

TEST(CompositeAudioSource, StartingLateOpensTheFileLate) {
  TOpener opener;
  auto mix = Ref<TCompositeAudioSource>::Adopt(Create<TCompositeAudioSource>(10000.0, 5000.0, kRate));
  mix->ItemOpener = opener.Method();
  EXPECT_EQ(mix->AddItem(u"9000", 1000, 0, 2000), nullptr);
  // The item runs from 4000 to 8000 ms, and 1000 ms of it have passed when the mix starts at 5000,
  // so the file is opened at 200 + 1000 = 1200 ms.
  TSourceItem* late = mix->AddItem(u"9000", 4000, 200, 4000);
  ASSERT_NE(late, nullptr);
  std::vector<int16_t> pcm = ReadMix(mix.Get(), 1000);
  ASSERT_EQ(opener.Calls.size(), 1u);
  EXPECT_EQ(opener.Calls[0].second, 1200.0);
  // Faded in over 10 ms, then the file from 1200 ms on.
  EXPECT_EQ(pcm[0], 0);
  int64_t f = Frame(20);
  EXPECT_EQ(pcm[static_cast<size_t>(f * 2)], PatternAt(Frame(1200) + f, 0));
  ASSERT_EQ(late->VolumeLists().size(), 1u);
  // Volume positions count from the item's own start, not from the start of the mix.
  EXPECT_EQ(late->VolumeLists()[0]->Points()[0].Position, mix->MsToBytes(1000));
  EXPECT_EQ(late->VolumeLists()[0]->Points()[1].Position, mix->MsToBytes(1010));
  // A reversed item that ended before the start is not added either.
  EXPECT_EQ(mix->AddItem(u"9000", 1000, 0, 2000), nullptr);
}

TEST(CompositeAudioSource, PlaysAReversedItemBackwards) {
  TOpener opener;
  auto mix = Ref<TCompositeAudioSource>::Adopt(Create<TCompositeAudioSource>(3000.0, 0.0, kRate));
  mix->ItemOpener = opener.Method();
  TSourceItem* item = mix->AddItem(u"6000", 0, 500, 2000);
  item->AddFilter(0, u"");
  ASSERT_TRUE(item->IsReversed());
  std::vector<int16_t> pcm = ReadMix(mix.Get(), 3000);
  ASSERT_EQ(opener.Calls.size(), 1u);
  EXPECT_EQ(opener.Calls[0].second, 500.0);
  // 10 ms fade-in, no fade-out: frame i plays file frame (2500 ms) - 1 - i.
  EXPECT_EQ(pcm[0], 0);
  // Frame 441 plays file frame 109808, whose value is 9809. The last one, 88199, plays file frame
  // 22050, the one at 500 ms. The right channel shows that whole frames are reversed: reversing
  // single samples would swap the channels and so flip the signs.
  for (int64_t i : {Frame(10), Frame(1000), Frame(2000) - 1}) {
    EXPECT_EQ(pcm[static_cast<size_t>(i * 2)], PatternAt(Frame(2500) - 1 - i, 0)) << i;
    EXPECT_EQ(pcm[static_cast<size_t>(i * 2 + 1)], -PatternAt(Frame(2500) - 1 - i, 0)) << i;
  }
  EXPECT_EQ(pcm[static_cast<size_t>(Frame(2000) * 2)], 0);
}

TEST(CompositeAudioSource, VolumeLists) {
  auto mix = Ref<TCompositeAudioSource>::Adopt(Create<TCompositeAudioSource>(1000.0, 0.0, kRate));
  TSourceItem* item = mix->AddItem(u"x", 0, 0, 1000);
  // In the first case 3 * 0.5 = 1.5 becomes 1 and -1.5 becomes -1, so results are cut toward zero,
  // not rounded. In the last case all 8 bytes lie before the first point at byte 1000, and that
  // point's 0.25 holds for them.
  struct Case {
    TDynFloatPointArray points;
    std::vector<int16_t> in, out;
  } cases[] = {
      {{{0, 0.5f}}, {1000, -1000, 3, -3}, {500, -500, 1, -1}},                    // one point: one factor
      {{{0, 2.0f}}, {30000, -30000, 1, 1}, {32767, -32768, 2, 2}},                 // clamped
      {{{0, 1.0f}}, {7, -7, 9, 9}, {7, -7, 9, 9}},                                 // unchanged
      {{{1000, 0.25f}, {2000, 1.0f}}, {400, -400, 400, 400}, {100, -100, 100, 100}},  // before the first point
  };
  for (auto& c : cases) {
    TVolumeList* list = item->AddVolumeList(c.points, static_cast<int32_t>(c.points.size()), INT32_MAX);
    std::vector<int16_t> s = c.in;
    list->Apply(s.data(), static_cast<int32_t>(s.size()), 0);
    EXPECT_EQ(s, c.out);
  }
  // A ramp from 0 to 1 over 4 frames: factors per frame grow by a quarter.
  TVolumeList* ramp = item->AddVolumeList({{0, 0.0f}, {0, 0.0f}}, 1, 1);
  ramp->AddPoint(0, 0.0f);
  ramp->AddPoint(16, 1.0f);
  std::vector<int16_t> s(10, 4000);
  // The count is in samples, the points are in bytes. Byte 16 is frame 4, so frame 1 gets 4000 * 4
  // / 16 = 1000 in both channels, and frame 4 the full level.
  ramp->Apply(s.data(), 10, 0);
  EXPECT_EQ(s, (std::vector<int16_t>{0, 0, 1000, 1000, 2000, 2000, 3000, 3000, 4000, 4000}));
}

TEST(CompositeDescription, SavesAndLoadsTheTree) {
  auto params = MakeRef<TCompositeParams>();
  params->Duration = 4000;
  TCompositeItem* a = params->AddItem(u"C:\\music\\a.mp3", 100);
  a->BeginTime = 250;
  a->Duration = 1500;
  a->Reverse = true;
  TVolumeParams* fade = a->NewFade();
  fade->AddPoint(0, 0);
  fade->AddPoint(200, 1000);
  TCompositeItem* b = params->AddItem(u"/tmp/b \u00e9.wav", 2000);
  b->Duration = 900;
  params->NewMainVolumeFade()->AddPoint(10, 500);
  std::u16string text = params->SaveToText();
  ASSERT_TRUE(IsCompositeDescription(text));
  EXPECT_EQ(text.find(u'\n'), std::u16string::npos);
  EXPECT_FALSE(IsCompositeDescription(u""));
  EXPECT_FALSE(IsCompositeDescription(u"a.mp3"));

  auto back = MakeRef<TCompositeParams>();
  ASSERT_TRUE(back->LoadFromText(text));
  EXPECT_EQ(back->Duration, 4000);
  ASSERT_EQ(back->Count(), 2);
  TCompositeItem* a2 = back->GetItem(0);
  EXPECT_EQ(a2->FileName, u"C:\\music\\a.mp3");
  EXPECT_EQ(a2->TimeLine, 100);
  EXPECT_EQ(a2->BeginTime, 250);
  EXPECT_EQ(a2->Duration, 1500);
  EXPECT_TRUE(a2->Reverse);
  ASSERT_EQ(a2->Fades()->Count(), 1);
  ASSERT_EQ(a2->Fades()->GetItem(0)->Count(), 2);
  EXPECT_EQ(a2->Fades()->GetItem(0)->GetItem(1).Time, 200);
  EXPECT_EQ(a2->Fades()->GetItem(0)->GetItem(1).Volume, 1000);
  EXPECT_EQ(back->GetItem(1)->FileName, u"/tmp/b \u00e9.wav");
  EXPECT_FALSE(back->GetItem(1)->Reverse);
  ASSERT_NE(back->MainVolume(), nullptr);
  EXPECT_EQ(back->MainVolume()->GetItem(0)->GetItem(0).Volume, 500);
  // Saved again, the same text.
  EXPECT_EQ(back->SaveToText(), text);
}

TEST(CompositeDescription, BadAndConcatenatedTexts) {
  // Makes a valid text with one item, then alters a count in place. 11 is the length of
  // FadeCount=0; if the text lacked it, replace would throw on npos.
  auto make = [](int32_t duration, int32_t fadeCount, int32_t timeLine) {
    auto p = MakeRef<TCompositeParams>();
    p->Duration = duration;
    p->AddItem(u"f.wav", timeLine)->Duration = 500;
    std::u16string text = p->SaveToText();
    if (fadeCount != 0) {
      size_t at = text.find(u"FadeCount=0");
      text.replace(at, 11, u"FadeCount=" + std::u16string(fadeCount < 0 ? u"-1" : u"5"));
    }
    return text;
  };
  // One object serves all the loads. A refused text leaves it without items, and a good one
  // replaces the contents: the last load gives a duration of 3000, not 8000.
  auto params = MakeRef<TCompositeParams>();
  EXPECT_FALSE(params->LoadFromText(make(3000, -1, 0)));
  EXPECT_EQ(params->Count(), 0);
  EXPECT_FALSE(params->LoadFromText(make(0, 0, 0)));  // no duration
  EXPECT_FALSE(params->LoadFromText(std::u16string(CompositeDescriptionGuid) + u"\\q"));
  // Two descriptions in a row: durations add up, the second's items move along.
  ASSERT_TRUE(params->LoadFromText(make(3000, 0, 100) + make(2000, 0, 400)));
  EXPECT_EQ(params->Duration, 5000);
  ASSERT_EQ(params->Count(), 2);
  EXPECT_EQ(params->GetItem(0)->TimeLine, 100);
  EXPECT_EQ(params->GetItem(1)->TimeLine, 3400);
  // A part that does not parse adds nothing.
  ASSERT_TRUE(params->LoadFromText(make(3000, 0, 100) + std::u16string(CompositeDescriptionGuid) + u"\\q"));
  EXPECT_EQ(params->Duration, 3000);
  EXPECT_EQ(params->Count(), 1);
}

TEST(CompositeDescription, EnvelopeText) {
  // An envelope is a list of sample:volume pairs at 44100 samples per second, where 65536 becomes
  // 1000. Case 1 ends at 500 ms, halfway down a 1000 ms ramp, so a point with volume 500 is put
  // there. In case 2 a repeated time moves on by 1 ms, x:y counts as 0:0, and junk without a colon
  // is skipped. Case 3 takes the offset off each time: 1000 - 500 = 500. Case 4 has its only point
  // past the end, and its volume is kept at 1000 ms.
  struct Case {
    std::u16string text;
    int32_t offset, duration;
    std::vector<std::pair<int32_t, int32_t>> points;
  } cases[] = {
      {u"0:65536,44100:0", 0, 500, {{0, 1000}, {500, 500}}},
      {u"0:65536,0:32768,x:y,junk,4410:0", 0, 5000, {{0, 1000}, {1, 500}, {2, 0}, {100, 0}}},
      {u"44100:65536,88200:0", 500, 2000, {{500, 1000}, {1500, 0}}},
      {u"88200:65536", 0, 1000, {{1000, 1000}}},
      {u"", 0, 1000, {}},
  };
  for (const auto& c : cases) {
    auto item = MakeRef<TCompositeItem>();
    item->Duration = c.duration;
    item->AddEnvelopeText(c.text, c.offset);
    std::vector<std::pair<int32_t, int32_t>> got;
    if (item->Fades()->Count() > 0) {
      TVolumeParams* fade = item->Fades()->GetItem(0);
      for (int32_t i = 0; i < fade->Count(); ++i) got.push_back({fade->GetItem(i).Time, fade->GetItem(i).Volume});
    }
    EXPECT_EQ(got, c.points) << std::string(c.text.begin(), c.text.end());
  }
}

TEST(CompositeDescription, BuildsAMix) {
  TOpener opener;
  auto params = MakeRef<TCompositeParams>();
  params->Duration = 2000;
  TCompositeItem* a = params->AddItem(u"1000:10000", 0);
  a->Duration = 1000;
  TVolumeParams* fade = a->NewFade();
  // Volumes in a description are thousandths: 500 becomes the factor 0.5, and the level of 10000
  // plays as 5000.
  fade->AddPoint(0, 500);
  a->NewFade();  // no points: not applied
  TCompositeItem* r = params->AddItem(u"3000", 1000);
  r->Duration = 500;
  r->Reverse = true;
  std::u16string text = params->SaveToText();
  EXPECT_EQ(BuildCompositeSource(u"a.wav", 0, kRate, opener.Method()), nullptr);
  // The description lasts 2000 ms, so a start there leaves nothing to play.
  EXPECT_EQ(BuildCompositeSource(text, 2000, kRate, opener.Method()), nullptr);
  auto mix = Ref<TCompositeAudioSource>::Adopt(BuildCompositeSource(text, 0, kRate, opener.Method()));
  ASSERT_TRUE(mix);
  EXPECT_EQ(mix->Duration(), 2000.0);
  ASSERT_EQ(mix->ItemCount(), 2);
  ASSERT_EQ(mix->Item(0)->VolumeLists().size(), 1u);
  EXPECT_FLOAT_EQ(mix->Item(0)->VolumeLists()[0]->Points()[0].Volume, 0.5f);
  EXPECT_TRUE(mix->Item(1)->IsReversed());
  std::vector<int16_t> pcm = ReadMix(mix.Get(), 2000);
  EXPECT_EQ(pcm[0], 5000);
  // Started inside the first item, only the second is added.
  auto late = Ref<TCompositeAudioSource>::Adopt(BuildCompositeSource(text, 1200, 22050, opener.Method()));
  ASSERT_TRUE(late);
  // At 1200 ms the item from 0 to 1000 ms is over, while the one from 1000 to 1500 ms is still
  // playing.
  EXPECT_EQ(late->ItemCount(), 1);
  EXPECT_EQ(late->Format().SampleRate, 22050);
}
