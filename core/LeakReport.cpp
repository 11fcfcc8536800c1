/*
 * Tallies the objects still registered by class and writes the tally to a file. ReportLiveObjects
 * drives it: CollectLiveObjects fills a table, Text formats it, and WriteLeakReport runs only if
 * that text is not empty.
 */
#include "core/LeakReport.h"

#include <cstdio>

#include "core/RefObject.h"

namespace qv {

bool LeakReportDisabled = false;

void TLeakTable::Add(const char* className, std::size_t instanceSize) {
  for (TRow& row : Rows) {
    if (row.ClassName == className) {
      ++row.Count;
      return;
    }
  }
  // Reached only for a class without a row, so known classes keep counting after the table is
  // full.
  if (Rows.size() >= kMaxRows) {
    Overflow = true;
    return;
  }
  Rows.push_back(TRow{className, 1, static_cast<uint32_t>(instanceSize)});
}

std::string TLeakTable::Text() const {
  std::string text;
  for (auto it = Rows.rbegin(); it != Rows.rend(); ++it) {
    text += it->ClassName;
    text += ": ";
    text += std::to_string(it->Count);
    text += " (";
    // Multiplies in 64 bits, so large totals do not wrap: 3 instances of 40 bytes print as "3 (120
    // bytes)".
    text += std::to_string(static_cast<uint64_t>(it->Count) * it->InstanceSize);
    text += " bytes)\r\n";
  }
  if (Overflow) text += "...";
  return text;
}

TLeakTable CollectLiveObjects() {
  TLeakTable table;
  TRefObject::ForEachLiveObject([&table](TRefObject* obj) {
    const TClassInfo* info = obj->ClassInfo();
    table.Add(info->Name, info->InstanceSize);
  });
  return table;
}

bool WriteLeakReport(const std::string& text) {
  // Binary mode keeps the CR LF pairs as written.
  std::FILE* f = std::fopen("memleaks.txt", "wb");
  if (!f) return false;
  static const char kHeader[] = "Memory Leaks\r\n\r\n";
  bool ok = std::fwrite(kHeader, 1, sizeof kHeader - 1, f) == sizeof kHeader - 1 &&
            std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Closes the file even after a failed write, and counts an error from the final flush as
  // failure.
  ok = (std::fclose(f) == 0) && ok;
  return ok;
}

bool ReportLiveObjects() {
  if (LeakReportDisabled) return false;
  std::string text = CollectLiveObjects().Text();
  if (text.empty()) return false;
  return WriteLeakReport(text);
}

}  // namespace qv
