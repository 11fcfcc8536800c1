#include "core/Core.h"

#include "core/DateUtils.h"
#include "core/FileAPI.h"
#include "core/FileStreams.h"
#include "core/FolderMonitor.h"
#include "core/LeakReport.h"
#include "core/Log.h"
#include "core/MathUtils.h"
#include "core/Monitors.h"
#include "core/OwnerLoop.h"
#include "core/PathMacros.h"
#include "core/Paths.h"
#include "core/Random.h"
#include "core/Registry.h"
#include "core/Screen.h"
#include "core/Streams.h"
#include "core/SysUtils.h"
#include "core/TempFolders.h"
#include "core/Threads.h"
#include "core/Timers.h"
#include "core/UString.h"
#include "core/UnicodeTable.h"

namespace qv {

// Module initialisation of the core library, in the fixed order of its modules.
// Each module adds its step here.
void InitCore() {
  InitSysUtils();
  InitUnicodeTable();
  InitUString();
  InitLog();
  InitRandom();
  InitMathUtils();
  InitDateUtils();
  InitStreams();
  InitFileAPI();
  InitFileStreams();
  InitPaths();
  InitPathMacros();
  InitRegistry();
  InitThreads();
  InitMonitors();
  InitTimers();
  InitOwnerLoop();
  InitScreen();
  InitFolderMonitor();
}

void FinalizeCore() {
  // The default owner loop ends first: its end tells the timers to detach and lets
  // watchers still inside a report finish.
  FinalizeOwnerLoop();
  FinalizeFolderMonitor();
  FinalizeScreen();
  FinalizeTimers();
  FinalizeMonitors();
  FinalizeThreads();
  FinalizeTempFolders();
  FinalizeRegistry();
  FinalizePathMacros();
  FinalizePaths();
  FinalizeFileAPI();
  FinalizeDateUtils();
  FinalizeMathUtils();
  FinalizeRandom();
  FinalizeLog();
  FinalizeUString();
  FinalizeSysUtils();
  // The root object module finalises last: report what is still alive.
  ReportLiveObjects();
}

}  // namespace qv
