/*
 * Turns virtual key codes into names and names back into codes, and builds the text form of
 * shortcuts on top of that. The first call that needs the table builds it through Keys();
 * afterwards it is only read. KeyName indexes the table by code, while KeyCodeFromName hashes the
 * text and walks a chain of long names, then one of short names. ShortcutToText and TextToShortcut
 * add and strip the modifier prefixes around these two.
 */
#include "shell/KeyNames.h"

#include <mutex>

#include "core/ByteString.h"
#include "core/SysUtils.h"
#include "core/UString.h"

namespace qv {
namespace {

constexpr int kChains = 127;

// Entries are linked by key code instead of by pointer, once per name. Code 0 ends a chain, so key
// 0 can't be registered.
struct TKeyEntry {
  std::u16string LongName;
  std::u16string ShortName;
  uint8_t NextLong = 0;
  uint8_t NextShort = 0;
};

struct TKeyTable {
  TKeyEntry Entries[256];
  uint8_t LongHeads[kChains] = {};
  uint8_t ShortHeads[kChains] = {};
};

// Register and Unlink use this pointer directly because they run inside BuildTable; going through
// Keys() there would enter the same call_once again and hang.
TKeyTable* Table = nullptr;
std::once_flag TableOnce;

std::u16string Wide(const char* s) {
  std::u16string out;
  for (; *s; ++s) out.push_back(static_cast<char16_t>(*s));
  return out;
}

// "BACK_SPACE" -> "BackSpace", "NUMPAD0" -> "Numpad0".
std::u16string DisplayForm(const char* source) {
  std::u16string out;
  // True at the start and after an underscore: the next character keeps its case. In "PAGE_UP" the
  // P stays, "AGE" is lowered, the underscore is dropped and the U stays, which gives "PageUp".
  bool keep = true;
  for (const char* p = source; *p; ++p) {
    char c = *p;
    if (c == '_') {
      keep = true;
      continue;
    }
    if (!keep && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    keep = false;
    out.push_back(static_cast<char16_t>(c));
  }
  return out;
}

uint8_t ChainOf(const std::u16string& name) { return static_cast<uint8_t>(HashWideText(name) % kChains); }

// Takes the code out of a chain, so that a key registered again under a new name
// does not cut off the keys behind it in its old chain.
void Unlink(uint8_t* heads, uint8_t TKeyEntry::*next, const std::u16string& name, uint8_t code) {
  if (name.empty()) return;
  // Points at the byte that leads to an entry, be it the chain head or a neighbour's next field,
  // so the first entry and a later one are unlinked in the same way.
  uint8_t* link = &heads[ChainOf(name)];
  while (*link != 0) {
    if (*link == code) {
      *link = Table->Entries[code].*next;
      Table->Entries[code].*next = 0;
      return;
    }
    link = &(Table->Entries[*link].*next);
  }
}

// Both old names must leave their chains before they are overwritten, since the name is what finds
// the chain. Code 21 comes twice in the rows: the second replaces "Kana" by "Hangul", and "Kana"
// is no longer found.
void Register(uint8_t code, const char* source, const char* shortName) {
  TKeyEntry& e = Table->Entries[code];
  Unlink(Table->LongHeads, &TKeyEntry::NextLong, e.LongName, code);
  Unlink(Table->ShortHeads, &TKeyEntry::NextShort, e.ShortName, code);
  e.ShortName = shortName ? Wide(shortName) : std::u16string();
  if (!e.ShortName.empty()) {
    uint8_t h = ChainOf(e.ShortName);
    e.NextShort = Table->ShortHeads[h];
    Table->ShortHeads[h] = code;
  }
  e.LongName = DisplayForm(source);
  uint8_t h = ChainOf(e.LongName);
  e.NextLong = Table->LongHeads[h];
  Table->LongHeads[h] = code;
}

void BuildTable() {
  Table = new TKeyTable();
  struct Row {
    uint8_t Code;
    const char* Name;
    const char* Short;
  };
  static const Row rows[] = {
      {3, "BREAK", nullptr},         {8, "BACK_SPACE", "BkSpc"},    {9, "TAB", nullptr},
      {12, "CLEAR", nullptr},        {13, "ENTER", nullptr},        {16, "SHIFT", nullptr},
      {17, "CONTROL", "Ctrl"},       {18, "MENU", "Alt"},           {19, "PAUSE", nullptr},
      {20, "CAPS_LOCK", "Caps"},     {21, "KANA", nullptr},         {21, "HANGUL", nullptr},
      {23, "JUNJA", nullptr},        {24, "FINAL", nullptr},        {25, "HANJA", nullptr},
      {25, "KANJI", nullptr},        {28, "CONVERT", nullptr},      {29, "NONCONVERT", nullptr},
      {30, "ACCEPT", nullptr},       {31, "MODECHANGE", nullptr},   {27, "ESCAPE", "Esc"},
      {32, "SPACE", nullptr},        {33, "PAGE_UP", "PgUp"},       {34, "PAGE_DOWN", "PgDn"},
      {35, "END", nullptr},          {36, "HOME", nullptr},         {37, "LEFT", nullptr},
      {38, "UP", nullptr},           {39, "RIGHT", nullptr},        {40, "DOWN", nullptr},
      {41, "SELECT", nullptr},       {42, "PRINT", nullptr},        {43, "EXECUTE", nullptr},
      {44, "SNAPSHOT", "PrnScr"},    {45, "INSERT", "Ins"},         {46, "DELETE", "Del"},
      {47, "HELP", nullptr},         {96, "NUMPAD0", "Num0"},       {97, "NUMPAD1", "Num1"},
      {98, "NUMPAD2", "Num2"},       {99, "NUMPAD3", "Num3"},       {100, "NUMPAD4", "Num4"},
      {101, "NUMPAD5", "Num5"},      {102, "NUMPAD6", "Num6"},      {103, "NUMPAD7", "Num7"},
      {104, "NUMPAD8", "Num8"},      {105, "NUMPAD9", "Num9"},      {106, "MULTIPLY", "Mul"},
      {107, "ADD", nullptr},         {108, "SEPARATOR", nullptr},   {109, "SUBTRACT", "Sub"},
      {110, "DECIMAL", nullptr},     {111, "DIVIDE", "Div"},        {144, "NUM_LOCK", "Num"},
      {145, "SCROLL_LOCK", "Scroll"}, {91, "L_WIN", nullptr},       {92, "R_WIN", nullptr},
      {93, "APPS", "Mnu"},           {186, "SEMICOLON", nullptr},   {187, "PLUS", nullptr},
      {188, "COMMA", nullptr},       {189, "MINUS", nullptr},       {190, "PERIOD", nullptr},
      {191, "QUESTION_MARK", "Question"}, {192, "TILDE", nullptr},  {219, "LEFT_BRACKET", nullptr},
      {220, "BACK_SLASH", nullptr},  {221, "RIGHT_BRACKET", nullptr}, {222, "QUOTES", nullptr},
  };
  for (const Row& r : rows) Register(r.Code, r.Name, r.Short);
  char name[4] = {};
  for (char c = '0'; c <= '9'; ++c) {
    name[0] = c;
    Register(static_cast<uint8_t>(c), name, nullptr);
  }
  for (char c = 'A'; c <= 'Z'; ++c) {
    name[0] = c;
    Register(static_cast<uint8_t>(c), name, nullptr);
  }
  // F1 is key 112 and F24 is key 135.
  for (int i = 1; i <= 24; ++i) {
    std::string f = "F" + std::to_string(i);
    Register(static_cast<uint8_t>(111 + i), f.c_str(), nullptr);
  }
}

TKeyTable& Keys() {
  std::call_once(TableOnce, BuildTable);
  return *Table;
}

bool SameName(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() && UnicodeSameText(a, b);
}

// Starts behind the "#": "#E5" is 14 * 16 + 5 = 229. A lone "#" gives 0, as does a character that
// is no digit or letter. The limit is tested at each step, so value can't overflow 32 bits however
// long the text.
uint16_t NumberForm(const std::u16string& text) {
  uint32_t value = 0;
  for (size_t i = 1; i < text.size(); ++i) {
    char16_t c = text[i];
    uint32_t digit;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    else if (c >= u'A' && c <= u'Z') digit = c - u'A' + 10;
    else if (c >= u'a' && c <= u'z') digit = c - u'a' + 10;
    else return 0;
    value = value * 16 + digit;
    // A number past the key range would otherwise wrap onto another key.
    if (value > 0xFFFF) return 0;
  }
  return static_cast<uint16_t>(value);
}

}  // namespace

// 33 gives "PgUp" or "PageUp"; 229 has no name and gives "#E5", which KeyCodeFromName reads back.
std::u16string KeyName(uint16_t key, bool preferShort) {
  TKeyTable& t = Keys();
  if (key != 0 && key < 256) {
    const TKeyEntry& e = t.Entries[key];
    if (preferShort && !e.ShortName.empty()) return e.ShortName;
    if (!e.LongName.empty()) return e.LongName;
  }
  return u"#" + IntToHexText(key, 2);
}

uint16_t KeyCodeFromName(const std::u16string& text) {
  if (text.empty()) return 0;
  if (text[0] == u'#') return NumberForm(text);
  TKeyTable& t = Keys();
  // One chain number serves both walks because both names are hashed by ChainOf. Long names win
  // when a text matches both.
  uint8_t h = ChainOf(text);
  for (uint8_t c = t.LongHeads[h]; c != 0; c = t.Entries[c].NextLong)
    if (SameName(text, t.Entries[c].LongName)) return c;
  for (uint8_t c = t.ShortHeads[h]; c != 0; c = t.Entries[c].NextShort)
    if (SameName(text, t.Entries[c].ShortName)) return c;
  return 0;
}

// The order of mods fixes the order in the text: key 83 with Shift 10 gives "Shift+Ctrl+S". Mask
// is not written, so reading the text back sets it to 15.
std::u16string ShortcutToText(const TShortCut& shortcut) {
  if (shortcut.Key == 0) return {};
  std::u16string out;
  static const struct {
    uint8_t Bit;
    const char16_t* Name;
  } mods[] = {{1, u"Cmd+"}, {2, u"Shift+"}, {4, u"Alt+"}, {8, u"Ctrl+"}};
  for (const auto& m : mods)
    if (shortcut.Shift & m.Bit) out += m.Name;
  return out + KeyName(shortcut.Key, true);
}

// Modifier names must match exactly in case, and may come in any order. On failure Key is 0, but
// Shift keeps the bits read before that.
bool TextToShortcut(const std::u16string& text, TShortCut& shortcut) {
  shortcut = TShortCut{0, 0, 15};
  size_t start = 0;
  // A "+" that is the last character is the key itself, never a separator.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'+') continue;
    std::u16string part = text.substr(start, i - start);
    uint8_t bit;
    if (part == u"Ctrl") bit = 8;
    else if (part == u"Alt") bit = 4;
    else if (part == u"Shift") bit = 2;
    else if (part == u"Cmd") bit = 1;
    else return false;
    shortcut.Shift |= bit;
    start = i + 1;
  }
  shortcut.Key = KeyCodeFromName(text.substr(start));
  return shortcut.Key != 0;
}

TShortCut MakeShortcut(uint16_t key, uint8_t shift, uint8_t mask) {
  return TShortCut{key, static_cast<uint8_t>(shift & 0x0F), static_cast<uint8_t>(mask & 0x0F)};
}

// Bits outside Mask are ignored in the pressed state. With Shift 8 and Mask 15, a state of 0x18
// matches and 10 does not; with Mask 8 both match.
bool ShortcutMatches(const TShortCut& shortcut, uint16_t key, uint8_t shift) {
  return shortcut.Key != 0 && shortcut.Key == key && (shift & shortcut.Mask) == shortcut.Shift;
}

}  // namespace qv
