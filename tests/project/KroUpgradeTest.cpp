/*
 * Runs old show texts through the upgrade to minor version 34 and checks the tree that comes out.
 * Some tests open a whole show through the project opener, which applies the steps from the stored
 * version upwards; others build a tree and call a single step on it. Results are looked up by
 * colon-separated object paths. Tests that depend on the screen replace the global display hook
 * and drop the cached screen before and after. Two tests create their media by running ffmpeg and
 * convert, so both tools must be on the path.
 */
#include "legacy_import/KroUpgrade.h"
#include "legacy_import/UpgradeKeyPointSpeeds.h"
#include "legacy_import/UpgradeLayout.h"
#include "legacy_import/UpgradeSlideObjects.h"
#include "legacy_import/UpgradeSound.h"
#include "legacy_import/UpgradeTransitions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/FileStreams.h"
#include "core/FileTestDir.h"
#include "core/Screen.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "legacy_import/KroConverter.h"
#include "legacy_import/ProjectOpen.h"
#include "legacy_import/TemplatePaths.h"

using namespace qv;

namespace {

// Uses EXPECT because the fatal ASSERT forms cannot stand in a function that returns a value. A
// text that does not load is reported, and the caller still gets a tree.
Ref<TIniFile> Tree(const std::string& text) {
  Ref<TIniFile> f = MakeRef<TIniFile>();
  EXPECT_TRUE(f->LoadFromText(TByteString::FromBytes(text)));
  return f;
}

struct TOpened {
  Ref<TIniFile> Tree;
  // The flags start with the opposite of what a successful upgrade sets, so a test notices if the
  // opener leaves them alone.
  bool IsNewer = true, WasConverted = false;
};

// An exception from the opener ends here and leaves Tree null, so callers must check Tree before
// reading from it.
TOpened OpenText(const std::string& text) {
  TOpened r;
  Ref<TStringStream> s = MakeRef<TStringStream>(text);
  try {
    // Adopt takes over the reference that comes with the returned pointer instead of adding one.
    r.Tree = Ref<TIniFile>::Adopt(
        OpenKroProjectStream(s.Get(), u"/shows/old.kro", u"/app/All/Buttons/", u"12.00", false, r.IsNewer,
                             r.WasConverted, false));
  } catch (const std::exception&) {
  }
  return r;
}

std::u16string At(TIniList* list, const std::u16string& path) {
  TIniItem* item = FindObjectPathValue(list, path, false);
  return item ? item->GetString() : u"<none>";
}

// Gives name and type of the direct child objects in stored order, so one comparison checks
// membership, order and types. Plain values are skipped, and an object without a type shows as a
// name with a bare colon.
std::vector<std::u16string> ChildNames(const TIniList* list) {
  std::vector<std::u16string> names;
  for (TIniObject* o = TIniList::GetFirstObject(list); o; o = list->GetNextObject(o))
    names.push_back(o->GetName() + u":" + o->GetString());
  return names;
}

// A show of minor version 28: the masks, video tracks, dialogs and boxes steps.
const char* kShow28 =
    "[main]\nMinorVersion=28\nopt_scr_width=1280\nopt_scr_height=720\n"
    "object VideoBoss:VideoBoss\n  object Clip1:VideoClip\n    ClipGUID={C1}\n  end\nend\n"
    "[times]\nopt_slidescount=1\nopt_synchpos1=4000\n"
    "[Slide1]\nobject Container:Root\n"
    "  object VP:ViewPort\n"
    "    object K:KeyPoint\n    end\n"
    "    object Pic:Image\n      AspectParams=1.5,200,10,-5\n      EnableAspect=1\n"
    "      object K1:KeyPoint\n      end\n    end\n"
    "    object M:mask\n      ImageName=m.png\n    end\n"
    "    object VM:videomask\n      Invert=1\n      ChromaDelta=0.2\n      object K2:KeyPoint\n      end\n    end\n"
    "  end\n"
    "  object Plain:Image\n    AspectParams=0,100,0,0\n    EnableAspect=1\n    object K3:KeyPoint\n    end\n  end\n"
    "  object Clear:Box\n    object K4:KeyPoint\n      Opacity=0\n    end\n  end\n"
    "  object Seen:Box\n    object K5:KeyPoint\n      Opacity=30\n    end\n  end\n"
    "  object T:Text\n  end\n"
    "end\n"
    "[dialog_1_]\nobject Container:Root\nend\n"
    "[dialog_startup]\nx=1\n"
    "[dialog_help]\nobject Container:Root\n  object Help:Text\n  end\nend\n";

}  // namespace

TEST(KroUpgrade, CurrentMinusOneOnlyGetsButtonsAndVersion) {
  // A file at 33 has one step left to 34. The box is there to show that the earlier step for boxes
  // is not run on it.
  TOpened o = OpenText("[main]\nMinorVersion=33\nopt_title=Old\n[Slide1]\nobject C:Root\n  object B:Box\n  end\nend\n");
  ASSERT_TRUE(o.Tree);
  EXPECT_TRUE(o.WasConverted);
  EXPECT_FALSE(o.IsNewer);
  EXPECT_EQ(o.Tree->ReadInteger(u"main", u"MinorVersion", 0), 34);
  EXPECT_EQ(o.Tree->ReadString(u"main", u"PathToButtons", u""), u"/app/All/Buttons/");
  EXPECT_EQ(o.Tree->ReadString(u"main", u"opt_title", u""), u"Old");
  // The boxes step belongs to version 33: a box of a version-33 file stays as it is.
  EXPECT_EQ(At(o.Tree->FindSection(u"Slide1"), u"C:B:FillMode"), u"<none>");

  // The same slide one version lower does go through the step for boxes and gets a fill mode.
  TOpened boxes = OpenText("[main]\nMinorVersion=32\n[Slide1]\nobject C:Root\n  object B:Box\n  end\nend\n");
  ASSERT_TRUE(boxes.Tree);
  EXPECT_EQ(At(boxes.Tree->FindSection(u"Slide1"), u"C:B:FillMode"), u"Solid");
}

TEST(KroUpgrade, Version28ShowToTheCurrentForm) {
  TOpened o = OpenText(kShow28);
  ASSERT_TRUE(o.Tree);
  EXPECT_TRUE(o.WasConverted);
  TIniFile* t = o.Tree.Get();
  EXPECT_EQ(t->ReadInteger(u"main", u"MinorVersion", 0), 34);

  // Viewport: the image stays content, the masks become an image and a video stencil.
  TIniList* vp = FindObjectPathValue(t->FindSection(u"Slide1"), u"Container:VP:", false)->Is<TIniList>()
                     ? static_cast<TIniList*>(FindObjectPathValue(t->FindSection(u"Slide1"), u"Container:VP:", false))
                     : nullptr;
  // The lookups below use this pointer unchecked, so the test has to stop here if the viewport is
  // missing.
  ASSERT_TRUE(vp);
  // The key point stays a direct child, while the picture and the two masks are gathered in new
  // containers.
  EXPECT_EQ(ChildNames(vp), (std::vector<std::u16string>{u"K:KeyPoint", u"Content1:MaskContent", u"Stencil1:MaskStencil"}));
  TIniList* stencil = vp->FindObject(u"Stencil1");
  EXPECT_EQ(ChildNames(stencil), (std::vector<std::u16string>{u"M:Image", u"VM:Video"}));
  EXPECT_EQ(ChildNames(vp->FindObject(u"Content1")), (std::vector<std::u16string>{u"Pic:Image"}));
  // The mask picture gets this key on becoming an ordinary image; the content picture must not.
  EXPECT_EQ(At(vp, u"Stencil1:M:RestoreAlpha"), u"1");
  EXPECT_EQ(At(vp, u"Content1:Pic:RestoreAlpha"), u"<none>");
  // Invert=1 and the chroma setting of the old video mask turn into filters inside its key point,
  // in this order.
  EXPECT_EQ(ChildNames(stencil->FindObject(u"VM")->FindObject(u"K2")),
            (std::vector<std::u16string>{u"Invert:Filter", u"Colorization:Filter"}));
  EXPECT_EQ(At(vp, u"Stencil1:VM:K2:Colorization:Color"), u"#808080");
  EXPECT_EQ(At(vp, u"Stencil1:VM:ChromaEnable"), u"1");
  EXPECT_EQ(At(vp, u"Stencil1:VM:Aspect"), u"0");
  EXPECT_EQ(At(vp, u"Content1:Pic:Aspect"), u"1.5");
  // AspectParams=1.5,200,10,-5 is split up: 1.5 becomes the image's Aspect, the zoom turns into
  // its inverse, 100 * 100 / 200 = 50, and 10 and -5 become the key point's offsets.
  EXPECT_EQ(At(vp, u"Content1:Pic:K1:Zoom"), u"50");
  EXPECT_EQ(At(vp, u"Content1:Pic:K1:OffsX"), u"10");
  EXPECT_EQ(At(vp, u"Content1:Pic:K1:OffsY"), u"-5");
  // The container gets a new GUID: 32 hex digits, 4 hyphens and 2 braces make 38 characters.
  EXPECT_EQ(vp->FindObject(u"Content1")->ReadString(u"GUID", u"").size(), 38u);

  TIniList* slide = t->FindSection(u"Slide1");
  EXPECT_EQ(At(slide, u"Container:Plain:Aspect"), u"0");
  // A zoom of 100 with offsets of 0 changes nothing, so the key point gets no zoom key.
  EXPECT_EQ(At(slide, u"Container:Plain:K3:Zoom"), u"<none>");
  // A box whose key point has opacity 0 becomes a solid box with a fully transparent colour, and
  // the key point goes to 100. Seen, at opacity 30, is left as it was.
  EXPECT_EQ(At(slide, u"Container:Clear:FillMode"), u"Solid");
  EXPECT_EQ(At(slide, u"Container:Clear:Color1"), u"0,0,0,0");
  EXPECT_EQ(At(slide, u"Container:Clear:K4:Opacity"), u"100");
  EXPECT_EQ(At(slide, u"Container:Seen:FillMode"), u"<none>");
  EXPECT_EQ(At(slide, u"Container:T:Rasterize"), u"0");

  // The clip store moved to [Tracks]; the start-up dialog is gone; help is numbered.
  EXPECT_EQ(FindObjectPathValue(t->FindSection(u"main"), u"VideoBoss:", false), nullptr);
  EXPECT_EQ(At(t->FindSection(u"Tracks"), u"Clip1:ClipGUID"), u"{C1}");
  EXPECT_EQ(t->FindSection(u"dialog_startup"), nullptr);
  EXPECT_EQ(t->FindSection(u"dialog_help"), nullptr);
  // The number 1 is taken by [dialog_1_], so the help dialog gets the next one. SlideID and the
  // help key still mark it as the help dialog.
  TIniList* help = t->FindSection(u"dialog_2_");
  ASSERT_TRUE(help);
  EXPECT_EQ(help->ReadString(u"SlideID", u""), u"help");
  EXPECT_EQ(help->ReadString(u"help", u""), u"1");
  // The step for texts reaches dialogs as well as slides.
  EXPECT_EQ(At(help, u"Container:Help:Rasterize"), u"0");
}

TEST(KroUpgrade, EveryOlderVersionOpensConverted) {
  // The samples below start at this lowest version. The title has no part in any conversion and
  // must come through the whole chain unchanged.
  EXPECT_EQ(LowestUpgradableMinorVersion(), 1);
  for (int minor : {1, 5, 9, 10, 11, 12}) {
    std::string text = "[main]\nMinorVersion=" + std::to_string(minor) + "\nopt_title=x\n";
    TOpened o = OpenText(text);
    ASSERT_NE(o.Tree, nullptr) << minor;
    EXPECT_TRUE(o.WasConverted) << minor;
    EXPECT_EQ(o.Tree->ReadInteger(u"main", u"MinorVersion", 0), 34) << minor;
    EXPECT_EQ(o.Tree->ReadString(u"main", u"opt_title", u""), u"x") << minor;
  }
}

TEST(KroUpgrade, ScreenSizeOfFullScreenShows) {
  // The hook is global, so the old one is kept and put back at the end.
  TDisplayEnumHook saved = DisplayEnumHook;
  DisplayEnumHook = [] {
    platform::TDisplayInfo d;
    d.Right = 1920, d.Bottom = 1080, d.Primary = true;
    return std::vector<platform::TDisplayInfo>{d};
  };
  // Drops the cached screen, so that the next use asks the hook and sees the 1920 x 1080 display.
  FreeScreen();
  // The largest area of the wanted ratio that fits the display: 1080 * 1.5 = 1620 fits, but 1080 *
  // 2.5 = 2700 is wider than 1920, so the width rules and the height is 1920 / 2.5 = 768. A show
  // that is not full screen keeps its stored size and its ratio is ignored; with no size stored
  // the result is 0 x 0.
  struct {
    const char* main;
    int w, h;
  } cases[] = {{"opt_scr_full=1\nopt_scr_ratio=1.5\n", 1620, 1080},
               {"opt_scr_full=1\nopt_scr_ratio=2.5\n", 1920, 768},
               {"opt_scr_full=1\n", 1440, 1080},  // 4:3 by default
               {"opt_scr_width=800\nopt_scr_height=600\nopt_scr_ratio=2\n", 800, 600},
               {"", 0, 0}};
  for (const auto& c : cases) {
    Ref<TIniFile> t = Tree(std::string("[main]\n") + c.main);
    // EXPECT lets the loop run on after a failure, so the hook below is restored in any case.
    EXPECT_EQ(UpgradeScreenSize(t.Get()), (TSize{c.w, c.h})) << c.main;
  }
  DisplayEnumHook = saved;
  FreeScreen();
}

TEST(KroUpgrade, ShowOptionsAndTimes) {
  Ref<TIniFile> t = Tree(
      "[main]\nopt_random=1\nstw_show=1\nopt_scr_noexclusive=1\nopt_title=T\nopt_slidescount=3\n"
      "opt_synchpos1=1000\nopt_synchpos2=2500\nopt_synchpos4=9\n");
  // The times move from [main] to [times] by number, starting at 1 and ending at the first missing
  // one. Here opt_synchpos3 is missing, although the count says 3.
  UpgradeMainAndTimes(t.Get());
  TIniList* main = t->FindSection(u"main");
  EXPECT_EQ(main->FindValue(u"opt_random"), nullptr);
  EXPECT_EQ(main->FindValue(u"opt_scr_noexclusive"), nullptr);
  EXPECT_EQ(main->FindValue(u"opt_slidescount"), nullptr);
  EXPECT_EQ(main->ReadString(u"opt_title", u""), u"T");
  EXPECT_EQ(t->ReadString(u"times", u"opt_slidescount", u""), u"3");
  EXPECT_EQ(t->ReadString(u"times", u"opt_synchpos2", u""), u"2500");
  // The gap stops the move: the stray key stays where it was.
  EXPECT_EQ(t->ReadString(u"main", u"opt_synchpos4", u""), u"9");
  EXPECT_EQ(t->FindSection(u"times")->FindValue(u"opt_synchpos4"), nullptr);

  // A show without times still gets the [times] section and its count key.
  Ref<TIniFile> bare = Tree("[main]\nx=1\n");
  UpgradeMainAndTimes(bare.Get());
  ASSERT_TRUE(bare->FindSection(u"times"));
  EXPECT_NE(bare->FindSection(u"times")->FindValue(u"opt_slidescount"), nullptr);  // written empty
}

TEST(KroUpgrade, SlideRootsAndDialogs) {
  Ref<TIniFile> t = Tree(
      "[Slide1]\nPicture=C:\\Photos\\beach.jpg\n"
      "object E:AnEffect\nend\nobject M:Music\nend\nobject A:Image\n  GUID=\nend\nobject B:Text\n  GUID={B}\nend\n"
      "[Slide2]\nPicture=/p/x.png\nSlideID=keep\n"
      "[Slide4]\nPicture=/p/never.png\n"
      "[dialog_1_]\nobject M:Music\nend\nobject T:TextComment\n  Text=\"one^&two^x\"\nend\n"
      "object I:Image\n  CropRect=a,b,c,d,e,f\nend\n");
  // Loose objects of slides and dialogs are put under a new root object. The texts above cover an
  // effect and music, an empty and a filled GUID, a gap in the slide numbers and a dialog.
  UpgradeSlideRootsAndDialogs(t.Get());
  TIniList* s1 = t->FindSection(u"Slide1");
  // The effect and the music stay direct children of the slide; the visible objects move into the
  // root and keep their order.
  EXPECT_EQ(ChildNames(s1), (std::vector<std::u16string>{u"E:AnEffect", u"M:Music", u"Container:Root"}));
  EXPECT_EQ(ChildNames(s1->FindObject(u"Container")), (std::vector<std::u16string>{u"A:Image", u"B:Text"}));
  // An empty GUID is filled with a new one, while an existing one is kept because other parts of a
  // show may refer to it.
  EXPECT_EQ(At(s1, u"Container:A:GUID").size(), 38u);
  EXPECT_EQ(At(s1, u"Container:B:GUID"), u"{B}");
  // The slide's name comes from the picture's file name without folder and extension. Backslashes
  // count as separators here, whatever the platform's own separator is.
  EXPECT_EQ(s1->ReadString(u"SlideID", u""), u"beach");
  EXPECT_EQ(s1->FindValue(u"Picture"), nullptr);
  // A SlideID that is already there wins over the picture's name.
  EXPECT_EQ(t->ReadString(u"Slide2", u"SlideID", u""), u"keep");
  // Slide4 follows a gap: no step visits it.
  EXPECT_EQ(t->ReadString(u"Slide4", u"Picture", u""), u"/p/never.png");

  TIniList* d = t->FindSection(u"dialog_1_");
  // In a dialog the music is dropped, unlike in a slide, where it stays beside the root.
  EXPECT_EQ(ChildNames(d), (std::vector<std::u16string>{u"Container:Root"}));
  // The old comment type becomes an ordinary text with a mark, so the difference is kept in a key
  // instead of the type.
  EXPECT_EQ(At(d, u"Container:T:IsComment"), u"1");
  EXPECT_EQ(FindObjectPathValue(d, u"Container:T:", false)->GetString(), u"Text");
  // "^&" stands for a line break, while a caret before another character is plain text and stays.
  EXPECT_EQ(DecodeIniValue(TIniItem::GetValue(FindObjectPathValue(d, u"Container:T:Text", false))),
            u"one\r\ntwo^x");
  // The letters show which fields are used: the fifth, second, sixth and fourth of the old six.
  EXPECT_EQ(At(d, u"Container:I:CropRect"), u"e,b,f,d");
}

TEST(KroUpgrade, SoundCommentsAndMusicItems) {
  Ref<TIniFile> t = Tree(
      "[main]\nopt_synchpos1=3000\nopt_synchpos2=5000\nopt_synchpos3=9000\n"
      "object Music:Music\n  object T1:tmusictrack\n  end\n  object I1:tmusicitem\n    FileName=a.mp3\n  end\n"
      "  object T2:TMusicTrack\n    object Old:TMusicItem\n    end\n  end\n"
      "  object I2:TMusicItem\n    FileName=b.mp3\n  end\n  object I3:tmusicitem\n  end\nend\n"
      "[Slide1]\nobject M:Music\n  object S:TSoundComment\n    FileName=one.wav\n    Duration=777\n"
      "    Volume=80\n    VolumeParams=1;2\n  end\nend\n"
      "[Slide2]\nobject M:Music\nend\n"
      "[Slide3]\nLinkedAudio={X}\nobject M:Music\n  object S:TSoundComment\n    FileName=three.wav\n  end\nend\n");
  // Loose items go to the end of the last track, even I1, which stood before that track. Type
  // names are matched without regard to case, and the item already in T2 stays first.
  MoveItemsIntoLastTrack(FindObjectPathValue(t->FindSection(u"main"), u"Music:", false)->Is<TIniObject>()
                             ? static_cast<TIniObject*>(FindObjectPathValue(t->FindSection(u"main"), u"Music:", false))
                             : nullptr);
  TIniList* main = t->FindSection(u"main");
  EXPECT_EQ(ChildNames(main->FindObject(u"Music")),
            (std::vector<std::u16string>{u"T1:tmusictrack", u"T2:TMusicTrack"}));
  EXPECT_EQ(ChildNames(FindObjectPathValue(main, u"Music:T2:", false)->Is<TIniList>()
                           ? static_cast<TIniList*>(FindObjectPathValue(main, u"Music:T2:", false))
                           : nullptr),
            (std::vector<std::u16string>{u"Old:TMusicItem", u"I1:tmusicitem", u"I2:TMusicItem", u"I3:tmusicitem"}));

  // Works on the tree left by the step above, so the show already has a music object that can take
  // the new Comments track.
  ConvertSoundComments(t.Get());
  // Slide music objects go even where, as on Slide2, they held no sound.
  for (int n = 1; n <= 3; ++n)
    EXPECT_EQ(t->FindSection(u"Slide" + IntToText(n))->FindObject(u"M"), nullptr) << n;
  EXPECT_EQ(At(main, u"Music:Comments:FileName"), u"");
  EXPECT_EQ(At(main, u"Music:Comments:Item1:FileName"), u"one.wav");
  // Slide1 runs from 0 to 3000, so the stored 777 gives way to 3000.
  EXPECT_EQ(At(main, u"Music:Comments:Item1:Duration"), u"3000");  // not fully played: its time slot
  EXPECT_EQ(At(main, u"Music:Comments:Item1:Volume"), u"80");
  EXPECT_EQ(At(main, u"Music:Comments:Item1:VolumeParams"), u"1;2");
  EXPECT_EQ(At(main, u"Music:Comments:Item2:FileName"), u"three.wav");
  // Slide3 lasts from 5000 to 9000, hence 4000.
  EXPECT_EQ(At(main, u"Music:Comments:Item2:Duration"), u"4000");
  // No volume was stored, so the item gets 100.
  EXPECT_EQ(At(main, u"Music:Comments:Item2:Volume"), u"100");
  // The slide finds its comment by GUID. As GUIDs are made anew in each run, the test compares the
  // two places instead of a fixed text.
  EXPECT_EQ(t->ReadString(u"Slide1", u"LinkedAudio", u""), At(main, u"Music:Comments:Item1:GUID"));
  // A link that was already there is kept, and the new GUID is appended without a separator.
  EXPECT_EQ(t->ReadString(u"Slide3", u"LinkedAudio", u""), u"{X}" + At(main, u"Music:Comments:Item2:GUID"));

  // Fully played comments keep their own length; a show without music gets one for them.
  Ref<TIniFile> fully = Tree(
      "[main]\nopt_fullyplaysound=1\nopt_synchpos1=3000\n"
      "[Slide1]\nobject M:Music\n  object S:TSoundComment\n    FileName=one.wav\n    Duration=777\n  end\nend\n");
  ConvertSoundComments(fully.Get());
  // With opt_fullyplaysound set the stored 777 counts, not the 3000 of the slide. The option is
  // used up by the step and removed.
  EXPECT_EQ(At(fully->FindSection(u"main"), u"Music:Comments:Item1:Duration"), u"777");
  EXPECT_EQ(fully->FindSection(u"main")->FindValue(u"opt_fullyplaysound"), nullptr);
}

TEST(KroUpgrade, SlideObjectSteps) {
  Ref<TIniFile> t = Tree(
      "[Slide1]\nZSort=1\n"
      "object A:Image\n  MipLevels=1\n  SimpleBlure=1\n  ImageIndex=1\nend\n"
      "object B:Text\n  MipLevels=0\nend\n"
      "object C:MainImage\n  MipLevels=1\n  AnimColumns=4\nend\n"
      "object D:Box\n  MipLevels=1\n  SimpleBlure=1\nend\n"
      "object E:mainvideo\n  ImageIndex=7\nend\n"
      "object K:KeyPoint\n  object F:mainimage\n  end\nend\n");
  TIniList* s = t->FindSection(u"Slide1");
  // Mip levels together with blur give a bias of 0.5, and mip levels switched off give -0.5. The
  // box D loses the old keys without getting a bias.
  ConvertBlurAndMipBias(s);
  EXPECT_EQ(s->FindValue(u"ZSort"), nullptr);
  EXPECT_EQ(At(s, u"A:MipLodBias"), u"0.5");
  EXPECT_EQ(At(s, u"B:MipLodBias"), u"-0.5");
  EXPECT_EQ(At(s, u"C:MipLodBias"), u"<none>");  // mip levels without blur: unchanged
  EXPECT_EQ(At(s, u"D:MipLodBias"), u"<none>");
  EXPECT_EQ(At(s, u"D:MipLevels"), u"<none>");
  EXPECT_EQ(At(s, u"A:SimpleBlure"), u"<none>");

  // Collects the image numbers in use. It starts empty, so the step has to find A's 1 and E's 7
  // itself.
  std::vector<std::u16string> used;
  NumberMainImages(s, used);
  // The "main" part of the type is cut off and the rest keeps its spelling, so MainImage becomes
  // Image and mainvideo becomes video.
  EXPECT_EQ(FindObjectPathValue(s, u"C:", false)->GetString(), u"Image");
  // 1 is taken by A, so C gets the next free number.
  EXPECT_EQ(At(s, u"C:ImageIndex"), u"2");
  EXPECT_EQ(FindObjectPathValue(s, u"E:", false)->GetString(), u"video");
  EXPECT_EQ(At(s, u"E:ImageIndex"), u"7");
  EXPECT_EQ(FindObjectPathValue(s, u"K:F:", false)->GetString(), u"mainimage");  // inside a key point

  // C counts as animated because it has AnimColumns; A has no such key.
  MarkAnimatedImages(s);
  EXPECT_EQ(At(s, u"C:AnimEnable"), u"1");
  EXPECT_EQ(At(s, u"A:AnimEnable"), u"<none>");

  // The surrounding quotes are removed, and a break at the end yields one more, empty line.
  EXPECT_EQ(SplitCaretText(u"\"a^&b^&\""), (std::vector<std::u16string>{u"a", u"b", u""}));
  // An empty text still gives one line, holding a single space.
  EXPECT_EQ(SplitCaretText(u""), (std::vector<std::u16string>{u" "}));
  // A lone quote is not a pair, so it is kept as text.
  EXPECT_EQ(SplitCaretText(u"\""), (std::vector<std::u16string>{u"\""}));
}

TEST(KroUpgrade, BackgroundsAndDefaults) {
  Ref<TIniFile> t = Tree(
      "[main]\nopt_bstyle=2\nopt_bname=C:\\bg.jpg\nopt_scr_unsharpthreshold=3\nopt_defcomment_count=2\n"
      "opt_defcomment1=A\nopt_defcomment2=B\nopt_timerint=7\nopt_TimerMs=250\n"
      "[Slide1]\nPers_Fon=1\nbstyle=1\nbname=255\n"
      "[Slide2]\nPers_Fon=1\nCustomEffBg=1\nbstyle=1\n"
      "[Slide3]\nbstyle=2\nbname=x.jpg\n");
  // The slides differ in whether they have a background of their own and in its style, so each
  // takes another way through the step.
  UpgradeBackgroundsAndDefaults(t.Get());
  // With style 1 the old bname held a colour, so its 255 moves to bcolor.
  EXPECT_EQ(t->ReadString(u"Slide1", u"bcolor", u""), u"255");
  // CustomEffBg overrides the stored style 1.
  EXPECT_EQ(t->ReadString(u"Slide2", u"bstyle", u""), u"4");
  EXPECT_EQ(t->ReadString(u"Slide3", u"bstyle", u""), u"0");  // no personal background
  EXPECT_EQ(t->ReadString(u"Slide3", u"bfn", u"<none>"), u"<none>");
  // With style 2 the name is a file, so for the show it moves to opt_bfn.
  EXPECT_EQ(t->ReadString(u"main", u"opt_bfn", u""), u"C:\\bg.jpg");
  EXPECT_EQ(t->FindSection(u"main")->FindValue(u"opt_scr_unsharpthreshold"), nullptr);
  // The numbered comment lines are joined into one text with line breaks, and the numbered keys
  // go.
  EXPECT_EQ(DecodeIniValue(t->FindSection(u"main")->FindValue(u"Comment_DefText")->Value()), u"A\r\nB");
  EXPECT_EQ(t->FindSection(u"main")->FindValue(u"opt_defcomment1"), nullptr);
  // Whole seconds and milliseconds are added: 7 * 1000 + 250 = 7250.
  EXPECT_EQ(t->ReadString(u"main", u"DefDuration", u""), u"7250");

  Ref<TIniFile> bare = Tree("[main]\nx=1\n");
  UpgradeBackgroundsAndDefaults(bare.Get());
  // Without stored timer keys the duration is 5000, and the comment key is written as well.
  EXPECT_EQ(bare->ReadString(u"main", u"DefDuration", u""), u"5000");
  EXPECT_NE(bare->FindSection(u"main")->FindValue(u"Comment_DefText"), nullptr);
}

TEST(KroUpgrade, KeyPointSpeedsAndColourisation) {
  qvtest::TTestDir d;
  // Two presets that lie far apart, so that it is plain which one is chosen. The key "extra"
  // stands in the first alone and shows where copied children come from.
  d.Write("Mods/mods.ini",
          "[Speed]\nobject Speed:Speed\n  object A:SpeedKind\n    x1=10\n    x2=90\n    Preset=Far\n    extra=1\n  end\n"
          "  object B:SpeedKind\n    x1=49\n    x2=51\n    Preset=Middle\n  end\nend\n");
  // Slide 1 of 4000 ms between 1000 ms transitions: its own (the show's "default")
  // and the next slide's.
  Ref<TIniFile> t = Tree(
      "[main]\nobject E:AnEffect\n  time=1000\nend\n"
      "[times]\nopt_synchpos1=4000\nopt_synchpos2=6000\n"
      "[Slide1]\nobject T:AnEffect\n  ref=default\nend\nobject Container:Root\n"
      "  object O:Image\n    PanSpeed=0;1;0;1;0.5;0.5\n    RotateSpeed=0;2;1;4;0.2;0.9;0;1;0;1\n    ZoomSpeed=0;1;0;3;0;1\n"
      "    object Late:KeyPoint\n      Origin=SlideEnd\n      Colorisation=255,0,0,50\n    end\n"
      "    object Early:KeyPoint\n      Origin=PrevEffectEnd\n      Time=500\n      Colorisation=1,2,3\n    end\n"
      "    object K3:KeyPoint\n      Origin=SlideEnd\n      Time=10\n    end\n"
      "    object K4:KeyPoint\n      Origin=SlideEnd\n      Time=20\n    end\n"
      "    object K5:KeyPoint\n      Origin=SlideEnd\n      Time=30\n    end\n  end\nend\n"
      "[Slide2]\nobject T:AnEffect\n  ref=custom\n  time=1000\nend\n"
      "[effect_x]\nCustomEffTime=3000\nobject C:Root\n  object P:Box\n"
      "    PanSpeed=0;1;0;1;0.5;0.5\n    object K:KeyPoint\n    end\n  end\nend\n");
  // The old speed lists refer to key points by position in time, so the step has to work out each
  // key point's time and sort before it can place anything.
  UpgradeKeyPointSpeeds(t.Get(), d.U("Mods/"));
  TIniList* o = static_cast<TIniList*>(FindObjectPathValue(t->FindSection(u"Slide1"), u"Container:O:", false));
  ASSERT_TRUE(o);
  for (const char16_t* key : {u"PanSpeed", u"RotateSpeed", u"ZoomSpeed"}) EXPECT_EQ(o->FindValue(key), nullptr);
  // Sorted, Early (1500) comes before Late (5000): the pan segment starts at Early.
  TIniList* early = o->FindObject(u"Early");
  EXPECT_EQ(ChildNames(early), (std::vector<std::u16string>{u"Speed:SpeedKind"}));
  EXPECT_EQ(At(early, u"Speed:dst"), u"Pos.t");
  // The curve comes out as 49 and 50, close to Middle with 49 and 51 and far from the other preset
  // with 10 and 90. So the name is Middle, although the other children are copied from the first
  // preset.
  EXPECT_EQ(At(early, u"Speed:x1"), u"49");
  EXPECT_EQ(At(early, u"Speed:x2"), u"50");
  EXPECT_EQ(At(early, u"Speed:Preset"), u"Middle");
  EXPECT_EQ(At(early, u"Speed:extra"), u"1");  // the first preset's children
  // The rotation segment 1..4 starts at Late and marks the two key points inside it.
  EXPECT_EQ(At(o, u"Late:Speed:dst"), u"Angle.t");
  // No preset is close to this curve, so the name is left out rather than guessed.
  EXPECT_EQ(At(o, u"Late:Speed:Preset"), u"<none>");
  // In time order the key points are Early 0, Late 1, K3 2, K4 3 and K5 4. K3 and K4 lie inside
  // the segment from 1 to 4; K5 is its end and gets no mark.
  EXPECT_EQ(At(o, u"K3:grps"), u"247");
  EXPECT_EQ(At(o, u"K4:grps"), u"247");
  EXPECT_EQ(At(o, u"K5:grps"), u"<none>");
  // A linear zoom segment makes nothing.
  for (const char16_t* k : {u"K3", u"K4", u"K5"}) EXPECT_EQ(o->FindObject(k)->FindObject(u"Speed"), nullptr);
  // Colourisation of four fields becomes a filter; three fields are only dropped.
  EXPECT_EQ(At(o, u"Late:Colorization:Amount"), u"5");
  // The first three fields, 255,0,0, become the hex colour, and the fourth, 50, becomes the amount
  // 5.
  EXPECT_EQ(At(o, u"Late:Colorization:Color"), u"#FF0000");
  EXPECT_EQ(At(o, u"Late:Colorization:Preset"), u"Custom");
  EXPECT_EQ(At(o, u"Late:Colorisation"), u"<none>");
  EXPECT_EQ(At(o, u"Early:Colorisation"), u"<none>");
  EXPECT_EQ(early->FindObject(u"Colorization"), nullptr);
  // Sections other than slides are converted too.
  EXPECT_EQ(At(t->FindSection(u"effect_x"), u"C:P:K:Speed:dst"), u"Pos.t");

  // Without "mods.ini" the speed objects have no type, copied children or preset.
  Ref<TIniFile> bare = Tree("[Slide1]\nobject C:Root\n  object O:Image\n    PanSpeed=0;1;0;1;0.5;0.5\n"
                            "    object K:KeyPoint\n    end\n  end\nend\n");
  // The folder does not exist, and the conversion must still finish and write the speed object.
  UpgradeKeyPointSpeeds(bare.Get(), d.U("none/"));
  EXPECT_EQ(ChildNames(static_cast<TIniList*>(FindObjectPathValue(bare->FindSection(u"Slide1"), u"C:O:K:", false))),
            (std::vector<std::u16string>{u"Speed:"}));

  TSpeedCurve linear = MakeSpeedCurve(0, 1);
  EXPECT_EQ(linear.X1, 0);
  EXPECT_EQ(linear.X2, 1);
  // Out-of-range and garbage pairs stay inside the table.
  TSpeedCurve cut = MakeSpeedCurve(7, -3);
  EXPECT_EQ(cut.X1, 1);
  EXPECT_EQ(cut.X2, 0);
}

// Checks the preset file that is shipped with the program, not one written by the test.
TEST(KroUpgrade, ShippedSpeedPresetsLoad) {
  Ref<TIniFile> mods = MakeRef<TIniFile>();
  ASSERT_TRUE(mods->LoadFromFile(UTF8ToUnicode(QV_DIST_DIR "/KroX/Main/All/Mods/mods.ini")));
  TIniObject* speed = TIniList::FindObject(mods->FindSection(u"Speed"), u"Speed");
  ASSERT_TRUE(speed);
  // Adding or removing a shipped preset means changing this number too.
  EXPECT_EQ(ChildNames(speed).size(), 3u);
}

namespace {

// Slide3 and Slide4 choose custom transitions by position: Effect_Type 0 and 1 stand for
// opt_fx_custom0 and opt_fx_custom1. The test writes wipe.kro but not gone.kro, so one slide finds
// its file and the other does not.
const char* kShow20 =
    "[main]\nMinorVersion=20\nopt_title=T\nopt_slidescount=4\nopt_synchpos1=3000\nopt_synchpos2=6000\n"
    "opt_synchpos3=9000\nopt_synchpos4=12000\n"
    "opt_fx_time=1500\nopt_fx_smoothline=200\nopt_fx_eff3=1\nopt_fx_eff13=13\nopt_fx_eff8=2\nopt_fx_eff9=4\n"
    "opt_fx_eff12=1c\nopt_fx_eff4=2\nopt_fx_eff5=12\nopt_fx_center_x=10\nopt_fx_center_y=20\nopt_fx_eff1=x\n"
    "opt_fx_custom_count=2\nopt_fx_custom0=wipe.kro\nopt_fx_custom1=gone.kro\nopt_fx_eff19=1,1\n"
    "opt_defcomment_count=1\nopt_defcomment1=Hello\nopt_timerint=4\n"
    "[Slide1]\nPers_Effect=1\nEffect_Class=8\nEffect_Type=2\nEffectTime=900\n"
    "object Pic:Image\n  ImageName=a.jpg\nend\n"
    "[Slide2]\nPers_Effect=1\nEffect_Class=11\nEffect_Type=c\nEffectBroomOffset=50\n"
    "[Slide3]\nPers_Effect=1\nEffect_Class=18\nEffect_Type=0\n"
    "[Slide4]\nPers_Effect=1\nEffect_Class=18\nEffect_Type=1\n";

// A custom transition is itself a small old show: its single slide supplies the objects, and its
// end time supplies the running time. It needs upgrading as well, since it also has version 20.
const char* kWipe =
    "[main]\nMinorVersion=20\nopt_scr_width=640\nopt_scr_height=480\nopt_bstyle=1\nopt_bcolor1=255\n"
    "opt_synchpos1=2500\nCustomEffectName=Wipe\n"
    "[slide1]\nobject Bar:Box\nend\n";

// Adds the closing colon that asks for an object, and gives null if the path is missing or leads
// to something that is not a list. Callers that read from the result must check it first.
TIniList* Object(TIniList* list, const std::u16string& path) {
  TIniItem* item = FindObjectPathValue(list, path + u":", false);
  return item && item->Is<TIniList>() ? static_cast<TIniList*>(item) : nullptr;
}

}  // namespace

// A version-20 show through every later step: transitions, custom transitions, the
// show options and the times.
TEST(KroUpgrade, Version20ShowWithTransitions) {
  // Real files are needed because the show names its custom transitions by file name, and these
  // are looked for beside the show.
  qvtest::TTestDir d;
  d.Write("show/old.kro", kShow20);
  d.Write("show/wipe.kro", kWipe);
  bool newer = true, converted = false;
  Ref<TIniFile> t = Ref<TIniFile>::Adopt(
      OpenKroProjectFile(d.U("show/old.kro"), u"/app/All/Buttons/", u"12.00", false, newer, converted, false));
  ASSERT_TRUE(t);
  EXPECT_TRUE(converted);
  EXPECT_EQ(t->ReadInteger(u"main", u"MinorVersion", 0), 34);
  EXPECT_EQ(t->ReadString(u"times", u"opt_synchpos4", u""), u"12000");
  // opt_timerint=4 counts seconds, hence 4000.
  EXPECT_EQ(t->ReadString(u"main", u"DefDuration", u""), u"4000");
  TIniList* main = t->FindSection(u"main");
  for (const char16_t* gone : {u"opt_fx_eff13", u"opt_fx_eff1", u"opt_fx_custom0", u"opt_fx_time"})
    EXPECT_EQ(main->FindValue(gone), nullptr) << UnicodeToUTF8(gone);

  // The show's library: eleven standard transitions and the imported custom one.
  TIniList* e = Object(main, u"TheEffect");
  ASSERT_TRUE(e);
  // The show's own transition time becomes the time of the library.
  EXPECT_EQ(e->ReadString(u"time", u""), u"1500");
  // A direction is a row of 0 and 1 with one place for each choice. The order of the places is the
  // new one, so old numbers do not simply count from the left.
  EXPECT_EQ(At(e, u"push:direction"), u"0011");
  EXPECT_EQ(At(e, u"gates:direction"), u"00001001");  // P2 fifth, P8 last
  EXPECT_EQ(At(e, u"dissolve:checked"), u"1");
  EXPECT_EQ(At(e, u"hourhand:action"), u"11");
  EXPECT_EQ(At(e, u"hourhand:direction"), u"010010010");  // D1, E2, L3
  EXPECT_EQ(At(e, u"shapes:action"), u"11");
  EXPECT_EQ(At(e, u"shapes:centery"), u"20");
  EXPECT_EQ(At(e, u"mosaic:checked"), u"0");
  int standard = 0, smooth = 0;
  for (TIniObject* o = e->GetFirstObject(); o; o = e->GetNextObject(o)) {
    // The imported transition is left out of the count, so the figures below hold for the built-in
    // ones alone.
    if (o->GetString() == u"custom") continue;
    ++standard;
    if (o->FindValue(u"smoothline")) {
      ++smooth;
      EXPECT_EQ(o->ReadString(u"smoothline", u""), u"0.2") << UnicodeToUTF8(o->GetName());
    }
  }
  EXPECT_EQ(standard, 11);
  // Four of the eleven take a smooth line, and the stored 200 becomes 0.2, a thousandth of it.
  EXPECT_EQ(smooth, 4);
  EXPECT_EQ(e->FindValue(u"custom1"), nullptr);  // its file is missing

  // Slide transitions with named parameters.
  EXPECT_EQ(At(t->FindSection(u"Slide1"), u"TheEffect:ref"), u"gates");
  EXPECT_EQ(At(t->FindSection(u"Slide1"), u"TheEffect:direction"), u"00000010");
  // The slide's own 900 is kept beside the show's 1500.
  EXPECT_EQ(At(t->FindSection(u"Slide1"), u"TheEffect:time"), u"900");
  EXPECT_EQ(At(t->FindSection(u"Slide1"), u"TheEffect:EffectClass"), u"<none>");
  EXPECT_EQ(At(t->FindSection(u"Slide2"), u"TheEffect:direction"), u"000000010");  // L3 in eighth place
  // The old offset counted in per cent: 50 becomes 0.5.
  EXPECT_EQ(At(t->FindSection(u"Slide2"), u"TheEffect:offset"), u"0.5");
  // The imported transition is named by a new GUID, so the name is read from the slide first and
  // then used to find the library entry and the section.
  std::u16string wipe = At(t->FindSection(u"Slide3"), u"TheEffect:ref");
  EXPECT_EQ(wipe.size(), 38u);
  EXPECT_EQ(At(e, wipe + u":checked"), u"1");
  EXPECT_EQ(At(e, wipe + u":caption"), u"Wipe");
  // A custom transition without its file cannot be imported, so the slide falls back to a standard
  // one.
  EXPECT_EQ(At(t->FindSection(u"Slide4"), u"TheEffect:ref"), u"dissolve");  // the missing file

  // The custom transition's own slide became an effect section with a root.
  TIniList* section = t->FindSection(u"effect_" + wipe);
  // The reference, the library entry and this section share the same GUID; a change to one of the
  // names breaks the link.
  ASSERT_TRUE(section);
  EXPECT_EQ(section->ReadString(u"opt_scr_width", u""), u"640");
  EXPECT_EQ(section->ReadString(u"bcolor", u""), u"255");
  // The end of the file's single slide, 2500, becomes the running time of the transition.
  EXPECT_EQ(section->ReadString(u"CustomEffTime", u""), u"2500");
  EXPECT_NE(Object(section, u"Container:Bar"), nullptr);

  // Slides have roots; the images' main-image step left a plain image.
  EXPECT_NE(Object(t->FindSection(u"Slide1"), u"Container:Pic"), nullptr);
}

TEST(KroUpgrade, TransitionFlagsWhenDisabledAndWithoutChoice) {
  Ref<TIniFile> t = Tree(
      "[main]\nopt_fx_enable=0\nopt_fx_eff3=1\nopt_fx_eff13=1234\nopt_fx_eff15=12345678\nopt_fx_eff2=1\n"
      "[Slide1]\nEffect_Class=8\n[Slide2]\nPers_Effect=1\nEffect_Class=0\nEffectCenterX=5\n");
  // After this step the library entries are still plain texts of flags and parameters. A later
  // step turns them into objects, so the test reads values here and not child objects.
  UpgradeBackgroundsAndDefaults(t.Get());
  TIniList* e = Object(t->FindSection(u"main"), u"TheEffect");
  ASSERT_TRUE(e);
  // opt_fx_enable=0 switches the flags off even though the show had chosen directions.
  EXPECT_EQ(e->ReadString(u"push", u""), u"0000");
  EXPECT_EQ(e->ReadString(u"dissolve", u""), u"0");
  // Compares the flags at the start alone, as other parameters follow in the same text.
  EXPECT_EQ(e->ReadString(u"curling", u"").substr(0, 11), u"00,00000000");
  EXPECT_EQ(e->ReadString(u"mosaic", u"").substr(0, 2), u"0,");
  EXPECT_EQ(t->FindSection(u"main")->FindValue(u"opt_fx_enable"), nullptr);
  // Effect_Class does not count without Pers_Effect: the slide follows the show's default.
  EXPECT_EQ(At(t->FindSection(u"Slide1"), u"TheEffect:EffectClass"), u"default");
  EXPECT_EQ(t->ReadString(u"Slide1", u"Effect_Class", u""), u"8");  // without a choice the older keys stay
  EXPECT_EQ(At(t->FindSection(u"Slide2"), u"TheEffect:EffectClass"), u"quick");
  EXPECT_EQ(t->FindSection(u"Slide2")->FindValue(u"EffectCenterX"), nullptr);
  // Once the slide's own choice has been carried over, the old keys are removed.
  EXPECT_EQ(t->FindSection(u"Slide2")->FindValue(u"Effect_Class"), nullptr);

  // Custom transition entries follow the files the show names, gaps included.
  Ref<TIniFile> custom = Tree("[main]\nopt_fx_custom_count=9\nopt_fx_custom3=z.kro\nopt_fx_eff19=1\n");
  UpgradeBackgroundsAndDefaults(custom.Get());
  TIniList* ce = Object(custom->FindSection(u"main"), u"TheEffect");
  ASSERT_TRUE(ce);
  // The count is copied as stored, 9, but entries are written no further than the last file named,
  // custom3.
  EXPECT_EQ(ce->ReadString(u"custom_count", u""), u"9");
  // Flag and file are independent parts around the comma: entry 0 is chosen but has no file, and
  // entry 3 has a file but is not chosen.
  EXPECT_EQ(ce->ReadString(u"custom0", u""), u"1,");
  EXPECT_EQ(ce->ReadString(u"custom3", u""), u",z.kro");
  EXPECT_EQ(ce->FindValue(u"custom4"), nullptr);
  EXPECT_EQ(custom->FindSection(u"main")->FindValue(u"opt_fx_custom3"), nullptr);
}

// The stored count of custom transitions is not trusted as a loop bound.
TEST(KroUpgrade, HugeCustomCountCostsNothing) {
  Ref<TIniFile> t = Tree(
      "[main]\nobject TheEffect:AnEffect\n  custom_count=2000000000\n  custom7=1,{W}\n  custom07=1,{X}\n"
      "  custom2000000001=1,{Y}\nend\n[effect_{W}]\nCustomEffectName=Wipe\n");
  // With a count of two thousand million, a loop up to the count would not end in useful time; the
  // entries have to be found from the keys that exist.
  UpgradeTransitionLibrary(t.Get());
  TIniList* e = Object(t->FindSection(u"main"), u"TheEffect");
  ASSERT_TRUE(e);
  // The caption comes from the section that belongs to the entry's GUID.
  EXPECT_EQ(At(e, u"{W}:caption"), u"Wipe");
  EXPECT_EQ(At(e, u"{W}:checked"), u"1");
  // custom07 is not read as another spelling of number 7.
  EXPECT_EQ(e->FindObject(u"{X}"), nullptr);
  // The number 2000000001 lies beyond the stored count, so the entry is ignored.
  EXPECT_EQ(e->FindObject(u"{Y}"), nullptr);
  EXPECT_EQ(e->FindValue(u"custom7"), nullptr);
}

TEST(KroUpgrade, OlderMusicKeys) {
  qvtest::TTestDir d;
  // Writing an empty file creates the folder that ffmpeg needs for its output.
  d.Write("show/x", "");
  // A tone of one second gives a real sound whose length the conversion can measure.
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 -ar 44100 " + d.Sys("show/one.wav"))
                            .c_str()),
            0);
  Ref<TIniFile> t = Tree(
      "[Main]\nopt_music_count=3\nopt_rndmusic=1\nopt_repeatmusic=1\nopt_music1=a.mp3\nopt_lengthlist1=5000\n"
      "opt_music2=tune.MID\nopt_lengthlist2=4000\nopt_music3=one.wav\nopt_music2000000000=x.mp3\n"
      "[Times]\nopt_slidescount=2000000000\n"
      "[Slide1]\nSound=one.wav\nSoundLength1=0\n"
      "[Slide2]\nSound=@\nMusicCount=0\n"
      "[Slide3]\nMusicCount=2\nSubMusic1=b.mp3\nSubMusicLength1=700\nSubMusic2=@\nSound=error\n"
      "[Slide4]\nSound=c.mp3\nSoundLength4=900\nobject Music:music\n  keep=1\nend\n");
  // The path is needed for its folder, as relative sound names are looked up beside the show.
  ConvertOlderMusicOptions(t.Get(), d.U("show/old.kro"), u"");
  TIniList* main = t->FindSection(u"Main");
  // The track comes before the options object, and both are children of one new Music object.
  EXPECT_EQ(ChildNames(Object(main, u"Music")),
            (std::vector<std::u16string>{u"Track1:TMusicTrack", u"MusicOptions:TMusicOptions"}));
  // Items keep the number of their old key, so leaving out the second entry makes a gap instead of
  // renumbering.
  EXPECT_EQ(ChildNames(Object(main, u"Music:Track1")),
            (std::vector<std::u16string>{u"Item1:TMusicItem", u"Item3:TMusicItem"}));  // the MIDI file is left out
  EXPECT_EQ(At(main, u"Music:Track1:IsRandom"), u"1");
  EXPECT_EQ(At(main, u"Music:Track1:Item1:Duration"), u"5000");
  EXPECT_EQ(At(main, u"Music:Track1:Item3:FileName"), d.U("show/one.wav"));  // found beside the project
  // There is no opt_lengthlist3, so the length is measured from the file. The range leaves room
  // for rounding around 1000 ms.
  int measured = TextToIntDef(At(main, u"Music:Track1:Item3:Duration"), 0);
  EXPECT_GE(measured, 990);
  EXPECT_LE(measured, 1010);
  EXPECT_EQ(At(main, u"Music:MusicOptions:IsRepeat"), u"1");
  EXPECT_EQ(main->ReadString(u"opt_music1", u""), u"a.mp3");  // the older keys stay

  // A slide with only a sound: a comment and options, no track.
  EXPECT_EQ(ChildNames(Object(t->FindSection(u"Slide1"), u"Music")),
            (std::vector<std::u16string>{u"SoundComment:TSoundComment", u"MusicOptions:TMusicOptions"}));
  // A stored length of 0 counts as unknown and is measured too.
  EXPECT_GE(TextToIntDef(At(t->FindSection(u"Slide1"), u"Music:SoundComment:Duration"), 0), 990);
  // "@" stands for no sound, and with a music count of 0 nothing is left to convert, so no music
  // object is made.
  EXPECT_EQ(Object(t->FindSection(u"Slide2"), u"Music"), nullptr);
  EXPECT_EQ(ChildNames(Object(t->FindSection(u"Slide3"), u"Music")),
            (std::vector<std::u16string>{u"Track1:TMusicTrack", u"MusicOptions:TMusicOptions"}));
  // The second entry is "@" and is skipped, and the sound named "error" makes no comment.
  EXPECT_EQ(ChildNames(Object(t->FindSection(u"Slide3"), u"Music:Track1")),
            (std::vector<std::u16string>{u"Item1:TMusicItem"}));
  EXPECT_EQ(At(t->FindSection(u"Slide4"), u"Music:keep"), u"1");  // already converted
  EXPECT_EQ(Object(t->FindSection(u"Slide4"), u"Music:SoundComment"), nullptr);
  // The huge slide count adds no sections beyond the file's last slide.
  EXPECT_EQ(t->FindSection(u"Slide5"), nullptr);

  // A show that already has its music object keeps it; no count: options only.
  Ref<TIniFile> kept = Tree("[Main]\nopt_music_count=1\nopt_music1=a.mp3\nobject MUSIC:Music\n  x=1\nend\n");
  ConvertOlderMusicOptions(kept.Get(), u"/s/old.kro", u"");
  // The object is found although its name is in capitals, and no second one is added from the old
  // keys.
  EXPECT_EQ(ChildNames(kept->FindSection(u"Main")), (std::vector<std::u16string>{u"MUSIC:Music"}));
  Ref<TIniFile> none = Tree("[Main]\nopt_music_count=0\n");
  ConvertOlderMusicOptions(none.Get(), u"/s/old.kro", u"");
  // A count of 0 still gives a music object with options, but no empty track.
  EXPECT_EQ(ChildNames(Object(none->FindSection(u"Main"), u"Music")),
            (std::vector<std::u16string>{u"MusicOptions:TMusicOptions"}));

  // MIDI and karaoke files are refused by extension in any mix of case, as are the empty name and
  // "@".
  for (const char16_t* name : {u"", u"@", u"a.MID", u"b.kar", u"c.Rmi"}) EXPECT_FALSE(IsPlayableMusic(name));
  EXPECT_TRUE(IsPlayableMusic(u"a.mp3"));
}

TEST(KroUpgrade, ImageCropsAndButtonSizes) {
  qvtest::TTestDir d;
  d.Write("show/x", "");
  // The crop needs the picture's size in pixels, so a real bitmap of 800 x 400 is made.
  ASSERT_EQ(std::system(("convert -size 800x400 xc:red BMP3:" + d.Sys("show/pic.bmp")).c_str()), 0);
  TUpgradeContext context;
  // The show's folder is where the relative picture names are looked up; the file itself need not
  // exist.
  context.FileName = d.U("show/old.kro");
  context.ButtonsFolder = UTF8ToUnicode(QV_DIST_DIR "/KroX/Main/All/Buttons/");
  Ref<TIniFile> t = Tree(
      "[Slide1]\nobject A:Image\n  ImageName=pic.bmp\n  CropRect=10,20,30,40\nend\n"
      "object B:MainImage\n  ImageName=pic.bmp\nend\n"
      "object C:Image\n  ImageName=missing.bmp\n  CropRect=1,2,3,4\n  BorderWidth=7\nend\n"
      "object K:KeyPoint\n  object D:Image\n    ImageName=pic.bmp\n  end\nend\n");
  ConvertImageCrop(t->FindSection(u"Slide1"), context);
  TIniList* s = t->FindSection(u"Slide1");
  // Pixel margins become edges in per cent of the height 400: 10 gives 2.5 and 20 gives 5. The
  // right edge is (800 - 30) / 400 = 192.5 per cent, and the bottom edge is (400 - 40) / 400 = 90.
  EXPECT_EQ(At(s, u"A:CropRect"), u"2.5,5,192.5,90");
  EXPECT_EQ(At(s, u"A:BorderWidth"), u"5");
  EXPECT_EQ(At(s, u"B:CropRect"), u"<none>");  // no crop: only the border
  EXPECT_EQ(At(s, u"B:BorderWidth"), u"5");
  // Without the picture its size is unknown and the margins cannot be converted, so the crop is
  // written as zeros.
  EXPECT_EQ(At(s, u"C:CropRect"), u"0,0,0,0");
  EXPECT_EQ(At(s, u"C:BorderWidth"), u"3.4");
  EXPECT_EQ(At(s, u"K:D:BorderWidth"), u"<none>");  // inside a key point

  // The shipped theme's corner is 32 pixels high; the text adds its width.
  Ref<TIniFile> b = Tree(
      "[Slide1]\nobject Btn:Button\n  Theme=aqua\n  object T:Text\n    BitmapSize=100,50\n"
      "    object K:KeyPoint\n    end\n  end\n  object K1:KeyPoint\n  end\nend\n"
      "object Fixed:Button\n  FitMode=None\n  object K1:KeyPoint\n  end\nend\n"
      "object Far:Button\n  Theme=../../x\n  object K1:KeyPoint\n  end\nend\n");
  TIniList* bs = b->FindSection(u"Slide1");
  EXPECT_TRUE(SlideHasButton(bs));
  EXPECT_EQ(ObjectBitmapSize(bs->FindObject(u"Btn"), context), (TSize{64, 32}));
  // A button without text has the size of the theme's corner picture.
  EXPECT_EQ(ObjectBitmapSize(bs->FindObject(u"Fixed"), context), (TSize{32, 32}));
  EXPECT_EQ(ObjectBitmapSize(bs->FindObject(u"Far"), context), (TSize{32, 32}));  // the default theme instead
  FitButtons(bs, TSize{1920, 1080}, context);
  // The slide's shape is 1920 / 1080 = 1.777 and the button's 64 / 32 = 2; the quotient is 0.8888,
  // in per cent 88.88. The long decimals are cut before comparing.
  EXPECT_EQ(At(bs, u"Btn:K1:ScaleX").substr(0, 7), u"88.8888");
  EXPECT_EQ(At(bs, u"Btn:K1:ScaleY").substr(0, 7), u"88.8888");
  EXPECT_EQ(At(bs, u"Fixed:K1:ScaleX"), u"<none>");  // fit mode None keeps its size
  // This slide has images and a key point but no button.
  EXPECT_FALSE(SlideHasButton(s));
}

TEST(KroUpgrade, AbsoluteLayouts) {
  TUpgradeContext c;
  // Percent positions and fitted objects need nothing.
  Ref<TIniFile> t = Tree("[Slide1]\nobject A:image\n  FitMode=Cover\n  object K:keypoint\n  end\nend\n");
  EXPECT_FALSE(SlideHasAbsoluteLayout(t->FindSection(u"Slide1")));
  // A nested box in absolute units inside a 400 x 200 box on a 1000 x 500 slide.
  t = Tree(
      "[Slide1]\nobject Outer:box\n  Size=400,200\n  FitMode=None\n  object K:keypoint\n    ScaleX=50\n  end\n"
      "  object Inner:box\n    Size=100,100\n    PosMode=Absolute\n    FitMode=None\n"
      "    object K:keypoint\n      Position=100,-50\n      ScaleX=10\n      ScaleY=20\n    end\n  end\nend\n");
  TIniList* slide = t->FindSection(u"Slide1");
  EXPECT_TRUE(SlideHasAbsoluteLayout(slide));
  // The conversion is expected to raise this flag, so it has to be cleared first for the check to
  // mean anything.
  c.FixedSizeNeeded = false;
  ConvertObjectLayout(slide, TSize{1000, 500}, c);
  EXPECT_TRUE(c.FixedSizeNeeded);  // Outer stands in the slide without fitting
  // Outer: a = 2, A = 2: scaled by height, 200 / 500.
  EXPECT_EQ(At(slide, u"Outer:K:ScaleX"), u"20");
  // ScaleY is not stored and counts as 100, so 100 * 0.4 = 40; the stored ScaleX gives 50 * 0.4 =
  // 20.
  EXPECT_EQ(At(slide, u"Outer:K:ScaleY"), u"40");
  EXPECT_EQ(At(slide, u"Outer:FitMode"), u"PlaceInto");
  // Inner in Outer: a = 1 < A = 2 so by height, 100 / 200; position in per cent of Outer.
  EXPECT_EQ(At(slide, u"Outer:Inner:K:ScaleX"), u"5");
  // The factor is 100 / 200 = 0.5, so the stored 20 becomes 10.
  EXPECT_EQ(At(slide, u"Outer:Inner:K:ScaleY"), u"10");
  // Positions are measured against half of the parent: 100 of 200 is 50 per cent, and -50 of 100
  // is -50 per cent.
  EXPECT_EQ(At(slide, u"Outer:Inner:K:Position"), u"50,-50");
  // The mode has to change together with the numbers, or the per cent values would be read as
  // absolute units.
  EXPECT_EQ(At(slide, u"Outer:Inner:PosMode"), u"Percent");
  // Only a slide's own unfitted objects ask for a fixed size; zero sizes change nothing.
  t = Tree(
      "[Slide1]\nobject Outer:box\n  Size=0,0\n  object Inner:box\n    FitMode=None\n"
      "    object K:keypoint\n      ScaleX=10\n    end\n  end\nend\n");
  // The same context is used again, so the flag from the first conversion must be cleared.
  c.FixedSizeNeeded = false;
  ConvertObjectLayout(t->FindSection(u"Slide1"), TSize{1000, 500}, c);
  EXPECT_FALSE(c.FixedSizeNeeded);
  // With a parent of size 0 there is nothing to divide by, and the scale stays as stored.
  EXPECT_EQ(At(t->FindSection(u"Slide1"), u"Outer:Inner:K:ScaleX"), u"10");

  // A full-screen show whose slide has an unfitted object keeps a fixed size.
  TDisplayEnumHook saved = DisplayEnumHook;
  DisplayEnumHook = [] {
    platform::TDisplayInfo d;
    d.Right = 1920, d.Bottom = 1080, d.Primary = true;
    return std::vector<platform::TDisplayInfo>{d};
  };
  // The screen cached so far must go, or the hook's display would not be used.
  FreeScreen();
  for (bool full : {true, false}) {
    TOpened o = OpenText(std::string("[main]\nMinorVersion=10\nopt_scr_width=800\nopt_scr_height=600\nopt_scr_full=") +
                         (full ? "1" : "0") + "\n[Slide1]\nobject B:box\n  Size=10,10\n  FitMode=None\nend\n");
    ASSERT_TRUE(o.Tree);
    // The fixed-size key is written for the full-screen show alone, although both slides have the
    // same unfitted object.
    EXPECT_EQ(o.Tree->ReadString(u"main", u"opt_scr_fullfixedsize", u"<none>"), full ? u"1" : u"<none>");
    // Full screen replaces the stored width by 1080 * 4 / 3 = 1440, the default ratio on this
    // display. The other show keeps its 800.
    EXPECT_EQ(o.Tree->ReadString(u"main", u"opt_scr_width", u""), full ? u"1440" : u"800");
  }
  DisplayEnumHook = saved;
  FreeScreen();
}

TEST(KroUpgrade, StockHelpDialogDigests) {
  const std::string help = "[dialog_help]\nSlideID=x\nobject T:Text\n  Text=\"Help\"\nend\n";
  Ref<TIniFile> t = Tree(help);
  // The digest is that of the section alone, written with the UTF-8 mark.
  TMD5Digest expected;
  // The section is written with a byte order mark and CRLF line ends although it was read with
  // plain line feeds, so a change in how sections are written would change the digest.
  const std::string text = "\xEF\xBB\xBF[dialog_help]\r\nSlideID=x\r\nobject T:Text\r\n  Text=\"Help\"\r\nend\r\n";
  MD5Digest(expected, text.data(), 0, int32_t(text.size()));
  const TMD5Digest digest = HelpDialogDigest(t->FindSection(u"dialog_help"));
  EXPECT_EQ(digest, expected);
  // The built-in list is empty, so the calls below hand over a digest of their own.
  EXPECT_TRUE(StockHelpDialogDigests().empty());
  // A stock help dialog goes; an edited one becomes the next numbered dialog.
  t = Tree(help + "[dialog_startup]\n[dialog_1_]\n");
  // The digest was taken from a tree without the other sections and still matches, as they do not
  // enter into it.
  UpgradeStartAndHelpDialogs(t.Get(), {digest});
  EXPECT_EQ(t->FindSection(u"dialog_help"), nullptr);
  // [dialog_1_] is present, so a help dialog that was kept would have turned up under this number.
  EXPECT_EQ(t->FindSection(u"dialog_2_"), nullptr);
  EXPECT_EQ(t->FindSection(u"dialog_startup"), nullptr);
  t = Tree("[dialog_help]\nSlideID=y\n[dialog_1_]\n");
  // The different SlideID changes the digest, so the dialog counts as edited and is kept.
  UpgradeStartAndHelpDialogs(t.Get(), {digest});
  ASSERT_TRUE(t->FindSection(u"dialog_2_"));
  // The old SlideID "y" is replaced by the name that marks the help dialog.
  EXPECT_EQ(t->ReadString(u"dialog_2_", u"SlideID", u""), u"help");
  EXPECT_EQ(t->ReadString(u"dialog_2_", u"help", u""), u"1");
}

TEST(KroUpgrade, ConvertedDataReadAsNewerStayReadable) {
  // Damaged data (found by fuzzing) whose converted text the version check then reads
  // as newer: the chain ends on the converter of its own temporary data, which must
  // outlive the chain (it was read after being freed).
  std::ifstream in(QV_FIXTURES_DIR "/project/converted-newer.kro", std::ios::binary);
  // Read as raw bytes, since damaged data may hold zero bytes and odd line ends that must reach
  // the parser unchanged.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Stops the test if the fixture is missing or cut short, as an empty text would not take the
  // path meant here.
  ASSERT_GT(text.size(), 1000u);
  TOpened o = OpenText(text);
  ASSERT_TRUE(o.Tree);
  EXPECT_TRUE(o.IsNewer);
  // The tree carries the current version although the opener reports the data as newer, so both
  // results have to be checked.
  EXPECT_EQ(o.Tree->ReadString(u"main", u"MinorVersion", u""), u"34");
}
