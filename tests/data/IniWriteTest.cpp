/*
 * Builds ini trees in memory, writes them out and compares the bytes, first for plain text, then
 * for the escaped one-line form, then for real files. Written and Parse carry a tree to text and
 * back, so a test can also show what a round trip changes. The file tests share a fixture with a
 * small tree and the bytes of an older file. They make SaveToFile fail by file type, permissions,
 * locks, size limits and full or read-only mounts, then check that the old bytes are intact and no
 * extra file is left in the folder.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/FileStreams.h"
#include "data/IniFile.h"
#include "IniTestUtil.h"
#include "tests/core/FileTestDir.h"

namespace qv {
namespace {

using namespace initest;

// ---- Layout

TEST(IniWrite, TheLayoutExampleByteForByte) {
  Ref<TIniFile> file = MakeRef<TIniFile>();
  // An item with neither key nor value writes as a blank line, which is the bare line break after
  // the mark in the expected bytes.
  file->Add(Create<TIniItem>());
  TIniSection* main = Create<TIniSection>(false);
  main->SetName(u"Main");
  file->Add(main);
  main->GetValue(u"A")->SetInteger(1);
  TIniObject* slide = Create<TIniObject>(main, u"Slide", u"TSlide");
  slide->GetValue(u"B")->SetInteger(2);

  Ref<TStringStream> stream = MakeRef<TStringStream>();
  ASSERT_TRUE(file->SaveToStream(stream.Get(), true));
  // GetSize says how many bytes were written; the comparison takes just those, whatever else
  // DataString may hold behind them.
  std::string bytes = stream->DataString().substr(0, stream->GetSize());
  // Members of a section are not indented, while members of an object get two spaces. Slide was
  // created with main as its parent and therefore follows A without a separate Add.
  EXPECT_EQ(bytes, "\xEF\xBB\xBF\r\n[Main]\r\nA=1\r\nobject Slide:TSlide\r\n  B=2\r\nend\r\n");
}

TEST(IniWrite, ObjectHeadersAndEmptyValues) {
  Ref<TIniFile> file = MakeRef<TIniFile>();
  // The header leaves out what is empty: no name and no class gives "object", a class alone
  // "object :TText", a name alone "object Outer" without a colon.
  Create<TIniObject>(file.Get(), u"", u"");
  Create<TIniObject>(file.Get(), u"", u"TText");
  TIniObject* outer = Create<TIniObject>(file.Get(), u"Outer", u"");
  // GetValue creates the missing key, so an item without a value still writes "key=".
  Create<TIniObject>(outer, u"Inner", u"T")->GetValue(u"key");
  // With an empty key the value is written alone, without an equals sign. That is how a comment
  // line is kept in the tree.
  outer->Add(Create<TIniItem>(TByteString(), Bytes("; note")));
  EXPECT_EQ(Written(file.Get()),
            "object\r\nend\r\nobject :TText\r\nend\r\nobject Outer\r\n  object Inner:T\r\n    key=\r\n  end\r\n"
            "  ; note\r\nend\r\n");
  // A plain list writes as an item: its key and value only.
  Ref<TIniList> plain = MakeRef<TIniList>(true);
  plain->SetName(u"k");
  EXPECT_EQ(Written(plain.Get()), "k=\r\n");
}

TEST(IniWrite, WhatTheFormatCannotHoldIsLostOnReadingBack) {
  Ref<TIniFile> file = MakeRef<TIniFile>();
  // The name is written unescaped, so the reader takes the colon as the end of the name: "a" comes
  // back as the name and "b" as the object's value.
  Create<TIniObject>(file.Get(), u"a:b", u"");
  // Reading splits at the first equals sign, so "k=x=v" returns as key "k" with value "x=v". The
  // spaces around the next item are written too and are trimmed on reading.
  file->Add(Create<TIniItem>(Bytes("k=x"), Bytes("v")));
  file->Add(Create<TIniItem>(Bytes(" padded "), Bytes(" value ")));
  std::string text = Written(file.Get());
  EXPECT_EQ(text, "object a:b\r\nend\r\nk=x=v\r\n padded = value \r\n");
  Ref<TIniFile> back = Parse(text);
  TIniObject* obj = back->GetFirstObject();
  EXPECT_EQ(obj->GetName(), u"a");
  EXPECT_EQ(obj->Value().View(), "b");
  EXPECT_EQ(back->ReadString(u"", u"k", u""), u"x=v");
  EXPECT_EQ(back->ReadString(u"", u"padded", u""), u"value");
}

// ---- Savers

TEST(IniWrite, SaversSplitTextOnlyBetweenCharacters) {
  // Four-byte characters across the 32768-byte buffer of a stream saver.
  std::u16string text = u"x";
  // Each round adds six UTF-8 bytes. The 200 spaces, the x and 5427 rounds make 32763 bytes, and
  // one more emoji makes 32767, so the accented letter after it straddles the 32768 boundary and
  // would be torn by a split at a fixed byte count.
  for (int i = 0; i < 20000; ++i) text += u"\U0001F600\u00e9";
  Ref<TStringStream> stream = MakeRef<TStringStream>();
  TStreamTextSaver* saver = Create<TStreamTextSaver>(stream.Get(), false);
  saver->WriteIndent(200);
  saver->WriteLine(text);
  // Finish comes before the stream is read, since text may still wait in the saver's buffer. It
  // also lets go of the stream, as the null check shows.
  saver->Finish();
  EXPECT_EQ(saver->Stream(), nullptr);
  saver->Free();
  std::string expected = std::string(200, ' ') + UnicodeToUTF8(text) + "\r\n";
  EXPECT_EQ(stream->DataString().substr(0, stream->GetSize()), expected);

  TBytesTextSaver* bytes = Create<TBytesTextSaver>();
  // The start counts UTF-16 units from 1: start 2 with length 3 is text.substr(1, 3), the two
  // halves of the surrogate pair and the accented letter.
  bytes->WriteText(text, 2, 3);  // a pair and one more character
  // A range reaching outside the source is clipped to it: offset -5 with count 99 over three bytes
  // writes exactly "abc".
  bytes->WriteBytes(reinterpret_cast<const uint8_t*>("abc"), 3, -5, 99);
  EXPECT_EQ(bytes->TakeByteString().View(), UnicodeToUTF8(text.substr(1, 3)) + "abc");
  bytes->Free();

  TBytesTextSaver* grow = Create<TBytesTextSaver>();
  grow->WriteIndent(5000);
  // The buffer may be larger than the text it holds: 5000 spaces leave a capacity of 8192, yet the
  // string taken out has just the 5000 bytes written.
  EXPECT_EQ(grow->Capacity(), 8192);
  EXPECT_EQ(grow->TakeByteString().Length(), 5000);
  grow->Free();
}

// Accepts only a few bytes, then writes nothing more (a full disk seen by a stream).
class ShortWriteStream : public TStringStream {
  QV_CLASS(ShortWriteStream, TStringStream)
 public:
  // Passes on at most three bytes per call and returns the base class's count, so a caller that
  // asked for more sees a short write and has to treat it as a failure.
  int32_t Write(const void* buffer, int32_t high, int32_t offset, int32_t count) override {
    return TStringStream::Write(buffer, high, offset, std::min(count, 3));
  }
};

TEST(IniWrite, SaveToStreamReportsFailure) {
  Ref<TIniFile> file = Parse("[Main]\r\nA=1\r\n");
  EXPECT_FALSE(file->SaveToStream(nullptr, true));
  Ref<ShortWriteStream> shortStream = MakeRef<ShortWriteStream>();
  EXPECT_FALSE(file->SaveToStream(shortStream.Get(), true));
}

// ---- Escaped values

TEST(IniWrite, EscapedValues) {
  // Encoding is not lossless, hence the separate Decoded column: control characters such as the
  // tab are dropped, and each kind of line break becomes \n, which decodes to CR LF. A CR LF or LF
  // CR pair is one break, so CR CR LF LF counts as three: CR, CR LF, LF.
  struct {
    std::u16string Text;
    const char* Encoded;
    std::u16string Decoded;
  } cases[] = {
      {u"a\r\nb\nc\td\\e", "a\\nb\\ncd\\\\e", u"a\r\nb\r\ncd\\e"},
      {u"\n\r", "\\n", u"\r\n"},
      {u"\r\r\n\n", "\\n\\n\\n", u"\r\n\r\n\r\n"},
      {u"\u00e9\U0001F600", "\xC3\xA9\xF0\x9F\x98\x80", u"\u00e9\U0001F600"},
      {u"", "", u""},
  };
  for (auto& c : cases) {
    TByteString encoded = EncodeIniValue(c.Text);
    EXPECT_EQ(encoded.View(), c.Encoded);
    EXPECT_EQ(DecodeIniValue(encoded), c.Decoded);
  }
  // Just \n and a doubled backslash are accepted. An unknown or cut-off escape empties the whole
  // value, so even the good "a" at the front is not returned.
  for (const char* bad : {"a\\tb", "trailing\\", "\\x"}) {
    EXPECT_EQ(DecodeIniValue(Bytes(bad)), u"") << bad;
    EXPECT_TRUE(DecodeIniValueBytes(Bytes(bad)).IsEmpty());
  }
  // Offset 2 and count 5 select the bytes \\n\n between the x and y padding. The doubled backslash
  // is consumed as a pair, which leaves the first n a plain letter; the last two bytes are a line
  // break.
  EXPECT_EQ(DecodeIniValueBytes(Bytes("xx\\\\n\\nyy"), 2, 5).View(), "\\n\r\n");
}

TEST(IniWrite, SaveToEscapedRoundTrips) {
  // Path ends in a real backslash followed by n. If backslashes were not doubled on saving, that
  // ending would come back as a line break.
  Ref<TIniFile> file = Parse(
      "; top comment\r\n\r\nPath=C:\\dir\\n\r\n[Main]\r\nA=1\r\n\r\nobject O:T\r\n  B=\\\\\r\n  ; inner\r\nend\r\n"
      "[]\r\nx=\xC3\xA9\r\n");
  TByteString escaped;
  ASSERT_TRUE(file->SaveToEscaped(escaped));
  EXPECT_EQ(std::string(escaped.View()).find('\r'), std::string::npos);
  EXPECT_EQ(std::string(escaped.View()).find('\n'), std::string::npos);
  // Thirteen characters of comment, two breaks of two characters each and "Pat" make the 20
  // compared here.
  EXPECT_EQ(escaped.View().substr(0, 20), "; top comment\\n\\nPat");
  Ref<TIniFile> back = MakeRef<TIniFile>();
  ASSERT_TRUE(back->LoadFromEscaped(escaped));
  EXPECT_EQ(Written(back.Get()), Written(file.Get()));
  EXPECT_EQ(back->ReadString(u"", u"Path", u""), u"C:\\dir\\n");

  // One subtree alone, as the audio description stores it.
  TByteString subtree;
  // A subtree is written as if it were the top: its header starts at column 0. The two backslashes
  // stored in B become four, followed by the \n that ends the line.
  file->FindSection(u"Main")->FindObject(u"O")->SaveToEscaped(subtree);
  EXPECT_EQ(subtree.View(), "object O:T\\n  B=\\\\\\\\\\n  ; inner\\nend\\n");

  // One bad escape fails the whole load. The tree ends up empty: neither the valid a=1 before the
  // error nor the contents loaded earlier remain.
  EXPECT_FALSE(back->LoadFromEscaped(Bytes("a=1\\nb\\q")));
  EXPECT_EQ(back->Count(), 0);
}

// ---- Saving to files

class IniSaveFile : public ::testing::Test {
 protected:
  // Runs before each test on a new fixture object, so a test may grow FFile with WriteString
  // without changing what the next one saves.
  void SetUp() override {
    FFile = Parse("[Main]\r\nDarkMode=1\r\nLanguage=English\r\n");
    FOld = "\xEF\xBB\xBF[Main]\r\nOld=previous contents that must survive a failed save\r\n";
  }
  // The folder holds the target only: no temporary file was left behind.
  void ExpectOnlyTarget(const TScratchDir& dir) { EXPECT_EQ(dir.List(), std::vector<std::string>{"settings.ini"}); }
  Ref<TIniFile> FFile;
  std::string FOld;
};

TEST_F(IniSaveFile, WritesTheMarkAndLeavesNoOldBytesBehind) {
  TScratchDir dir;
  // The old file is made over 5000 bytes longer than the new text; writing in place without
  // truncating would leave a tail of x behind.
  WriteBytes(dir.Sys("settings.ini"), FOld + std::string(5000, 'x'));
  chmod(dir.Sys("settings.ini").c_str(), 0600);
  ASSERT_TRUE(FFile->SaveToFile(dir.U("settings.ini")));
  EXPECT_EQ(ReadBytes(dir.Sys("settings.ini")), "\xEF\xBB\xBF[Main]\r\nDarkMode=1\r\nLanguage=English\r\n");
  struct stat st;
  ASSERT_EQ(stat(dir.Sys("settings.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the permissions of the replaced file stay
  // Has to run before new.ini is created below, because the helper accepts settings.ini as the
  // sole entry.
  ExpectOnlyTarget(dir);

  // A new file in a folder given with Windows separators.
  std::u16string windowsStyle = UTF8ToUnicode(dir.Path) + u"\\new.ini";
  // A backslash is an ordinary name character on Linux, so the save has to convert it for the file
  // to appear as new.ini inside the folder.
  ASSERT_TRUE(FFile->SaveToFile(windowsStyle));
  EXPECT_EQ(ReadBytes(dir.Sys("new.ini")).substr(0, 3), "\xEF\xBB\xBF");
}

TEST_F(IniSaveFile, ASymbolicLinkStaysALink) {
  TScratchDir dir;
  WriteBytes(dir.Sys("real.ini"), FOld);
  ASSERT_EQ(symlink(dir.Sys("real.ini").c_str(), dir.Sys("link.ini").c_str()), 0);
  // Renaming a finished file onto the link's own name would replace the link and leave real.ini
  // with its old contents; the save has to work on the link's target.
  ASSERT_TRUE(FFile->SaveToFile(dir.U("link.ini")));
  struct stat st;
  // lstat examines the link itself, where stat would follow it and report a regular file.
  ASSERT_EQ(lstat(dir.Sys("link.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // Skips the three bytes of the mark.
  EXPECT_EQ(ReadBytes(dir.Sys("real.ini")).substr(3, 6), "[Main]");
  EXPECT_NE(ReadBytes(dir.Sys("real.ini")), FOld);
}

// A settings name that is, or links to, a FIFO or a device is left as it is: the save
// fails and the tree keeps what it holds.
TEST_F(IniSaveFile, WhatIsNotARegularFileIsNeverReplaced) {
  TScratchDir dir;
  ASSERT_EQ(mkfifo(dir.Sys("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink(dir.Sys("fifo").c_str(), dir.Sys("to-fifo.ini").c_str()), 0);
  const bool device = mknod(dir.Sys("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;  // root only
  if (device) ASSERT_EQ(symlink(dir.Sys("null").c_str(), dir.Sys("to-device.ini").c_str()), 0);
  // Name is the path given to the save, Object the node it ends at, and Type the file type both
  // must still show afterwards.
  struct {
    const char* Name;
    const char* Object;
    mode_t Type;
  } cases[] = {{"fifo", "fifo", S_IFIFO},
               {"to-fifo.ini", "fifo", S_IFIFO},
               {"to-device.ini", "null", S_IFCHR},
               {"null", "null", S_IFCHR}};
  for (const auto& c : cases) {
    if (c.Type == S_IFCHR && !device) continue;
    SCOPED_TRACE(c.Name);
    // A blocking open of a FIFO for writing waits for a reader, and there is none here, so the
    // save must refuse by file type instead of trying to write.
    EXPECT_FALSE(FFile->SaveToFile(dir.U(c.Name)));
    struct stat st;
    ASSERT_EQ(stat(dir.Sys(c.Name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.Type);
    ASSERT_EQ(lstat(dir.Sys(c.Object).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.Type);
    EXPECT_EQ(FFile->ReadString(u"Main", u"Language", u""), u"English");
  }
  std::vector<std::string> left = dir.List();
  // The FIFO and its link make two entries; the device and its link, when they could be created,
  // make four.
  EXPECT_EQ(left.size(), device ? 4u : 2u) << "no pending file stays behind";
}

TEST_F(IniSaveFile, AReadOnlyFileIsNotWrittenOver) {
  TScratchDir dir;
  WriteBytes(dir.Sys("settings.ini"), FOld);
  chmod(dir.Sys("settings.ini").c_str(), 0444);
  // Renaming over a file needs write permission on the folder, not on the file, and root passes
  // permission checks anyway. The refusal therefore has to come from the save looking at the file
  // itself.
  EXPECT_FALSE(FFile->SaveToFile(dir.U("settings.ini")));
  EXPECT_EQ(ReadBytes(dir.Sys("settings.ini")), FOld);
  ExpectOnlyTarget(dir);
}

// Windows refuses to replace a file another process opened without sharing.
TEST_F(IniSaveFile, AFileHeldExclusivelyByAnotherProcessIsNotReplaced) {
  TScratchDir dir;
  WriteBytes(dir.Sys("settings.ini"), FOld);
  // This kind of lock is advisory on Linux: the kernel would still allow a write or a rename, so
  // the save itself must test for the lock.
  qvtest::TLockHolder holder(dir.Sys("settings.ini"), LOCK_EX);
  EXPECT_FALSE(FFile->SaveToFile(dir.U("settings.ini")));
  // Read straight after the save, before further file calls can change the last error.
  EXPECT_EQ(GetLastFileError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(ReadBytes(dir.Sys("settings.ini")), FOld);
  ExpectOnlyTarget(dir);
  // Once the holder is gone the same save succeeds, which ties the refusal to the lock.
  holder.Stop();
  EXPECT_TRUE(FFile->SaveToFile(dir.U("settings.ini")));
}

TEST_F(IniSaveFile, MissingFolderOrNoNameFails) {
  EXPECT_FALSE(FFile->SaveToFile(u"/nonexistent-folder-qv/settings.ini"));
  EXPECT_FALSE(FFile->SaveToFile(u""));
}

// Writes past limit bytes fail (EFBIG), as on a full disk, while the guard lives.
class TFileSizeLimit {
 public:
  // SIGXFSZ is ignored before the limit drops, since its default action would kill the process
  // instead of letting the write return EFBIG. The soft limit alone is lowered; the hard one is
  // kept so that the old value can be restored without privileges.
  explicit TFileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &FOld);
    FOldSignal = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = FOld;
    small.rlim_cur = limit;
    FSet = setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  // Restores in reverse order, so the signal is still ignored for as long as the low limit
  // applies.
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &FOld);
    signal(SIGXFSZ, FOldSignal);
  }
  bool Set() const { return FSet; }

 private:
  struct rlimit FOld;
  sighandler_t FOldSignal;
  bool FSet = false;
};

TEST_F(IniSaveFile, AWriteFailureAtAnyPointKeepsTheOldFile) {
  TScratchDir dir;
  WriteBytes(dir.Sys("settings.ini"), FOld);
  // Big enough for several buffer flushes.
  for (int i = 0; i < 5000; ++i) FFile->WriteString(u"Big", u"Key" + Latin1ToUnicode(std::to_string(i)), u"value");
  // The 5000 keys take about 74,000 bytes. The limits therefore stop the save at its first byte,
  // within its first few bytes and after more than half of the text.
  for (rlim_t failAfter : {0, 10, 40000}) {
    bool saved;
    {
      // The limit covers the whole process, so the guard's scope closes before the checks read
      // files or report anything.
      TFileSizeLimit limit(failAfter);
      ASSERT_TRUE(limit.Set());
      saved = FFile->SaveToFile(dir.U("settings.ini"));
    }
    EXPECT_FALSE(saved) << failAfter;
    EXPECT_EQ(ReadBytes(dir.Sys("settings.ini")), FOld) << failAfter;
    ExpectOnlyTarget(dir);
  }
  // With the limit lifted the same tree saves, so the failed attempts did not spoil it.
  EXPECT_TRUE(FFile->SaveToFile(dir.U("settings.ini")));
}

TEST_F(IniSaveFile, AFullDiskKeepsTheOldFile) {
  TScratchDir dir;
  WriteBytes(dir.Sys("settings.ini"), FOld);
  // These keys come to roughly 44,000 bytes, well past the 16384 allowed below.
  for (int i = 0; i < 3000; ++i) FFile->WriteString(u"Big", u"Key" + Latin1ToUnicode(std::to_string(i)), u"value");
  // A file-size limit makes writes past it fail as a full disk would (EFBIG).
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  sighandler_t oldSignal = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 16384;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool saved = FFile->SaveToFile(dir.U("settings.ini"));
  // Limit and signal are put back before the first check, so a failing one cannot leave them in
  // force for later tests.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldSignal);
  EXPECT_FALSE(saved);
  EXPECT_EQ(ReadBytes(dir.Sys("settings.ini")), FOld);
  ExpectOnlyTarget(dir);
}

// A small tmpfs: a real full disk, and a read-only folder even for root. The mount
// lives in a child process's own mount namespace, so it ends with the child whatever
// happens and is never seen by the rest of the system. Without the privileges for
// that the cases are skipped (the file-size limits above still run).
constexpr int kNoNamespace = 77;

// Runs body in a child with a private mount namespace; body's EXPECTs report there
// and the child's status tells the parent.
template <class Body>
void InPrivateMountNamespace(Body body) {
  // Output still buffered at the fork would be copied into the child and printed twice.
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A new namespace alone is not enough: mounts are often shared between namespaces, and the
    // tmpfs would show up outside. Marking everything below the root as private stops that.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      _exit(kNoNamespace);
    int code = body();
    // _exit flushes no stdio buffers, so the failure messages would be lost without this. It also
    // runs no destructors, which leaves the removal of the scratch folder to the parent.
    fflush(nullptr);
    // A nonzero code from body wins; otherwise any recorded failure becomes 1, because the parent
    // cannot see the child's gtest results.
    _exit(code != 0 ? code : ::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  // The skip returns from this helper alone, so the calling test carries on with the lines after
  // the call.
  if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no private mount namespace with a tmpfs here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the failures reported by the child above";
}

bool MountTmpfs(const std::string& path, const char* options) {
  return mount("tmpfs", path.c_str(), "tmpfs", 0, options) == 0;
}

TEST_F(IniSaveFile, ASmallTmpfsThatFillsUpKeepsTheOldFile) {
  TScratchDir dir;
  InPrivateMountNamespace([&] {
    if (!MountTmpfs(dir.Path, "size=64k")) return kNoNamespace;
    WriteBytes(dir.Sys("settings.ini"), FOld);
    // Of 65536 bytes the filler leaves at most 25536, while the tree built next needs about
    // 44,000, so the disk fills in the middle of the save.
    WriteBytes(dir.Sys("filler"), std::string(40000, 'f'));
    for (int i = 0; i < 3000; ++i) FFile->WriteString(u"Big", u"Key" + Latin1ToUnicode(std::to_string(i)), u"value");
    EXPECT_FALSE(FFile->SaveToFile(dir.U("settings.ini")));
    EXPECT_EQ(ReadBytes(dir.Sys("settings.ini")), FOld);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"filler", "settings.ini"}));
    return 0;
  });
  // The mount went with the child: the folder is the plain one again.
  EXPECT_TRUE(dir.List().empty());
}

TEST_F(IniSaveFile, AReadOnlyFolderKeepsTheOldFile) {
  TScratchDir dir;
  if (geteuid() != 0) {
    WriteBytes(dir.Sys("settings.ini"), FOld);
    // Without write permission on the folder no file can be created, renamed or removed in it,
    // although settings.ini itself stays writable.
    chmod(dir.Path.c_str(), 0555);
    EXPECT_FALSE(FFile->SaveToFile(dir.U("settings.ini")));
    EXPECT_EQ(ReadBytes(dir.Sys("settings.ini")), FOld);
    ExpectOnlyTarget(dir);
    return;
  }
  // Root ignores permission bits: use a read-only mount instead.
  InPrivateMountNamespace([&] {
    if (!MountTmpfs(dir.Path, "size=64k")) return kNoNamespace;
    WriteBytes(dir.Sys("settings.ini"), FOld);
    // Remounted after the old file is in place, since nothing can be written from here on. A
    // failed remount returns 2, which the parent reports as a failure and not as a skip.
    if (mount("tmpfs", dir.Path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) != 0) return 2;
    EXPECT_FALSE(FFile->SaveToFile(dir.U("settings.ini")));
    EXPECT_EQ(ReadBytes(dir.Sys("settings.ini")), FOld);
    ExpectOnlyTarget(dir);
    return 0;
  });
}

}  // namespace
}  // namespace qv
