// The leak report: live instances of the object registry counted by class and
// written to "memleaks.txt" at exit, unless switched off.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

// The application sets it first thing, so the report is never written there.
extern bool LeakReportDisabled;

// Live instances by exact class name, in order of first appearance.
struct TLeakTable {
  static constexpr std::size_t kMaxRows = 128;
  struct TRow {
    std::string ClassName;
    uint32_t Count;
    uint32_t InstanceSize;
  };
  std::vector<TRow> Rows;
  bool Overflow = false;

  // Counts one instance; a new class past the last row sets the overflow flag.
  void Add(const char* className, std::size_t instanceSize);
  // "Name: count (count × size bytes)" + CR LF per row, last row first; "..." after
  // them on overflow.
  std::string Text() const;
};

// The table of the registry's live objects, walked first to last.
TLeakTable CollectLiveObjects();
// Writes "memleaks.txt" in the current directory: "Memory Leaks", an empty line,
// then the text. False on any I/O failure. Never opens the file in a program.
bool WriteLeakReport(const std::string& text);
// Unless switched off: writes the report when any object is still alive. True
// when a report was written.
bool ReportLiveObjects();

}  // namespace qv
