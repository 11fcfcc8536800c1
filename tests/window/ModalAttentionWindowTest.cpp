// A modal form over its owner on the private X server: when the user activates the
// owner, the modal window asks the window manager for attention (the urgency hint of
// its WM_HINTS, as xprop reads it) and the request ends by itself within 2 s.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "window/FormWindowFixture.h"

using namespace qv;
using namespace qv::test;

namespace {

bool Urgent(const std::string& id) {
  return RunTool({"xprop", "-id", id, "WM_HINTS"}).find("The urgency hint bit is set") != std::string::npos;
}

class ModalAttentionWindow : public FormWindowFixture {};

TEST_F(ModalAttentionWindow, ActivatingTheOwnerFlashesTheModalWindowBriefly) {
  TDrawFormServices* owner = Make(0, u"Quorvane attention owner", TRect{100, 100, 900, 700});
  const std::string ownerId = ShowActive(owner);
  ASSERT_FALSE(ownerId.empty());
  TDrawFormServices* modal = Make(0, u"Quorvane attention modal", TRect{300, 250, 700, 500});

  std::atomic<bool> urgentSeen{false}, clearedInTime{false}, quietBefore{false};
  std::atomic<long> urgentMs{-1};
  std::thread user([&] {
    std::string id;
    if (!PollFor([&] { return !(id = VisibleWindow("^Quorvane attention modal$")).empty(); }, 10000)) return;
    // Shown over its owner, the modal window asks for nothing yet.
    quietBefore = !Urgent(id);
    // The user clicks the owner's window: the window manager activates it.
    RunTool({"xdotool", "windowactivate", ownerId});
    urgentSeen = PollFor([&] { return Urgent(id); }, 5000);
    if (urgentSeen) {
      const auto seen = std::chrono::steady_clock::now();
      clearedInTime = PollFor([&] { return !Urgent(id); }, 2000);
      urgentMs = static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - seen).count());
    }
    // Closed as its close box would close it: the modal loop ends.
    RunTool({"xdotool", "windowactivate", id});
    RunTool({"xdotool", "key", "--window", id, "alt+F4"});
    if (!PollFor([&] { return VisibleWindow("^Quorvane attention modal$").empty(); }, 5000))
      RunTool({"xdotool", "windowunmap", id});
  });
  modal->ShowModal(owner);
  user.join();
  std::printf("the modal window asked for attention for about %ld ms\n", urgentMs.load());
  EXPECT_TRUE(quietBefore);
  EXPECT_TRUE(urgentSeen) << "the modal window asked for attention when its owner was activated";
  EXPECT_TRUE(clearedInTime) << "the request ends by itself (" << urgentMs << " ms)";
}

}  // namespace
