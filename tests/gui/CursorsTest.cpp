/*
 * Checks the cursor table, the lookup from ids to handles, and the codes and requests that text
 * input uses for keys. The fixture replaces the four cursor factory functions with recording ones,
 * so a test can compare which loads and destroys took place. Ids handed out for program cursors
 * start at 1000 and follow the table: id 1000 is entry 0, id 1001 is entry 1. The table, the
 * factory and the shown cursor are global, which is why setup and teardown rebuild them in a fixed
 * order.
 */
#include "shell/Cursors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Screen.h"
#include "imaging/Bitmap.h"
#include "imaging/PixelFormat.h"

using namespace qv;
namespace pf = qv::platform;

namespace {

// A cursor maker that records its calls; names starting "bad" fail.
struct TRecordingCursors {
  static inline std::vector<std::string> Calls;
  // Counts on through the tests without a reset, so tests compare with the handle in the table and
  // not with a fixed number.
  static inline HCURSOR Next = 0x500;
  // Narrows each code unit by itself, which is right for the ASCII names used here but not for
  // others.
  static std::string Utf8(const std::u16string& s) { return std::string(s.begin(), s.end()); }
  static HCURSOR Make(const std::string& call, const std::u16string& name) {
    Calls.push_back(call + Utf8(name));
    // A search limited to position 0 is a "starts with" test. A failed call is still logged, so
    // repeated attempts can be counted.
    return name.rfind(u"bad", 0) == 0 ? 0 : Next++;
  }
  static HCURSOR Resource(const std::u16string& name) { return Make("res:", name); }
  static HCURSOR File(const std::u16string& name) { return Make("file:", name); }
  static HCURSOR FromBitmap(TBitmap*, TPoint hot) {
    Calls.push_back("bitmap:" + std::to_string(hot.x));
    return Next++;
  }
  static void Destroy(HCURSOR c) { Calls.push_back("destroy:" + std::to_string(c)); }
};

struct TCursorsTest : ::testing::Test {
  // Finalizing and initializing again empties the table, so the first id is 1000 in every test.
  // The recording functions go in last, after older cursors have been released.
  void SetUp() override {
    FinalizeCursors();
    InitCursors();
    TRecordingCursors::Calls.clear();
    CursorFactory.LoadResource = TRecordingCursors::Resource;
    CursorFactory.LoadFile = TRecordingCursors::File;
    CursorFactory.CreateFromBitmap = TRecordingCursors::FromBitmap;
    CursorFactory.Destroy = TRecordingCursors::Destroy;
  }
  // The cursors are released while the recording functions are still in place; with the default
  // factory back, its Destroy would be given made-up handles.
  void TearDown() override {
    FinalizeCursors();
    CursorFactory = DefaultCursorFactory();
    InitCursors();
    pf::SetCursor(0);
  }
};

}  // namespace

TEST_F(TCursorsTest, NamesLoadOnceAndFailuresAreNotRemembered) {
  const int32_t id = LoadCursorHook(u"hand.cur");
  EXPECT_EQ(id, 1000);
  EXPECT_EQ(LoadCursorHook(u"hand.cur"), id);
  EXPECT_EQ(LoadCursorHook(u"@"), 1001);  // "@" alone is a file name
  EXPECT_EQ(LoadCursorHook(u"@drag"), 1002);
  EXPECT_EQ(LoadCursorHook(u"bad.cur"), 0);
  EXPECT_EQ(LoadCursorHook(u"bad.cur"), 0);
  // "hand.cur" appears once although it was asked for twice, "bad.cur" appears twice. "@drag" is
  // loaded as the resource "drag", without its marker.
  EXPECT_EQ(TRecordingCursors::Calls,
            (std::vector<std::string>{"file:hand.cur", "file:@", "res:drag", "file:bad.cur", "file:bad.cur"}));
  // The failed loads take no table entry, so only three of the names count.
  EXPECT_EQ(CursorCount, 3);
}

TEST_F(TCursorsTest, IdsPickTableEntriesStandardCursorsOrTheArrow) {
  const int32_t loaded = LoadCursorHook(u"a.cur");
  auto* bitmap = Create<TDirectBitmap>(4, 4, pfA8R8G8B8);
  const int32_t made = CreateCursorHook(bitmap, TPoint{2, 3});
  // The bitmap is freed at once; the cursor made from it must not need it any more.
  TRefObject::Free(bitmap);
  EXPECT_EQ(CreateCursorHook(nullptr, TPoint{}), 0);
  EXPECT_EQ(CursorHandle(loaded), CursorTable[0].Handle);
  EXPECT_EQ(CursorHandle(made), CursorTable[1].Handle);
  EXPECT_EQ(CursorHandle(0), static_cast<HCURSOR>(IDC_ARROW));
  EXPECT_EQ(CursorHandle(3), static_cast<HCURSOR>(IDC_IBEAM));
  EXPECT_EQ(CursorHandle(9), static_cast<HCURSOR>(IDC_WAIT));
  // With two entries, 1002 is the first id past the table and 999 the last one below it. Both get
  // the arrow, as do numbers with no standard cursor.
  for (int32_t unknown : {1000 + CursorCount, 999, 10, -2}) EXPECT_EQ(CursorHandle(unknown), CursorHandle(0)) << unknown;
  EXPECT_EQ(CursorHandle(-1), 0u);

  pf::SetCursor(0);
  // The result tells whether a cursor was shown before the call, not whether the call worked.
  EXPECT_FALSE(SetCursorById(0));    // shown, but no cursor was there before
  EXPECT_EQ(pf::GetCursor(), static_cast<HCURSOR>(IDC_ARROW));
  EXPECT_TRUE(SetCursorById(made));  // replaces the arrow
  EXPECT_EQ(pf::GetCursor(), CursorTable[1].Handle);
  EXPECT_TRUE(SetCursorById(made));  // already shown
  EXPECT_TRUE(SetCursorById(-1));
  EXPECT_EQ(pf::GetCursor(), 0u);  // hidden

  // Only the cursors the program made are destroyed at the end.
  const HCURSOR madeHandle = CursorTable[1].Handle;
  // Emptied so that the comparison below sees only what finalizing does. The loaded cursor must
  // not be destroyed.
  TRecordingCursors::Calls.clear();
  FinalizeCursors();
  EXPECT_EQ(TRecordingCursors::Calls, std::vector<std::string>{"destroy:" + std::to_string(madeHandle)});
  EXPECT_EQ(CursorCount, 0);
  EXPECT_EQ(LoadCursorHook(u"a.cur"), 0);  // the default hook makes nothing
}

// Ctrl changes the code for some keys: Home goes from 5 to 7, End from 6 to 8 and Right from 2 to
// 12. Keys that do not navigate give 0.
TEST(CursorsTest, NavigationCodes) {
  struct TCase {
    uint16_t Key;
    uint8_t Shift;
    int32_t Code;
  } cases[] = {
      {pf::VK_LEFT, ssCtrl, 11}, {pf::VK_LEFT, ssShift, 1}, {pf::VK_RIGHT, ssCtrl, 12}, {pf::VK_RIGHT, 0, 2},
      {pf::VK_UP, ssCtrl, 3},    {pf::VK_DOWN, 0, 4},       {pf::VK_HOME, 0, 5},        {pf::VK_HOME, ssCtrl, 7},
      {pf::VK_END, 0, 6},        {pf::VK_END, ssCtrl, 8},   {pf::VK_PRIOR, 0, 9},       {pf::VK_NEXT, ssCtrl, 10},
      {'A', 0, 0},               {pf::VK_INSERT, 0, 0},
  };
  for (const TCase& c : cases) EXPECT_EQ(NavigationCode(c.Key, c.Shift), c.Code) << c.Key << "/" << int(c.Shift);
}

TEST(CursorsTest, TypedCharRequestsReachOnlyAListeningClient) {
  struct TClient : TTextInputClient {
    bool Accept = true;
    std::vector<int> Codes;
    bool ReplaceRange(const std::u16string&, int32_t, int32_t) override { return true; }
    void GetRange(std::u16string&, int32_t, int32_t) override {}
    int32_t GetLength() override { return 0; }
    // The listener answers through AcceptChar, which decides what RequestTypedChar returns.
    void Listen(TTextInputClient*, uint8_t code, int64_t) {
      Codes.push_back(code);
      AcceptChar = Accept;
    }
  };
  auto c = MakeRef<TClient>();
  EXPECT_FALSE(RequestTypedChar(nullptr, 'A', 0));
  EXPECT_FALSE(RequestTypedChar(c.Get(), 'A', 0));  // no listener
  // The exchange hands back the previous handler, which is empty on a new client.
  const TTextInputNotify old =
      ExchangeNotifyHandler(c.Get(), TTextInputNotify::Bind<&TClient::Listen>(c.Get()));
  EXPECT_FALSE(old);
  for (uint16_t refused : {uint16_t(pf::VK_TAB), uint16_t(pf::VK_RETURN), uint16_t(pf::VK_ESCAPE), uint16_t(pf::VK_LEFT)})
    EXPECT_FALSE(RequestTypedChar(c.Get(), refused, 0)) << refused;
  EXPECT_FALSE(RequestTypedChar(c.Get(), 'A', ssCtrl));
  EXPECT_TRUE(c->Codes.empty());
  EXPECT_TRUE(RequestTypedChar(c.Get(), 'A', ssShift));
  EXPECT_EQ(c->PendingKey, 'A');
  EXPECT_EQ(c->PendingShift, ssShift);
  c->Accept = false;
  EXPECT_FALSE(RequestTypedChar(c.Get(), 'B', 0));
  // Two entries for two requests that got through: "A", which was accepted, and "B", which was
  // turned down. The refused keys and Ctrl+A left no trace.
  EXPECT_EQ(c->Codes, (std::vector<int>{3, 3}));
  EXPECT_FALSE(ExchangeNotifyHandler(nullptr, old));
}
