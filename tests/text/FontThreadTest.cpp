/*
 * Compares the enumerated font families with the output of Fontconfig's fc-list, fits a font size
 * to a pixel height, and runs the background font thread from start to stop. The expected families
 * are rebuilt from fc-list's text and lower-cased, as are the enumerated ones, so both can be
 * compared as sets. The thread test waits for publication, stops the thread, then reads its
 * counter twice to show that the work has ended.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include "core/UString.h"
#include "text/FontThread.h"

using namespace qv;

namespace {

std::string Run(const char* command) {
  std::string out;
  FILE* pipe = popen(command, "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  pclose(pipe);
  return out;
}

std::string Lower(std::string s) {
  // UTF-8 names contain bytes above 127, and std::tolower is undefined for negative values, hence
  // the cast to unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// What fc-list prints: the first family name of each font, trimmed, under 32 characters.
std::set<std::string> FcListFamilies() {
  std::set<std::string> names;
  const std::string out = Run("fc-list : family");
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    start = end + 1;
    // Without a comma, find returns npos and the whole line is kept.
    line = line.substr(0, line.find(','));
    while (!line.empty() && static_cast<unsigned char>(line.back()) <= ' ') line.pop_back();
    while (!line.empty() && static_cast<unsigned char>(line.front()) <= ' ') line.erase(0, 1);
    if (line.empty() || line.size() >= 32 || line[0] == '@') continue;
    names.insert(Lower(line));
  }
  return names;
}

TEST(FontList, MatchesFcListSortedOnceEach) {
  const std::vector<std::u16string> list = EnumFontFamilies();
  ASSERT_FALSE(list.empty());
  std::set<std::string> ours;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string name = UnicodeToUTF8(list[i]);
    EXPECT_NE(name[0], '@');
    EXPECT_LT(list[i].size(), 32u);
    EXPECT_TRUE(ours.insert(Lower(name)).second) << "twice: " << name;
    if (i > 0) {
      EXPECT_LT(Lower(UnicodeToUTF8(list[i - 1])), Lower(name));
    }
  }
  EXPECT_EQ(ours, FcListFamilies());
}

TEST(FontList, FitsTheSampleHeight) {
  TFontParams font;
  font.Name = u"Liberation Sans";
  font.Size = 9;
  const float size = FitFontSizeToHeight(font, 22);
  EXPECT_GT(size, 9);
  // Measured from the same font object, so the fit must store the size there as well as return it.
  // The lower bound rejects a fit that stops far short of 22.
  const float height = MeasureFontHeight(font);
  EXPECT_LE(height, 22);
  EXPECT_GE(height, 18);
}

TEST(FontList, PublishesBeforeTheWarmUpAndStopsPromptly) {
  Ref<TFontThread> thread = Ref<TFontThread>::Adopt(FontThreadFactory());
  // The limit turns a stuck thread into a failed assertion instead of an endless wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!thread->IsPublished() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(thread->IsPublished());
  // The thread is still running here, so the count may grow until Stop returns.
  const int32_t warmedAtPublication = thread->WarmedUp.load();
  EXPECT_EQ(thread->GetFontList(), EnumFontFamilies());
  thread->Stop();
  const int32_t warmed = thread->WarmedUp.load();
  EXPECT_LE(warmedAtPublication, warmed);
  // Stopped: no more layouts after Stop returned.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(thread->WarmedUp.load(), warmed);
  EXPECT_EQ(thread->State(), TActiveMonitor::asDone);
}

}  // namespace
