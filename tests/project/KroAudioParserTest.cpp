/*
 * Checks how a project's music is laid out over the show's length and how the file references in a
 * scene are gathered, renamed and resolved. Projects are built as INI text and parsed into a tree,
 * which is handed to the parser or the scanner. The music files named there are created in a
 * scratch folder first, because the parser leaves out music whose file does not exist. The
 * parser's result is flattened into one string, so a whole track layout compares in a single step.
 */
#include <gtest/gtest.h>

#include "core/FileTestDir.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "media/CompositeAudioSource.h"
#include "project/KroAudioParser.h"
#include "project/ObjectFilesScanner.h"

using namespace qv;
using qvtest::TTestDir;

namespace {

// A failed load is reported as a test failure, but the tree is still returned and the calling test
// goes on with it.
Ref<TIniFile> Ini(const std::string& text) {
  Ref<TIniFile> f = MakeRef<TIniFile>();
  EXPECT_TRUE(f->LoadFromText(TByteString::FromBytes(text)));
  return f;
}

// Writes start+duration in milliseconds with a trailing space, so 50000+10000 is a piece that ends
// at 60000. An S marks slide tracks; the expected strings hold none, so a slide track among the
// music would fail the comparison.
std::string Tracks(TKroAudioParser& p) {
  std::string out;
  for (int32_t i = 0; i < p.Count(); ++i) {
    const TKroAudioTrack& t = p.GetTrack(i);
    out += std::to_string(t.Start) + "+" + std::to_string(t.Duration) + (t.IsSlide ? "S " : " ");
  }
  return out;
}

// The show's length comes from the last opt_synchpos, which is written under the number given by
// slides. With the default of 2, position 1 is 1000 and position 2 is showMs. With 0 slides the
// length lands in opt_synchpos0, so the show has no slide to take it from.
std::string MusicProject(const std::string& file, int musicMs, bool repeat, int showMs, int slides = 2) {
  return "[Main]\nobject Music:Music\n  object T:TMusicTrack\n    object a:TMusicItem\n      FileName=" + file +
         "\n      Duration=" + std::to_string(musicMs) + "\n    end\n  end\n  object O:TMusicOptions\n    IsRepeat=" +
         (repeat ? "1" : "0") + "\n  end\nend\n[Times]\nopt_slidescount=" + std::to_string(slides) +
         "\nopt_synchpos1=1000\nopt_synchpos" + std::to_string(slides) + "=" + std::to_string(showMs) + "\n";
}

}  // namespace

// Repeated music is laid end to end and the last piece is cut at the show's end: 25000 twice
// leaves 10000 of 60000. A rest below 3 ms gets no piece, so 59998 stands alone while 59997 is
// followed by 3 ms. Music longer than the show is cut to 60000.
TEST(KroAudioParser, MusicFillsTheShow) {
  TTestDir d;
  d.Write("m.wav", "x");
  d.Write("tune.MID", "x");
  std::string m = d.Sys("m.wav");
  struct Case {
    const char* name;
    std::string project;
    std::string want;
  } cases[] = {
      {"repeat", MusicProject(m, 25000, true, 60000), "0+25000 25000+25000 50000+10000 "},
      {"no repeat", MusicProject(m, 25000, false, 60000), "0+25000 "},
      {"less than 3 ms left", MusicProject(m, 59998, true, 60000), "0+59998 "},
      {"3 ms left", MusicProject(m, 59997, true, 60000), "0+59997 59997+3 "},
      {"longer than the show", MusicProject(m, 90000, false, 60000), "0+60000 "},
      {"MIDI music", MusicProject(d.Sys("tune.MID"), 25000, true, 60000), ""},
      {"missing music file", MusicProject(d.Sys("gone.wav"), 25000, true, 60000), ""},
      {"no slides", MusicProject(m, 25000, true, 60000, 0), ""},
      {"no music", "[Times]\nopt_slidescount=1\nopt_synchpos1=5000\n", ""},
      // An empty slot beside the music names no file: it is no missing file.
      {"empty music slot",
       [&] {
         std::string p = MusicProject(m, 25000, false, 60000);
         // The search text matches the end of the track, not that of the item, because only the
         // track's end is followed by the options object. The empty item therefore becomes a
         // second entry of the same track.
         p.insert(p.find("  end\n  object O:"), "    object b:TMusicItem\n      FileName=\n    end\n");
         return p;
       }(),
       "0+25000 "},
  };
  for (const Case& c : cases) {
    Ref<TIniFile> f = Ini(c.project);
    Ref<TKroAudioParser> p = MakeRef<TKroAudioParser>();
    p->Init(f.Get(), nullptr);
    p->Parse();
    EXPECT_EQ(Tracks(*p), c.want) << c.name;
    // One parse per Init.
    p->Parse();
    EXPECT_EQ(Tracks(*p), c.want) << c.name;
  }
  // The last extension decides, without regard to case, so a.mid.mp3 counts as an MP3 and stays
  // allowed.
  EXPECT_TRUE(IsExcludedAudioFile(u"a.Kar"));
  EXPECT_TRUE(IsExcludedAudioFile(u"/x/a.rmi"));
  EXPECT_FALSE(IsExcludedAudioFile(u"a.mid.mp3"));
}

TEST(KroAudioParser, MusicTrackIsTheReadersDescription) {
  TTestDir d;
  d.Write("m.wav", "x");
  Ref<TIniFile> f = Ini(MusicProject(d.Sys("m.wav"), 4000, false, 9000));
  Ref<TKroAudioParser> p = MakeRef<TKroAudioParser>();
  p->Init(f.Get(), nullptr);
  p->Parse();
  ASSERT_EQ(p->Count(), 1);
  Ref<TCompositeParams> desc = MakeRef<TCompositeParams>();
  // The track's FileName is not a path here but the text of a composite description, which has to
  // be parsed before the real file name can be read.
  ASSERT_TRUE(desc->LoadFromText(p->GetTrack(0).FileName));
  ASSERT_EQ(desc->Count(), 1);
  EXPECT_EQ(desc->GetItem(0)->FileName, d.U("m.wav"));
  EXPECT_EQ(desc->Duration, 4000);
}

TEST(ObjectFilesScanner, CollectAndRename) {
  // References as the scene's scanner reports them: pictures by ImageName, videos and
  // music items by FileName; a key point's FileName is no reference.
  Ref<TIniFile> f = Ini(
      "[S]\nobject I:Image\n  ImageName=%store%\\pic.png\nend\nobject V:Video\n  FileName=A.JPG\n"
      "  object K:KeyPoint\n    FileName=c.wav\n  end\nend\nobject D:Video\n  FileName=d.mp4\n  LoadFromDisk=1\nend\n"
      "object M:TMusicItem\n  FileName=m.mp3\nend\n[Rename]\na.jpg=b.jpg\n");
  TObjectFilesScanner plain(nullptr, nullptr, u"");
  Ref<TStringList> names = Ref<TStringList>::Adopt(plain.Collect(f->FindSection(u"S")));
  ASSERT_EQ(names->GetCount(), 4);
  EXPECT_EQ(names->GetString(0), u"%store%\\pic.png");
  EXPECT_EQ(names->GetString(1), u"A.JPG");
  EXPECT_EQ(names->GetString(2), u"d.mp4");
  EXPECT_EQ(names->GetString(3), u"m.mp3");
  // A video read from disk is optional when its flag is honoured: not collected.
  TObjectFilesScanner honouring(nullptr, nullptr, u"");
  // Drops d.mp4, the one entry with LoadFromDisk=1, which takes the list from four names to three.
  honouring.HonourLoadFromDisk = true;
  Ref<TStringList> onDisk = Ref<TStringList>::Adopt(honouring.Collect(f->FindSection(u"S")));
  EXPECT_EQ(onDisk->GetCount(), 3);
  TObjectFilesScanner renaming(nullptr, f->FindSection(u"Rename"), u"");
  renaming.Relocate(f->FindSection(u"S"));  // relocation finds nothing to change here
  Ref<TStringList> renamed = Ref<TStringList>::Adopt(renaming.Collect(f->FindSection(u"S")));
  // The rename key is a.jpg and the scene says A.JPG, so the lookup ignores case. Names without an
  // entry pass through unchanged.
  EXPECT_EQ(renamed->GetString(1), u"b.jpg");
  EXPECT_EQ(renamed->GetString(0), u"%store%\\pic.png");
}

TEST(ObjectFilesScanner, ResolveAndConvertible) {
  TTestDir d;
  d.Write("Show/a.png", "x");
  d.Write("Show/x.gif", "x");
  d.Write("Show/x.bmp", "x");
  d.Write("Show/q.png_kroconv_.zkgfx", "x");
  std::u16string base = d.U("Show/p.kro");
  // There is no pics folder beside the project, so the file is found by its bare name in the
  // project's own folder. The same fallback serves absolute Windows paths. A name found nowhere
  // comes back as it was given.
  EXPECT_EQ(ResolveObjectFileName(u"pics/a.png", base, false), d.U("Show/a.png"));
  EXPECT_EQ(ResolveObjectFileName(u"C:\\Old\\pics\\a.png", base, false), d.U("Show/a.png"));
  EXPECT_EQ(ResolveObjectFileName(d.U("Show/x.gif"), u"/else/p.kro", false), d.U("Show/x.gif"));
  EXPECT_EQ(ResolveObjectFileName(u"missing/zz.png", base, false), u"missing/zz.png");
  EXPECT_EQ(NormaliseSlashes(u"a\\b/c"), u"a/b/c");
  // The part from the bar on is cut off before the file is looked for: x.gif exists and passes,
  // y.gif does not and fails. The second argument switches the accepted formats: BMP passes only
  // with true, GIF only with false.
  EXPECT_TRUE(IsConvertibleImage(d.U("Show/x.gif") + u"|framesatlas", false));
  EXPECT_FALSE(IsConvertibleImage(d.U("Show/y.gif") + u"|framesatlas", false));
  EXPECT_FALSE(IsConvertibleImage(d.U("Show/x.bmp"), false));
  EXPECT_TRUE(IsConvertibleImage(d.U("Show/x.bmp"), true));
  EXPECT_TRUE(IsConvertibleImage(d.U("Show/a.png"), false));
  EXPECT_FALSE(IsConvertibleImage(d.U("Show/x.gif"), true));
}
