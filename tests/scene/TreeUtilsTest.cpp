/*
 * Checks the helpers that read and edit a project tree: finding or creating objects, settling
 * which video owns a stored clip, judging sound and music, counting slides, scanning file names
 * and writing GIF animation keys. Most tests load a small ini text, call one helper and read the
 * keys back, because many helpers change the tree they are given. The GIF tests also swap entries
 * in the global image loader list and must put it back before they end. The last test reaches the
 * clip store through a document object, whose slide list, not the tree's section names, sets the
 * slide order.
 */
#include <gtest/gtest.h>

#include "codecs/GifFixtures.h"
#include "codecs/SysGifLoader.h"

#include "core/FileTestDir.h"
#include "data/IniFile.h"
#include "scene/SceneTestUtil.h"
#include "scene/TreeUtils.h"
#include "core/Streams.h"
#include "imaging/Image.h"
#include "imaging/ImageTags.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"

using namespace qv;
using qvtest::LoadTree;

namespace {
// The fallback text tells a missing key from one that is present but empty.
std::u16string Key(const TIniList* list, const char16_t* key) { return TIniList::ReadString(list, key, u"<none>"); }
}  // namespace

TEST(TreeUtils, LookupsCreateWhatTheyFind) {
  Ref<TIniFile> tree = LoadTree("[Slide1]\nx=1\n[Main]\nobject M:Music\nend\n[effect_Fade]\na=1\n");
  TIniList* slide = tree->FindSection(u"Slide1");
  TIniObject* root = GetSlideRootObject(slide);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetName(), u"Container");
  EXPECT_EQ(root->Value().View(), "Root");
  // The first call added the object to the slide, so a second must return the same pointer and not
  // add another root.
  EXPECT_EQ(GetSlideRootObject(slide), root);  // found the second time

  TIniList* main = tree->FindSection(u"Main");
  EXPECT_EQ(FindMusicObject(main)->GetName(), u"M");
  EXPECT_EQ(FindEffectObject(main, false), nullptr);
  // The flag decides whether a missing effect object is made. The new one must carry default keys,
  // as the two checks below read them.
  TIniObject* effect = FindEffectObject(main, true);
  EXPECT_EQ(Key(effect, u"ref"), u"default");
  EXPECT_EQ(Key(effect, u"stdidx"), u"0");
  EXPECT_NE(FindEffectSection(tree.Get(), u"Fade"), nullptr);
  EXPECT_EQ(FindEffectSection(tree.Get(), u"Wipe"), nullptr);
}

TEST(TreeUtils, ClipStoreMasterAndFirstUser) {
  Ref<TIniFile> tree = LoadTree(
      "[Slide1]\n"
      "object V1:Video\n  GUID={V1}\n  ClipGUID={C1}\nend\n"
      "object V3:Video\n  GUID={V3}\n  ClipGUID={C2}\nend\n"
      "[Slide2]\n"
      "object Frame:Frame\n object V2:Video\n  GUID={V2}\n  ClipGUID={C1}\n  Master=1\n end\nend\n"
      "object V4:Video\n  GUID={V4}\n  ClipGUID={C2}\nend\n"
      "[Tracks]\n"
      "object A:VideoClip\n  ClipGUID={C1}\nend\n"
      "object B:VideoClip\n  ClipGUID={C2}\n  MasterID={V2}\n  StartSlideIdx=1\nend\n"
      "object Unused:VideoClip\n  ClipGUID={C9}\n  MasterID={V1}\nend\n");
  // Clip C1 is used by V1 in slide 0 and by V2 in slide 1, where V2 sits inside a frame, so the
  // search must go into nested objects. StartSlideIdx counts from 0.
  EXPECT_TRUE(CleanClipStore(&ProjectTreeSection, tree.Get()));
  TIniList* tracks = tree->FindSection(u"Tracks");
  // The second user is marked master: it owns the clip and its slide.
  EXPECT_EQ(Key(tracks->FindObject(u"A"), u"MasterID"), u"{V2}");
  EXPECT_EQ(Key(tracks->FindObject(u"A"), u"StartSlideIdx"), u"1");
  // The stored master uses another clip: the first user takes over.
  EXPECT_EQ(Key(tracks->FindObject(u"B"), u"MasterID"), u"{V3}");
  EXPECT_EQ(Key(tracks->FindObject(u"B"), u"StartSlideIdx"), u"0");
  // A clip nobody uses keeps what it had.
  EXPECT_EQ(Key(tracks->FindObject(u"Unused"), u"MasterID"), u"{V1}");
  EXPECT_EQ(Key(tracks->FindObject(u"Unused"), u"StartSlideIdx"), u"<none>");

  // A stored master that still uses the clip stays; nothing changes the second time
  // except the recorded master.
  Ref<TIniFile> settled = LoadTree(
      "[Slide1]\nobject V1:Video\n  GUID={V1}\n  ClipGUID={C1}\nend\n"
      "[Slide2]\nobject V2:Video\n  GUID={V2}\n  ClipGUID={C1}\nend\n"
      "[Tracks]\nobject A:VideoClip\n  ClipGUID={C1}\n  MasterID={V2}\n  StartSlideIdx=1\nend\n");
  // V2 has no Master key here and is not the first user, but the stored MasterID still names a
  // real user of the clip. That outranks the order of the slides, so the tree stays as it is.
  EXPECT_FALSE(CleanClipStore(&ProjectTreeSection, settled.Get()));
  EXPECT_EQ(Key(settled->FindSection(u"Tracks")->FindObject(u"A"), u"MasterID"), u"{V2}");
  Ref<TIniFile> empty = LoadTree("[Slide1]\nobject V1:Video\nend\n");
  // A video without a ClipGUID and a tree without [Tracks] give nothing to settle, which counts as
  // no change.
  EXPECT_FALSE(CleanClipStore(&ProjectTreeSection, empty.Get()));
}

TEST(TreeUtils, SoundOfVideoObjects) {
  Ref<TIniFile> tree = LoadTree(
      "[Tracks]\n"
      "object Fast:VideoClip\n  ClipGUID={F}\n  FPSMultiplier=2\nend\n"
      "object Quiet:VideoClip\n  ClipGUID={Q}\n  Mute=1\nend\n"
      "object Plain:VideoClip\n  ClipGUID={P}\n  FileName=p.mp4\nend\n"
      "[gif]\nobject V:Video\n  FileName=c:\\a\\anim.GIF\nend\n"
      "[muted]\nobject V:Video\n  FileName=a.mp4\n  Mute=1\nend\n"
      "[double]\nobject V:Video\n  FileName=a.mp4\n  FPSMultiplier=2\nend\n"
      "[clipfast]\nobject V:Video\n  FileName=a.mp4\n  ClipGUID={F}\nend\n"
      "[clipquiet]\nobject V:Video\n  FileName=a.mp4\n  ClipGUID={Q}\n  Mute=0\nend\n"
      "[clipplain]\nobject V:Video\n  FileName=a.mp4\n  ClipGUID={P}\n  Mute=1\nend\n"
      "[nested]\nobject F:Frame\n object V:Video\n  FileName=a.mp4\n end\nend\n"
      "[image]\nobject I:Image\n  ImageName=a.jpg\nend\n");
  // When a video names a stored clip, the clip's keys decide and not its own: clipquiet is silent
  // despite its own Mute=0, and clipplain sounds despite its own Mute=1. A speed multiplier of 2
  // silences a video from either place, and the GIF extension is matched in any case.
  TIniList* tracks = tree->FindSection(u"Tracks");
  struct TCase {
    const char16_t* section;
    bool sound;
  } cases[] = {{u"gif", false},       {u"muted", false},    {u"double", false}, {u"clipfast", false},
               {u"clipquiet", false}, {u"clipplain", true}, {u"nested", true},  {u"image", false}};
  for (const TCase& c : cases)
    EXPECT_EQ(ObjectTreeHasSound(tree->FindSection(c.section), tracks), c.sound) << (char)c.section[0];
}

TEST(TreeUtils, ProjectSoundAndVideoStart) {
  Ref<TIniFile> tree = LoadTree(
      "[Main]\nobject E:AnEffect\n object X:custom\n  slide_1=s1\n  slide_2=s2\n end\nend\n"
      "[Times]\nopt_slidescount=3\nopt_synchpos1=4000\nopt_synchpos2=9000\n"
      "[Slide1]\nobject I:Image\nend\n"
      "[Slide2]\nobject K:KeyPoint\n object V:Video\n  ClipGUID={K}\n  Mute=1\n end\nend\n"
      "[Slide3]\nobject V:Video\n  ClipGUID={C}\n  FileName=gif.gif\nend\n"
      "[effect_s2]\nobject V:Video\n  FileName=a.mp4\nend\n");
  // A slide starts where the one before it ends, so the third slide's start is opt_synchpos2. The
  // missing opt_synchpos3 plays no part.
  EXPECT_EQ(VideoSlideStart(tree.Get(), u"{C}"), 9000);
  EXPECT_EQ(VideoSlideStart(tree.Get(), u"{K}"), -1);  // inside a key frame: not counted
  EXPECT_EQ(VideoSlideStart(tree.Get(), u"{none}"), -1);
  // The slides themselves are silent: one video is muted and the other is a GIF. Sound comes from
  // slide_2=s2, which leads to [effect_s2]; slide_1 names a section that isn't there and must do
  // no harm.
  EXPECT_TRUE(ProjectHasVideoSound(tree.Get()));  // through the custom transition's slide
  // Muting that one video removes the last source of sound, which proves the result above came
  // from it.
  tree->FindSection(u"effect_s2")->GetFirstObject()->WriteString(u"Mute", u"1");
  EXPECT_FALSE(ProjectHasVideoSound(tree.Get()));
  Ref<TIniFile> noMain = LoadTree("[Times]\nopt_slidescount=1\n[Slide1]\nobject V:Video\nend\n");
  // An empty id must not match a video that has no ClipGUID, so the answer is -1 and not the
  // slide's start.
  EXPECT_EQ(VideoSlideStart(noMain.Get(), u""), -1);
  // The first video has no FileName, so the first name found is the one in Slide3; the effect
  // section's a.mp4 is not chosen.
  EXPECT_EQ(FirstVideoFileName(tree.Get()), u"gif.gif");
}

TEST(TreeUtils, ProjectMusicNeedsAPlayableItem) {
  qvtest::TTestDir dir;
  // One byte is enough, since the check needs the file to exist and does not decode it.
  dir.Write("song.mp3", "x");
  const std::string song = dir.Sys("song.mp3");
  // Track text goes in before the item object and item text inside it, so each case can spoil one
  // level alone. The returned tree is a temporary, which lives to the end of the full expression
  // and so through the check that uses its pointer.
  auto project = [&](const std::string& track, const std::string& item) {
    return LoadTree("[Main]\nobject M:Music\n object T:TMusicTrack\n" + track + "  object I:TMusicItem\n   FileName=" +
                    song + "\n" + item + "  end\n end\nend\n");
  };
  EXPECT_TRUE(ProjectHasMusic(project("", "   Duration=1000\n").Get()));
  EXPECT_FALSE(ProjectHasMusic(project("  IsMute=1\n", "   Duration=1000\n").Get()));
  EXPECT_FALSE(ProjectHasMusic(project("", "   Duration=0\n").Get()));
  EXPECT_FALSE(ProjectHasMusic(project("", "   Duration=10\n   Volume=0\n").Get()));
  Ref<TIniFile> missing = LoadTree("[Main]\nobject M:Music\n object T:TMusicTrack\n  object I:TMusicItem\n   "
                                   "FileName=/no/such.mp3\n   Duration=5\n  end\n end\nend\n");
  // Here the duration is fine and the file's absence alone makes the music unplayable.
  EXPECT_FALSE(ProjectHasMusic(missing.Get()));
  // The track gets its empty "IsMute" key.
  EXPECT_NE(missing->FindSection(u"Main")->GetFirstObject()->GetFirstObject()->FindValue(u"IsMute"), nullptr);
}

// A stored slide count is only believed as far as the slide sections go.
TEST(TreeUtils, SlideCountIsBoundedByTheSectionsPresent) {
  const std::string slides = "[Slide1]\nx=1\n[Slide2]\nx=1\n[Slide007]\nx=1\n[Slide12345678901]\nx=1\n";
  struct {
    const char* count;
    int32_t expected;
  } cases[] = {{"2", 2}, {"1", 1}, {"2147483647", 2}, {"5", 2}, {"0", 0}, {"-3", 0}, {"x", 0}};
  // The result is the smaller of the stored count and the highest slide section. For example, 5 is
  // cut to 2, while 1 stays 1. Negative and non-numeric counts become 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    Ref<TIniFile> tree = LoadTree("[Times]\nopt_slidescount=" + std::string(c.count) + "\n" + slides);
    EXPECT_EQ(ProjectSlideCount(tree.Get()), c.expected);
    EXPECT_EQ(HighestSlideSection(tree.Get()), 2);  // neither a leading zero nor ten digits name a slide
  }
  Ref<TIniFile> gap = LoadTree("[Times]\nopt_slidescount=2147483647\n[Slide1]\nx=1\n[Slide9]\nobject V:Video\n"
                               "  ClipGUID={C}\nend\n");
  // The bound is the highest slide number, not the number of sections: two sections, Slide1 and
  // Slide9, allow 9 slides.
  EXPECT_EQ(ProjectSlideCount(gap.Get()), 9);
  // The search has to look through all slides to fail, so it must use the bounded count; the
  // stored one would mean two billion lookups.
  EXPECT_EQ(VideoSlideStart(gap.Get(), u"{none}"), -1);
  EXPECT_EQ(ProjectSlideCount(nullptr), 0);
}

TEST(TreeUtils, ConvertImageToVideoAndPicture) {
  Ref<TIniFile> tree = LoadTree(
      "[S]\nobject Pic:Image\n  GUID={OLD}\n  ImageName=a.jpg\n  AnimColumns=2\n  IsMask=0\n  FitMode=Fill\nend\n"
      "[Old]\nPicture=c:\\p\\x.jpg\n[Hidden]\nPicture=y.jpg\nShowPic=0\n");
  TIniList* pic = tree->FindSection(u"S")->GetFirstObject();
  // The object is converted in place, so the same pointer is read afterwards. Image-only keys go,
  // while keys that also fit a video, such as FitMode, stay.
  ConvertImageToVideo(pic, u"clip.mp4", 4500);
  EXPECT_EQ(pic->Value().View(), "Video");
  EXPECT_EQ(Key(pic, u"FileName"), u"clip.mp4");
  EXPECT_EQ(Key(pic, u"Duration"), u"4500");
  EXPECT_EQ(Key(pic, u"AutoRotate"), u"1");
  EXPECT_NE(Key(pic, u"GUID"), u"{OLD}");
  // A GUID in text form has 32 hex digits, 4 hyphens and 2 braces, 38 characters in all.
  EXPECT_EQ(Key(pic, u"GUID").size(), 38u);
  for (const char16_t* gone : {u"ImageName", u"AnimColumns", u"IsMask"}) EXPECT_EQ(pic->FindValue(gone), nullptr);
  EXPECT_EQ(Key(pic, u"FitMode"), u"Fill");

  Ref<TKroSlideConverter> converter = MakeRef<TKroSlideConverter>();
  converter->ConvertPictureToImage(tree->FindSection(u"Old"), false);
  converter->ConvertPictureToImage(tree->FindSection(u"Hidden"), true);
  TIniObject* image = tree->FindSection(u"Old")->FindObject(u"Image1");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(Key(image, u"ImageName"), u"c:\\p\\x.jpg");
  EXPECT_EQ(Key(image, u"FitMode"), u"PlaceInto");
  // The new image needs a key frame of its own, which the converter adds as a child object.
  EXPECT_NE(image->FindObjectOfType(u"KeyPoint1", u"KeyPoint"), nullptr);
  // ShowPic=0 means the old picture was not shown, so no image object may appear for it.
  EXPECT_EQ(tree->FindSection(u"Hidden")->FindObject(u"Image1"), nullptr);
}

TEST(TreeUtils, ScannerReportsFilesAndRenames) {
  Ref<TIniFile> tree = LoadTree(
      "[Tracks]\nobject C:VideoClip\n  ClipGUID={C}\n  FileName=clip.mp4\n  LoadFromDisk=1\nend\n"
      "[S]\n"
      "object beach:Image\n  ImageName=C:\\a\\beach.jpg\nend\n"
      "object other:Image\n  ImageName=C:\\a\\beach.jpg\nend\n"
      "object M:Image\n  ImageName=presetedmask:circle\nend\n"
      "object B:Image\n  ImageName=buf.png\n  ReplaceWithEffectBuffer=1\nend\n"
      "object T:Text\n  ImageName=t.png\nend\n"
      "object R:Text\n  ImageName=r.png\n  Rasterize=1\nend\n"
      "object V:Video\n  ClipGUID={C}\n  FileName=own.mp4\n  ImageIndex=3\nend\n"
      "object W:Video\n  FileName=w.mp4\n  LoadFromDisk=1\nend\n"
      "object Lost:Video\n  ClipGUID={X}\n  FileName=lost.mp4\nend\n"
      "object Song:TMusicItem\n  FileName=s.mp3\nend\n");
  struct TSeen {
    std::vector<std::u16string> Names;
    std::vector<bool> Disk, Indexed;
  } seen;
  // The lambda captures nothing, so it can be passed as a plain function pointer; its results
  // travel through the data pointer. Setting both name and changed asks the scanner to write the
  // new name back to the object.
  Ref<TKroFileScanner> scanner = MakeRef<TKroFileScanner>(
      [](void* data, TKroFileScanner*, TIniList*, std::u16string& name, bool& changed, bool disk, bool indexed) {
        auto* s = static_cast<TSeen*>(data);
        s->Names.push_back(name);
        s->Disk.push_back(disk);
        s->Indexed.push_back(indexed);
        if (name == u"C:\\a\\beach.jpg") {
          name = u"D:\\b\\sea.jpg";
          changed = true;
        }
      },
      &seen);
  scanner->ScanObjects(tree->FindSection(u"S"), tree->FindSection(u"Tracks"), true);
  // Left out are the preset mask, the image replaced by the effect buffer, the text without
  // Rasterize and the video whose clip is not in the store. V reports its clip's file, not its
  // own.
  EXPECT_EQ(seen.Names, (std::vector<std::u16string>{u"C:\\a\\beach.jpg", u"C:\\a\\beach.jpg", u"r.png", u"clip.mp4",
                                                     u"w.mp4", u"s.mp3"}));
  // V's disk flag comes from the stored clip, as V has no LoadFromDisk key, while its indexed flag
  // comes from its own ImageIndex.
  EXPECT_EQ(seen.Disk, (std::vector<bool>{false, false, false, true, true, false}));
  EXPECT_EQ(seen.Indexed, (std::vector<bool>{false, false, false, true, false, false}));
  TIniList* s = tree->FindSection(u"S");
  EXPECT_NE(s->FindObject(u"sea"), nullptr);    // named after the old file: renamed
  EXPECT_NE(s->FindObject(u"other"), nullptr);  // named otherwise: kept
  EXPECT_EQ(Key(s->FindObject(u"other"), u"ImageName"), u"D:\\b\\sea.jpg");
}

TEST(TreeUtils, IndexedImagesAndSmallHelpers) {
  Ref<TIniFile> tree = LoadTree(
      "[Tracks]\nobject C:VideoClip\n  ClipGUID={C}\n  FileName=clip.mp4\nend\n"
      "[S]\n"
      "object A:Image\n  ImageName=a.jpg\n  ImageIndex=2\nend\n"
      "object K:KeyPoint\n  object Hidden:Image\n   ImageName=h.jpg\n   ImageIndex=0\n  end\nend\n"
      "object V:Video\n  ClipGUID={C}\n  FileName=own.mp4\n  ImageIndex=1\nend\n"
      "object B:Image\n  ImageName=b.jpg\n  ImageIndex=1\nend\n"
      "object N:Image\n  ImageName=n.jpg\n  ImageIndex=x\nend\n");
  std::vector<TIniObjectWrapper> list;
  int32_t lowest = 0;
  CollectIndexedImages(tree->FindSection(u"S"), tree->FindSection(u"Tracks"), list, lowest);
  // A, V and B count. The image inside the key frame is skipped, and so is N, whose index is not a
  // number. Skipping the hidden one also keeps the lowest index at 1 and not 0.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(lowest, 1);
  EXPECT_EQ(list[1].FileName, u"clip.mp4");
  std::u16string name;
  MainImageName(name, tree->FindSection(u"S"), tree->FindSection(u"Tracks"));
  EXPECT_EQ(name, u"b.jpg");  // of two with the lowest index, the last
  // With -1 no index is asked for and the image with the lowest one is returned. V shares index 1
  // but is a video, so B is the answer.
  EXPECT_EQ(FindIndexedImage(tree->FindSection(u"S"), -1)->GetName(), u"B");
  EXPECT_EQ(FindIndexedImage(tree->FindSection(u"S"), 2)->GetName(), u"A");

  EXPECT_EQ(FileTitle(u"C:\\a\\beach.jpg"), u"beach");
  EXPECT_EQ(MakeIndexedText(3, u"x"), u"3:x");
  std::u16string after = u"kept";
  // Without a colon the output is left as it was, so the caller's earlier text survives.
  TextAfterFirstColon(u"none", after);
  EXPECT_EQ(after, u"kept");
  TextAfterFirstColon(u"3:a:b", after);
  EXPECT_EQ(after, u"a:b");
  const char16_t* const table[] = {u"Stop", u"Loop", u"Close"};
  EndActionTextToIndex(after, u"Loop", table, 3);
  EXPECT_EQ(after, u"1");
  // Matching is case-sensitive, and an unknown text clears the output instead of keeping the old
  // index.
  EndActionTextToIndex(after, u"loop", table, 3);
  EXPECT_EQ(after, u"");
  // Index 7 is outside the three entries, so the first entry is used.
  EndActionIndexToText(after, u"7", table, 3);
  EXPECT_EQ(after, u"Stop");
  EndActionIndexToText(after, u"2", table, 3);
  EXPECT_EQ(after, u"Close");

  Ref<TIniFile> music = LoadTree("[Main]\nobject M:Music\n object T:TMusicTrack\n  GUID=\n end\nend\n");
  // An empty GUID counts as missing and is filled in, here on a track inside the music object.
  EnsureMusicGuids(music.Get());
  EXPECT_EQ(Key(music->FindSection(u"Main")->GetFirstObject()->GetFirstObject(), u"GUID").size(), 38u);
  std::vector<double> starts, ends;
  std::vector<int32_t> strengths;
  Ref<TIniFile> stab = LoadTree(
      "[Slide1]\nobject F:Frame\n object V:Video\n  FileName=s.mp4\n  DoStabilize=1\n  StartVideoTime=500\n"
      "  Duration=2000\n  StabilizeStrength=2\n end\nend\n");
  Ref<TStringList> files = Ref<TStringList>::Adopt(CollectStabilizedVideos(stab.Get(), starts, ends, strengths));
  ASSERT_EQ(files->GetCount(), 1);
  EXPECT_EQ(starts, std::vector<double>{500});
  // Ends are points in the video and not lengths: start 500 plus duration 2000 gives 2500.
  EXPECT_EQ(ends, std::vector<double>{2500});
  EXPECT_EQ(strengths, std::vector<int32_t>{2});
}

namespace {

// A stand-in atlas loader: "GIF" then the frame count; two or more frames get the tag.
TBitmapStore* AtlasLoader(TStream* stream, const std::u16string& name, bool owns, const TLevelChooser&) {
  uint8_t head[4] = {};
  // A short read is refused as well as a wrong signature, so the two bytes of broken.gif give no
  // image.
  if (stream->Read(head, 3, 0, 4) != 4 || head[0] != 'G' || head[1] != 'I' || head[2] != 'F') return nullptr;
  TImage* image = ImageFromBitmap(CreateSysBitmap(8 * head[3], 8, pfA8R8G8B8), true, name);
  TBitmapStore* store = image->Store();
  // The store needs its own reference before the image is freed, or it could go away together with
  // the image. That reference passes to the caller with the return value.
  TRefObject::AddRef(store);
  image->Free();
  if (head[3] >= 2) {
    auto* tag = Create<TTilesTag>(store);
    tag->Count = tag->Columns = head[3];
    tag->Rows = 1;
    tag->Intervals = TByteString::FromBytes("100,100,50");
    tag->RepeatCount = 3;
  }
  // An owned stream is freed only once the store is built; the early null return above leaves it
  // alive.
  if (owns) stream->Free();
  return store;
}

}  // namespace

TEST(TreeUtils, GifAnimationKeysFromTheFramesAtlas) {
  // The loader list and its count are globals shared with other tests. Both are saved here and
  // restored at the end, so use EXPECT checks between: a failed ASSERT returns at once and would
  // skip the restore.
  std::vector<TImageLoader> saved = ImageLoaders;
  const int32_t savedCount = ImageLoaderCount;
  RegisterImageLoader(&AtlasLoader, {u".gif|framesatlas"});
  qvtest::TTestDir dir;
  dir.Write("a.gif", std::string("GIF\x03", 4));
  dir.Write("still.gif", std::string("GIF\x01", 4));
  // Same bytes as a.gif, so the extension alone must make the helper refuse it.
  dir.Write("a.png", std::string("GIF\x03", 4));
  Ref<TIniFile> tree = LoadTree("object I:Image\nend\n");
  auto* object = static_cast<TIniList*>(tree->GetFirstObject());
  EXPECT_TRUE(SetGifAnimationKeys(object, dir.U("a.gif")));
  EXPECT_EQ(TIniList::ReadString(object, u"AnimColumns", u""), u"3");
  EXPECT_EQ(TIniList::ReadString(object, u"AnimRows", u""), u"1");
  EXPECT_EQ(TIniList::ReadString(object, u"AnimInterval", u""), u"100,100,50");
  EXPECT_EQ(TIniList::ReadString(object, u"AnimRepCount", u""), u"3");
  EXPECT_EQ(TIniList::ReadString(object, u"AnimCount", u""), u"3");
  // A still GIF, another extension, a missing or broken file: nothing written.
  Ref<TIniFile> other = LoadTree("object I:Image\nend\n");
  auto* plain = static_cast<TIniList*>(other->GetFirstObject());
  dir.Write("broken.gif", "GI");
  for (const char* name : {"still.gif", "a.png", "missing.gif", "broken.gif"}) {
    EXPECT_FALSE(SetGifAnimationKeys(plain, dir.U(name))) << name;
    EXPECT_EQ(plain->FindValue(u"AnimCount"), nullptr) << name;
  }
  ImageLoaders = saved;
  ImageLoaderCount = savedCount;
}

// With the real GIF loader: a looping three-frame file gives its atlas keys; a still file
// and a one-frame NETSCAPE file give none.
TEST(TreeUtils, GifAnimationKeysFromARealFile) {
  std::vector<TImageLoader> saved = ImageLoaders;
  const int32_t savedCount = ImageLoaderCount;
  InitSysGifLoader();
  qvtest::TTestDir dir;
  std::vector<qvtest::TGifFrameSpec> frames(3);
  frames[0].Delay = 10;
  // GIF delays are in hundredths of a second and the interval key is in milliseconds, so 10
  // becomes 100 and 25 becomes 250. The middle frame keeps the default delay and comes out as 50.
  frames[2].Delay = 25;
  const std::vector<uint32_t> palette{0xFF0000, 0x00FF00};
  // The last argument is the loop count, which comes back as AnimRepCount; 0 means loop without
  // end. The still file below leaves it out.
  dir.Write("a.gif", qvtest::MakeGif(4, 3, palette, frames, 0));
  dir.Write("still.gif", qvtest::MakeGif(4, 3, palette, {frames[0]}));
  dir.Write("one.gif", qvtest::MakeGif(4, 3, palette, {frames[0]}, 0));
  Ref<TIniFile> tree = LoadTree("object I:Image\nend\n");
  auto* object = static_cast<TIniList*>(tree->GetFirstObject());
  EXPECT_TRUE(SetGifAnimationKeys(object, dir.U("a.gif")));
  const std::pair<const char16_t*, const char16_t*> keys[] = {
      {u"AnimColumns", u"3"}, {u"AnimRows", u"1"}, {u"AnimInterval", u"100,50,250"}, {u"AnimRepCount", u"0"},
      {u"AnimCount", u"3"}};
  for (const auto& [key, value] : keys) EXPECT_EQ(TIniList::ReadString(object, key, u"-"), value) << UnicodeToUTF8(key);
  for (const char* name : {"still.gif", "one.gif"}) {
    Ref<TIniFile> other = LoadTree("object I:Image\nend\n");
    auto* plain = static_cast<TIniList*>(other->GetFirstObject());
    EXPECT_FALSE(SetGifAnimationKeys(plain, dir.U(name))) << name;
    EXPECT_EQ(plain->FindValue(u"AnimCount"), nullptr) << name;
  }
  ImageLoaders = saved;
  ImageLoaderCount = savedCount;
}

namespace {

// A document whose slide list holds the tree's slide sections in its own order.
class TListDocument : public TClipStoreDocument {
 public:
  TIniFile* GetProjectTree() override { return Tree; }
  int32_t GetSlideCount() override { return static_cast<int32_t>(Slides.size()); }
  TIniList* GetSlideSection(int32_t index) override { return Slides[static_cast<size_t>(index)]; }
  void MarkSectionChanged(const std::u16string& section) override { Marked.push_back(section); }
  TIniFile* Tree = nullptr;
  std::vector<TIniList*> Slides;
  std::vector<std::u16string> Marked;
};

}  // namespace

TEST(TreeUtils, ProjectClipStoreFollowsTheSlideList) {
  Ref<TIniFile> tree = LoadTree(
      "[SlideA]\nobject V1:Video\n  GUID={V1}\n  ClipGUID={C1}\nend\n"
      "[SlideB]\nobject V2:Video\n  GUID={V2}\n  ClipGUID={C1}\n  Master=1\nend\n"
      "[Tracks]\nobject A:VideoClip\n  ClipGUID={C1}\nend\n");
  TListDocument doc;
  doc.Tree = tree.Get();
  // The list's second slide is the section named "SlideA".
  doc.Slides = {tree->FindSection(u"SlideB"), tree->FindSection(u"SlideA")};
  EXPECT_TRUE(CleanProjectClipStore(&doc));
  TIniList* clip = tree->FindSection(u"Tracks")->FindObject(u"A");
  EXPECT_EQ(Key(clip, u"MasterID"), u"{V2}");
  // SlideB stands second in the tree but first in the list, so its index is 0: the list position
  // counts.
  EXPECT_EQ(Key(clip, u"StartSlideIdx"), u"0");
  EXPECT_EQ(doc.Marked, (std::vector<std::u16string>{u"Tracks"}));
  // Only the first slide in the list: its video becomes the clip's owner, and after
  // that nothing changes and nothing is marked.
  doc.Slides.resize(1);
  // V2 is still in the tree, but its slide is no longer listed, so it stops being a user of the
  // clip and V1 takes over.
  doc.Slides[0] = tree->FindSection(u"SlideA");
  EXPECT_TRUE(CleanProjectClipStore(&doc));
  EXPECT_EQ(Key(clip, u"MasterID"), u"{V1}");
  EXPECT_FALSE(CleanProjectClipStore(&doc));
  // Two calls changed the store and each marked it once; the third call added nothing.
  EXPECT_EQ(doc.Marked.size(), 2u);
  // No clip store yet: the section is made, nothing changes.
  Ref<TIniFile> empty = LoadTree("[Main]\n");
  doc.Tree = empty.Get();
  // The slide list still points into the first tree, which is alive until the test ends. Its video
  // names C1, but the new store has no such clip, so there is nothing to update.
  EXPECT_FALSE(CleanProjectClipStore(&doc));
  EXPECT_NE(empty->FindSection(u"Tracks"), nullptr);
  EXPECT_FALSE(CleanProjectClipStore(nullptr));
}
