#include "core/Core.h"

#include "core/DateUtils.h"
#include "core/LeakReport.h"
#include "core/Log.h"
#include "core/MathUtils.h"
#include "core/Random.h"
#include "core/SysUtils.h"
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
}

void FinalizeCore() {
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
