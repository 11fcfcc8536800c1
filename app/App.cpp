#include "app/App.h"

#include "app/AudioExportDialog.h"
#include "app/CommandLine.h"
#include "app/EncoderProgData.h"
#include "app/ImportSettingsFrame.h"

#include <cstdlib>

#include "codecs/Codecs.h"
#include "core/Core.h"
#include "core/Monitors.h"
#include "data/Data.h"
#include "encoding/Encoding.h"
#include "imaging/Imaging.h"
#include "imaging/LcmsColorTransform.h"
#include "media/Media.h"
#include "platform/Desktop.h"
#include "playback/Playback.h"
#include "project/Project.h"
#include "render3d/Render3D.h"
#include "scene/Scene.h"
#include "controls/Controls.h"
#include "shell/Gui.h"
#include "slide_render/SlideRender.h"
#include "text/Text.h"

namespace qv {

// The converter's program context is installed last, so it is the one in use.
void InitApp() {
  InitCommandLine();
  InstallAudioExportPanels();
  InstallAudioExportDialogs();
  InstallImportSettingsDialog();
  InstallEncoderProgData();
}

void FinalizeApp() {
  // Workers told to stop a moment ago (a frame loader of a closed window) end their
  // frame before the libraries they use go below.
  WaitForActiveThreads(10000);
  ReleaseProgContext();
  FinalizeCommandLine();
}

void InitLibraries() {
  platform::UseOffscreenVideoWithoutDisplay();
  InitCore();
  InitData();
  InitImaging();
  // Colour-managed pictures, backgrounds and clips convert through Little CMS.
  InstallLcmsColorTransforms();
  InitText();
  InitCodecs();
  InitRender3D();
  InitMedia();
  InitSlideRender();
  InitScene();
  InitProject();
  InitGui();
  InitControls();
  InitPlayback();
  InitEncoding();
  InitApp();
}

void FinalizeLibraries() {
  FinalizeApp();
  FinalizeEncoding();
  FinalizePlayback();
  FinalizeControls();
  FinalizeGui();
  FinalizeProject();
  FinalizeScene();
  FinalizeSlideRender();
  FinalizeMedia();
  FinalizeRender3D();
  FinalizeCodecs();
  FinalizeText();
  FinalizeImaging();
  FinalizeData();
  FinalizeCore();
}

}  // namespace qv
