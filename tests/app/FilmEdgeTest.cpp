#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ClipJobLine.h"
#include "app/ProgramTestUtil.h"
#include "app/TaskJob.h"
#include "app/TaskTool.h"
#include "core/FileTestDir.h"
#include "core/Paths.h"
#include "core/UString.h"
#include "encoding/TaskData.h"
#include "media/FFLoader.h"
#include "media/MediaTestUtil.h"

using namespace qv;
using qvtest::TProgramRun;
using qvtest::TScratchProgram;
using qvtest::TTestDir;

namespace fs = std::filesystem;

namespace {

// The installed tree in the test folder (its files linked, the executable copied, so
// the program takes the copy's folder for its own), with a preset planted beside the
// built-in ones: the built-in one with a video file as its centred logo (120 x 120
// at (100, 60) in a 320 x 240 frame). Task, job line and output of one clip, for a run
// of the copied program in a mode.
struct TVideoLogoTree {
  TTestDir Dir;
  std::string Main = Dir.Sys("tree/KroX/Main/");
  std::string Clip = Dir.Sys("clips/a.mp4");
  std::string Logo = Dir.Sys("clips/logo.mp4");

  void Plant() {
    // Symbolic links: the test folder's clean-up changes the modes of what it removes.
    const fs::path dist = QV_DIST_DIR, tree = Dir.Sys("tree");
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dist)) {
      const fs::path to = tree / fs::relative(e.path(), dist);
      if (e.is_directory())
        fs::create_directories(to);
      else if (e.path().filename() == "quorvane")
        fs::copy_file(e.path(), to);
      else
        fs::create_symlink(e.path(), to);
    }
    fs::create_directories(Dir.Sys("clips"));
    fs::create_directories(Dir.Sys("out"));
    fs::create_directories(Dir.Sys("preset"));
    ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", "color=c=0x2050C0:size=320x240:rate=25:duration=1", "-c:v",
                                 "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", Clip}),
              0);
    // A white square clip: its thumbnail is white but where a film edge is drawn.
    ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", "color=c=white:size=128x128:rate=25:duration=1", "-c:v",
                                 "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", Logo}),
              0);
    const std::string preset = Dir.Sys("preset");
    ASSERT_EQ(std::system(("unzip -q -o " + Main + "PresetList/Main.krovc -d " + preset).c_str()), 0);
    std::string kro = Dir.Read("preset/Main.kro");
    const std::string head = "[Main]\n";
    ASSERT_EQ(kro.rfind(head, 0), 0u);
    kro.insert(head.size(), "opt_logo=1\nopt_logo_fn=" + Logo + "\nopt_logo_pos=4\nopt_logo_size=50\n");
    Dir.Write("preset/Main.kro", kro);
    ASSERT_EQ(std::system(("cd " + preset + " && zip -q " + Main + "PresetList/VideoLogo.krovc Main.kro preset.xml")
                              .c_str()),
              0);
  }

  // The task of the clip with the planted preset, made by the test process with the
  // copied tree as program folder; the encoder line of its job when asked.
  void MakeTask(std::u16string* line) {
    TScratchProgram program(Dir.Sys("config"), Main);
    TTaskToolOptions options;
    options.Clips = {UTF8ToUnicode(Clip)};
    options.PresetName = u"VideoLogo";
    options.OutputFolder = Dir.U("out");
    TTaskToolResult result;
    ASSERT_TRUE(MakeConversionTask(options, result)) << UnicodeToUTF8(result.Error);
    if (!line) return;
    Ref<TTaskData> data = MakeRef<TTaskData>(ExtractFileDir(result.TaskFolder), ExtractFileName(result.TaskFolder));
    std::u16string error;
    TSize frame;
    ASSERT_TRUE(BuildJobProject(data.Get(), UTF8ToUnicode(Main) + u"PresetList", Dir.U("p.kro"), 0, frame, error))
        << UnicodeToUTF8(error);
    ASSERT_EQ(frame.cx, 320);
    ASSERT_EQ(frame.cy, 240);
    *line = GetJobOptionText(data.Get(), Dir.U("p.kro"), 0, frame);
  }

  // Frame 10 of the output after the copied program ran with args.
  std::string Run(const std::vector<std::string>& args) {
    TProgramRun run;
    run.Program = Main + "quorvane";
    EXPECT_EQ(run.Run(args, Dir.Sys("config"), Dir.Sys("err.txt"), 300000), 0) << run.Err();
    return qvtest::ReferenceFrame(Dir.Sys("out/a.converted.mp4"), 10, "rgb24");
  }
};

// Mean brightness of a column of the logo (x in the frame), over the logo's rows.
double ColumnBrightness(const std::string& frame, int x) {
  double sum = 0;
  int n = 0;
  for (int y = 64; y < 176; ++y, ++n) {
    const uint8_t* px = reinterpret_cast<const uint8_t*>(frame.data()) + (size_t(y) * 320 + x) * 3;
    sum += (px[0] + px[1] + px[2]) / 3.0;
  }
  return sum / n;
}

// The film edge runs dark down both sides of a video thumbnail, outside the sprocket
// holes; the logo's middle stays the clip's white.
void ExpectFilmEdge(const std::string& frame, bool edged) {
  ASSERT_EQ(frame.size(), size_t(320) * 240 * 3);
  EXPECT_GT(ColumnBrightness(frame, 160), 220) << "middle of the logo";
  for (int x : {102, 217}) {
    if (edged)
      EXPECT_LT(ColumnBrightness(frame, x), 90) << "column " << x;
    else
      EXPECT_GT(ColumnBrightness(frame, x), 220) << "column " << x;
  }
}

}  // namespace

// The installed program draws video thumbnails with a film edge only in "-encoder"
// mode: the same job, its logo a video file, run through "-encoder" and through
// "-TaskListMode".
TEST(FilmEdge, AVideoLogoHasTheFilmEdgeInEncoderModeOnly) {
  ASSERT_TRUE(LoadLibAV(0));
  TVideoLogoTree tree;
  tree.Plant();
  if (HasFatalFailure()) return;
  std::u16string line;
  tree.MakeTask(&line);
  if (HasFatalFailure()) return;
  {
    SCOPED_TRACE("-encoder");
    ExpectFilmEdge(tree.Run({"-encoder", UnicodeToUTF8(line)}), true);
  }
  fs::remove(tree.Dir.Sys("out/a.converted.mp4"));
  {
    SCOPED_TRACE("-TaskListMode");
    ExpectFilmEdge(tree.Run({"-TaskListMode"}), false);
  }
}
