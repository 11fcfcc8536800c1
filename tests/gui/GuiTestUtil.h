// Helpers of the shell tests: a fresh application object per test and a counted
// payload.
#pragma once
#include <atomic>
#include <chrono>
#include <thread>

#include "shell/Application.h"

namespace qv::test {

// An object that counts its releases.
class TCounted : public TRefObject {
  QV_CLASS(TCounted, TRefObject)
 public:
  TCounted(std::atomic<int>* freed, int value = 0) : Freed(freed), Value(value) {}
  std::atomic<int>* Freed;
  int Value;

 protected:
  void Destroy() override {
    ++*Freed;
    TRefObject::Destroy();
  }
};

// Creates the application through the factory hook and releases it at the end.
struct TAppScope {
  TWinApplication* App;
  TAppScope() {
    if (WindowsApplication) TRefObject::Free(WindowsApplication);
    CreateApplication();
    App = WindowsApplication;
  }
  ~TAppScope() {
    if (WindowsApplication == App) TRefObject::Free(App);
  }
  // Runs the loop's messages until done() or ms have passed.
  template <class F>
  bool PumpUntil(F&& done, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (App->ProcessMessages(0, 0) == 0) platform::WaitMessageTimeout(10);
    }
    return true;
  }
};

}  // namespace qv::test
