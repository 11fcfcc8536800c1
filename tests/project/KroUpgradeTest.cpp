#include "legacy_import/KroUpgrade.h"

#include <gtest/gtest.h>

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

Ref<TIniFile> Tree(const std::string& text) {
  Ref<TIniFile> f = MakeRef<TIniFile>();
  EXPECT_TRUE(f->LoadFromText(TByteString::FromBytes(text)));
  return f;
}

struct TOpened {
  Ref<TIniFile> Tree;
  bool IsNewer = true, WasConverted = false;
};

TOpened OpenText(const std::string& text) {
  TOpened r;
  Ref<TStringStream> s = MakeRef<TStringStream>(text);
  try {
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
  TOpened o = OpenText("[main]\nMinorVersion=33\nopt_title=Old\n[Slide1]\nobject C:Root\n  object B:Box\n  end\nend\n");
  ASSERT_TRUE(o.Tree);
  EXPECT_TRUE(o.WasConverted);
  EXPECT_FALSE(o.IsNewer);
  EXPECT_EQ(o.Tree->ReadInteger(u"main", u"MinorVersion", 0), 34);
  EXPECT_EQ(o.Tree->ReadString(u"main", u"PathToButtons", u""), u"/app/All/Buttons/");
  EXPECT_EQ(o.Tree->ReadString(u"main", u"opt_title", u""), u"Old");
  // The boxes step belongs to version 33: a box of a version-33 file stays as it is.
  EXPECT_EQ(At(o.Tree->FindSection(u"Slide1"), u"C:B:FillMode"), u"<none>");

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
  ASSERT_TRUE(vp);
  EXPECT_EQ(ChildNames(vp), (std::vector<std::u16string>{u"K:KeyPoint", u"Content1:MaskContent", u"Stencil1:MaskStencil"}));
  TIniList* stencil = vp->FindObject(u"Stencil1");
  EXPECT_EQ(ChildNames(stencil), (std::vector<std::u16string>{u"M:Image", u"VM:Video"}));
  EXPECT_EQ(ChildNames(vp->FindObject(u"Content1")), (std::vector<std::u16string>{u"Pic:Image"}));
  EXPECT_EQ(At(vp, u"Stencil1:M:RestoreAlpha"), u"1");
  EXPECT_EQ(At(vp, u"Content1:Pic:RestoreAlpha"), u"<none>");
  EXPECT_EQ(ChildNames(stencil->FindObject(u"VM")->FindObject(u"K2")),
            (std::vector<std::u16string>{u"Invert:Filter", u"Colorization:Filter"}));
  EXPECT_EQ(At(vp, u"Stencil1:VM:K2:Colorization:Color"), u"#808080");
  EXPECT_EQ(At(vp, u"Stencil1:VM:ChromaEnable"), u"1");
  EXPECT_EQ(At(vp, u"Stencil1:VM:Aspect"), u"0");
  EXPECT_EQ(At(vp, u"Content1:Pic:Aspect"), u"1.5");
  EXPECT_EQ(At(vp, u"Content1:Pic:K1:Zoom"), u"50");
  EXPECT_EQ(At(vp, u"Content1:Pic:K1:OffsX"), u"10");
  EXPECT_EQ(At(vp, u"Content1:Pic:K1:OffsY"), u"-5");
  EXPECT_EQ(vp->FindObject(u"Content1")->ReadString(u"GUID", u"").size(), 38u);

  TIniList* slide = t->FindSection(u"Slide1");
  EXPECT_EQ(At(slide, u"Container:Plain:Aspect"), u"0");
  EXPECT_EQ(At(slide, u"Container:Plain:K3:Zoom"), u"<none>");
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
  TIniList* help = t->FindSection(u"dialog_2_");
  ASSERT_TRUE(help);
  EXPECT_EQ(help->ReadString(u"SlideID", u""), u"help");
  EXPECT_EQ(help->ReadString(u"help", u""), u"1");
  EXPECT_EQ(At(help, u"Container:Help:Rasterize"), u"0");
}

TEST(KroUpgrade, VersionsWithoutTheirConversionsDoNotOpen) {
  EXPECT_EQ(LowestUpgradableMinorVersion(), 25);
  for (int minor : {1, 9, 20, 24}) {
    std::string text = "[main]\nMinorVersion=" + std::to_string(minor) + "\nopt_title=x\n";
    TOpened o = OpenText(text);
    EXPECT_EQ(o.Tree, nullptr) << minor;
    // The converter refuses before touching the tree.
    Ref<TIniFile> tree = Tree(text);
    Ref<TStringStream> s = MakeRef<TStringStream>(text);
    Ref<TKroConverter1> k = MakeRef<TKroConverter1>(s.Get(), u"f.kro", ProjectVersionOfMinor(minor));
    EXPECT_THROW(k->ConvertTree(tree.Get()), EProjectUpgradeError);
    EXPECT_EQ(tree->ReadString(u"main", u"PathToButtons", u"<none>"), u"<none>");
    EXPECT_EQ(tree->ReadInteger(u"main", u"MinorVersion", 0), minor);
  }
}

TEST(KroUpgrade, ScreenSizeOfFullScreenShows) {
  TDisplayEnumHook saved = DisplayEnumHook;
  DisplayEnumHook = [] {
    platform::TDisplayInfo d;
    d.Right = 1920, d.Bottom = 1080, d.Primary = true;
    return std::vector<platform::TDisplayInfo>{d};
  };
  FreeScreen();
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
    EXPECT_EQ(UpgradeScreenSize(t.Get()), (TSize{c.w, c.h})) << c.main;
  }
  DisplayEnumHook = saved;
  FreeScreen();
}

TEST(KroUpgrade, ShowOptionsAndTimes) {
  Ref<TIniFile> t = Tree(
      "[main]\nopt_random=1\nstw_show=1\nopt_scr_noexclusive=1\nopt_title=T\nopt_slidescount=3\n"
      "opt_synchpos1=1000\nopt_synchpos2=2500\nopt_synchpos4=9\n");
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
  UpgradeSlideRootsAndDialogs(t.Get());
  TIniList* s1 = t->FindSection(u"Slide1");
  EXPECT_EQ(ChildNames(s1), (std::vector<std::u16string>{u"E:AnEffect", u"M:Music", u"Container:Root"}));
  EXPECT_EQ(ChildNames(s1->FindObject(u"Container")), (std::vector<std::u16string>{u"A:Image", u"B:Text"}));
  EXPECT_EQ(At(s1, u"Container:A:GUID").size(), 38u);
  EXPECT_EQ(At(s1, u"Container:B:GUID"), u"{B}");
  EXPECT_EQ(s1->ReadString(u"SlideID", u""), u"beach");
  EXPECT_EQ(s1->FindValue(u"Picture"), nullptr);
  EXPECT_EQ(t->ReadString(u"Slide2", u"SlideID", u""), u"keep");
  // Slide4 follows a gap: no step visits it.
  EXPECT_EQ(t->ReadString(u"Slide4", u"Picture", u""), u"/p/never.png");

  TIniList* d = t->FindSection(u"dialog_1_");
  EXPECT_EQ(ChildNames(d), (std::vector<std::u16string>{u"Container:Root"}));
  EXPECT_EQ(At(d, u"Container:T:IsComment"), u"1");
  EXPECT_EQ(FindObjectPathValue(d, u"Container:T:", false)->GetString(), u"Text");
  EXPECT_EQ(DecodeIniValue(TIniItem::GetValue(FindObjectPathValue(d, u"Container:T:Text", false))),
            u"one\r\ntwo^x");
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

  ConvertSoundComments(t.Get());
  for (int n = 1; n <= 3; ++n)
    EXPECT_EQ(t->FindSection(u"Slide" + IntToText(n))->FindObject(u"M"), nullptr) << n;
  EXPECT_EQ(At(main, u"Music:Comments:FileName"), u"");
  EXPECT_EQ(At(main, u"Music:Comments:Item1:FileName"), u"one.wav");
  EXPECT_EQ(At(main, u"Music:Comments:Item1:Duration"), u"3000");  // not fully played: its time slot
  EXPECT_EQ(At(main, u"Music:Comments:Item1:Volume"), u"80");
  EXPECT_EQ(At(main, u"Music:Comments:Item1:VolumeParams"), u"1;2");
  EXPECT_EQ(At(main, u"Music:Comments:Item2:FileName"), u"three.wav");
  EXPECT_EQ(At(main, u"Music:Comments:Item2:Duration"), u"4000");
  EXPECT_EQ(At(main, u"Music:Comments:Item2:Volume"), u"100");
  EXPECT_EQ(t->ReadString(u"Slide1", u"LinkedAudio", u""), At(main, u"Music:Comments:Item1:GUID"));
  EXPECT_EQ(t->ReadString(u"Slide3", u"LinkedAudio", u""), u"{X}" + At(main, u"Music:Comments:Item2:GUID"));

  // Fully played comments keep their own length; a show without music gets one for them.
  Ref<TIniFile> fully = Tree(
      "[main]\nopt_fullyplaysound=1\nopt_synchpos1=3000\n"
      "[Slide1]\nobject M:Music\n  object S:TSoundComment\n    FileName=one.wav\n    Duration=777\n  end\nend\n");
  ConvertSoundComments(fully.Get());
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
  ConvertBlurAndMipBias(s);
  EXPECT_EQ(s->FindValue(u"ZSort"), nullptr);
  EXPECT_EQ(At(s, u"A:MipLodBias"), u"0.5");
  EXPECT_EQ(At(s, u"B:MipLodBias"), u"-0.5");
  EXPECT_EQ(At(s, u"C:MipLodBias"), u"<none>");  // mip levels without blur: unchanged
  EXPECT_EQ(At(s, u"D:MipLodBias"), u"<none>");
  EXPECT_EQ(At(s, u"D:MipLevels"), u"<none>");
  EXPECT_EQ(At(s, u"A:SimpleBlure"), u"<none>");

  std::vector<std::u16string> used;
  NumberMainImages(s, used);
  EXPECT_EQ(FindObjectPathValue(s, u"C:", false)->GetString(), u"Image");
  EXPECT_EQ(At(s, u"C:ImageIndex"), u"2");
  EXPECT_EQ(FindObjectPathValue(s, u"E:", false)->GetString(), u"video");
  EXPECT_EQ(At(s, u"E:ImageIndex"), u"7");
  EXPECT_EQ(FindObjectPathValue(s, u"K:F:", false)->GetString(), u"mainimage");  // inside a key point

  MarkAnimatedImages(s);
  EXPECT_EQ(At(s, u"C:AnimEnable"), u"1");
  EXPECT_EQ(At(s, u"A:AnimEnable"), u"<none>");

  EXPECT_EQ(SplitCaretText(u"\"a^&b^&\""), (std::vector<std::u16string>{u"a", u"b", u""}));
  EXPECT_EQ(SplitCaretText(u""), (std::vector<std::u16string>{u" "}));
  EXPECT_EQ(SplitCaretText(u"\""), (std::vector<std::u16string>{u"\""}));
}

TEST(KroUpgrade, BackgroundsAndDefaults) {
  Ref<TIniFile> t = Tree(
      "[main]\nopt_bstyle=2\nopt_bname=C:\\bg.jpg\nopt_scr_unsharpthreshold=3\nopt_defcomment_count=2\n"
      "opt_defcomment1=A\nopt_defcomment2=B\nopt_timerint=7\nopt_TimerMs=250\n"
      "[Slide1]\nPers_Fon=1\nbstyle=1\nbname=255\n"
      "[Slide2]\nPers_Fon=1\nCustomEffBg=1\nbstyle=1\n"
      "[Slide3]\nbstyle=2\nbname=x.jpg\n");
  UpgradeBackgroundsAndDefaults(t.Get());
  EXPECT_EQ(t->ReadString(u"Slide1", u"bcolor", u""), u"255");
  EXPECT_EQ(t->ReadString(u"Slide2", u"bstyle", u""), u"4");
  EXPECT_EQ(t->ReadString(u"Slide3", u"bstyle", u""), u"0");  // no personal background
  EXPECT_EQ(t->ReadString(u"Slide3", u"bfn", u"<none>"), u"<none>");
  EXPECT_EQ(t->ReadString(u"main", u"opt_bfn", u""), u"C:\\bg.jpg");
  EXPECT_EQ(t->FindSection(u"main")->FindValue(u"opt_scr_unsharpthreshold"), nullptr);
  EXPECT_EQ(DecodeIniValue(t->FindSection(u"main")->FindValue(u"Comment_DefText")->Value()), u"A\r\nB");
  EXPECT_EQ(t->FindSection(u"main")->FindValue(u"opt_defcomment1"), nullptr);
  EXPECT_EQ(t->ReadString(u"main", u"DefDuration", u""), u"7250");

  Ref<TIniFile> bare = Tree("[main]\nx=1\n");
  UpgradeBackgroundsAndDefaults(bare.Get());
  EXPECT_EQ(bare->ReadString(u"main", u"DefDuration", u""), u"5000");
  EXPECT_NE(bare->FindSection(u"main")->FindValue(u"Comment_DefText"), nullptr);
}

TEST(KroUpgrade, KeyPointSpeedsAndColourisation) {
  qvtest::TTestDir d;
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
  UpgradeKeyPointSpeeds(t.Get(), d.U("Mods/"));
  TIniList* o = static_cast<TIniList*>(FindObjectPathValue(t->FindSection(u"Slide1"), u"Container:O:", false));
  ASSERT_TRUE(o);
  for (const char16_t* key : {u"PanSpeed", u"RotateSpeed", u"ZoomSpeed"}) EXPECT_EQ(o->FindValue(key), nullptr);
  // Sorted, Early (1500) comes before Late (5000): the pan segment starts at Early.
  TIniList* early = o->FindObject(u"Early");
  EXPECT_EQ(ChildNames(early), (std::vector<std::u16string>{u"Speed:SpeedKind"}));
  EXPECT_EQ(At(early, u"Speed:dst"), u"Pos.t");
  EXPECT_EQ(At(early, u"Speed:x1"), u"49");
  EXPECT_EQ(At(early, u"Speed:x2"), u"50");
  EXPECT_EQ(At(early, u"Speed:Preset"), u"Middle");
  EXPECT_EQ(At(early, u"Speed:extra"), u"1");  // the first preset's children
  // The rotation segment 1..4 starts at Late and marks the two key points inside it.
  EXPECT_EQ(At(o, u"Late:Speed:dst"), u"Angle.t");
  EXPECT_EQ(At(o, u"Late:Speed:Preset"), u"<none>");
  EXPECT_EQ(At(o, u"K3:grps"), u"247");
  EXPECT_EQ(At(o, u"K4:grps"), u"247");
  EXPECT_EQ(At(o, u"K5:grps"), u"<none>");
  // A linear zoom segment makes nothing.
  for (const char16_t* k : {u"K3", u"K4", u"K5"}) EXPECT_EQ(o->FindObject(k)->FindObject(u"Speed"), nullptr);
  // Colourisation of four fields becomes a filter; three fields are only dropped.
  EXPECT_EQ(At(o, u"Late:Colorization:Amount"), u"5");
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

TEST(KroUpgrade, ShippedSpeedPresetsLoad) {
  Ref<TIniFile> mods = MakeRef<TIniFile>();
  ASSERT_TRUE(mods->LoadFromFile(UTF8ToUnicode(QV_DIST_DIR "/KroX/Main/All/Mods/mods.ini")));
  TIniObject* speed = TIniList::FindObject(mods->FindSection(u"Speed"), u"Speed");
  ASSERT_TRUE(speed);
  EXPECT_EQ(ChildNames(speed).size(), 3u);
}
