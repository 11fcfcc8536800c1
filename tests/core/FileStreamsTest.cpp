/*
 * Exercises file and resource streams on real files: opening through the hooks, moving and
 * resizing, copying between streams, and failing opens. The hooks report failure as null, whereas
 * TFileStream::CreateAndOpen raises an exception. A forked child holds a file lock to show that an
 * open fails meanwhile, and a stream of unknown size drives the buffer choice in CopyFrom.
 */
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "FileTestDir.h"
#include "core/FileStreams.h"

namespace qv {
void RegisterTestResources();
}

using namespace qv;
using qvtest::TTestDir;

namespace {

// A stream of unknown size delivering count bytes.
class TUnsized : public TStream {
  QV_CLASS(TUnsized, TStream)
 public:
  explicit TUnsized(int64_t count) : FLeft(count) {}
  int64_t GetPosition() override { return 0; }
  void SetPosition(int64_t) override {}
  // -1 stands for an unknown size, so CopyFrom can't size its buffer by the source and has to find
  // the end by reading.
  int64_t GetSize() override { return -1; }
  void SetSize(int64_t) override {}
  int32_t Read(void* buffer, int32_t, int32_t offset, int32_t count) override {
    // The minimum is taken in 64 bits, so a large FLeft isn't cut; the result is at most count and
    // fits 32 bits. Once FLeft reaches 0, reads return 0.
    int32_t n = static_cast<int32_t>(std::min<int64_t>(count, FLeft));
    std::memset(static_cast<char*>(buffer) + offset, 'u', static_cast<size_t>(n));
    FLeft -= n;
    return n;
  }
  int32_t Write(const void*, int32_t, int32_t, int32_t) override { return 0; }

 private:
  int64_t FLeft;
};

}  // namespace

TEST(FileStreams, ResourcesReadBackThroughRES) {
  RegisterTestResources();
  const std::string expected = "Quorvane test blob\nsecond line\n";
  // Prefix and name ignore case, and the name ends at its first dot: TESTBLOB.whatever.bin still
  // finds TestBlob. With nothing before the dot, as in RES:.png, there is no stream.
  for (const char16_t* name : {u"RES:TestBlob", u"res:testblob.png", u"Res:TESTBLOB.whatever.bin"}) {
    Ref<TStream> s = Ref<TStream>::Adopt(OpenReadStreamHook(name));
    ASSERT_TRUE(s) << UnicodeToUTF8(name);
    EXPECT_STREQ(s->ClassName(), "TResourceStream");
    EXPECT_EQ(s->GetPosition(), 0);
    std::string text(static_cast<size_t>(s->GetSize()), '\0');
    EXPECT_EQ(s->ReadAnsiChars(text, 1, Length(UTF8ToUnicode(expected))), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(text, expected);
  }
  EXPECT_EQ(OpenReadStreamHook(u"RES:.png"), nullptr);
  EXPECT_EQ(OpenReadStreamHook(u"RES:NoSuchBlob"), nullptr);
  EXPECT_EQ(LoadResourceStream(u"TestBlob", 3), nullptr);  // only RT_RCDATA exists
}

TEST(FileStreams, HooksOpenFiles) {
  TTestDir dir;
  EXPECT_EQ(OpenReadStreamHook(dir.U("missing.ini")), nullptr);
  dir.Write("hundred.bin", std::string(100, 'h'));
  {
    // False opens the existing file with its 100 bytes, positioned at the start; true, below,
    // empties it.
    Ref<TStream> s = Ref<TStream>::Adopt(CreateWriteStreamHook(dir.U("hundred.bin"), false));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->GetSize(), 100);
    EXPECT_EQ(s->GetPosition(), 0);
  }
  {
    Ref<TStream> s = Ref<TStream>::Adopt(CreateWriteStreamHook(dir.U("hundred.bin"), true));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->GetSize(), 0);
    s->WriteAnsiString("abc");
  }
  Ref<TStream> r = Ref<TStream>::Adopt(OpenReadStreamHook(dir.U("hundred.bin")));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetSize(), 3);
  EXPECT_EQ(CreateWriteStreamHook(dir.U("no/such/folder/x"), true), nullptr);
}

TEST(FileStreams, PositionsSizesAndClear) {
  TTestDir dir;
  Ref<TFileStream> s = Ref<TFileStream>::Adopt(TFileStream::CreateReadWrite(dir.U("f")));
  EXPECT_EQ(s->FileName(), dir.U("f"));
  EXPECT_EQ(s->ShareMode(), FILE_SHARE_READ);
  s->WriteAnsiString(std::string(60, 'x'));
  s->SetPosition(50);
  // Shrinking to 10 leaves the position at 50, beyond the new end.
  s->SetSize(10);
  EXPECT_EQ(s->GetPosition(), 50);
  EXPECT_EQ(s->GetSize(), 10);
  s->SetPosition(200);  // past the end is allowed
  EXPECT_EQ(s->GetPosition(), 200);
  EXPECT_THROW(s->ReadByte(), EStreamReadError);
  s->Clear();
  EXPECT_EQ(s->GetSize(), 0);
  EXPECT_EQ(s->GetPosition(), 0);
  s->Close();
  EXPECT_EQ(s->Handle(), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(s->FileName().empty());

  // Without a file Clear does nothing and CopyFrom copies 0 bytes, but size, seek and write raise
  // errors.
  auto closed = MakeRef<TFileStream>();
  closed->Clear();  // nothing to do without a file
  auto src = MakeRef<TMemoryStream>();
  src->WriteAnsiString("abc");
  src->SetPosition(0);
  EXPECT_EQ(closed->CopyFrom(src.Get(), 3), 0);
  // Without a file the operations raise stream errors carrying the system's text.
  try {
    closed->GetSize();
    FAIL();
  } catch (const EStreamError& e) {
    EXPECT_STREQ(e.ClassName(), "EStreamError");
    EXPECT_STREQ(e.what(), "The handle is invalid.");
  }
  EXPECT_THROW(closed->SetPosition(3), EStreamSeekError);
  EXPECT_THROW(closed->WriteByte(1), EStreamWriteError);
}

TEST(FileStreams, OpenErrorsCarryTheFileName) {
  TTestDir dir;
  try {
    TFileStream::CreateAndOpen(dir.U("nope.txt"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    FAIL();
  } catch (const EFileOpenError& e) {
    EXPECT_EQ(e.Message(), dir.Sys("nope.txt"));
    EXPECT_EQ(e.ErrorCode(), static_cast<int32_t>(ERROR_FILE_NOT_FOUND));
  }
}

TEST(FileStreams, OpeningAFileHeldExclusivelyByAnotherProcessFails) {
  TTestDir dir;
  dir.Write("held.ini", "[x]");
  // ready tells the parent that the child has tried its lock; release keeps the child alive, and
  // so the lock held, until the checks are done.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(dir.Sys("held.ini").c_str(), O_RDWR);
    char c = (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) ? 1 : 0;
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run and print twice.
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 1);
  EXPECT_THROW(TFileStream::CreateAndOpen(dir.U("held.ini"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING),
               EFileOpenError);
  EXPECT_EQ(OpenReadStreamHook(dir.U("held.ini")), nullptr);
  (void)!write(release[1], &c, 1);
  int status;
  // The lock goes away when the child ends, so the parent has to wait for that before the open
  // that must succeed.
  waitpid(pid, &status, 0);
  Ref<TStream> s = Ref<TStream>::Adopt(OpenReadStreamHook(dir.U("held.ini")));
  EXPECT_TRUE(s);
}

TEST(FileStreams, CopyFromBufferSizes) {
  TTestDir dir;
  Ref<TFileStream> f = Ref<TFileStream>::Adopt(TFileStream::CreateReadWrite(dir.U("big")));
  auto mem = MakeRef<TMemoryStream>();
  mem->SetSize(5 * 1024 * 1024);
  mem->Memory()[5 * 1024 * 1024 - 1] = 'E';
  EXPECT_EQ(f->CopyFrom(mem.Get(), mem->GetSize()), 5 * 1024 * 1024);
  EXPECT_EQ(f->LastCopyBufferSize(), 5 * 1024 * 1024);
  EXPECT_EQ(f->GetSize(), 5 * 1024 * 1024);

  auto unsized = MakeRef<TUnsized>(3000000);
  f->SetPosition(0);
  // With INT64_MAX as count the copy runs until the source ends. Its size being unknown, the
  // buffer is 1048577 bytes, 1024 * 1024 + 1; the sized copy above used one of the full 5 MB.
  EXPECT_EQ(f->CopyFrom(unsized.Get(), INT64_MAX), 3000000);
  EXPECT_EQ(f->LastCopyBufferSize(), 1048577);

  mem->SetSize(1000);
  mem->SetPosition(0);
  f->CopyFrom(mem.Get(), 1000);
  EXPECT_EQ(f->LastCopyBufferSize(), 0);  // the fixed 32768-byte buffer
  f->Close();
  // The later copies overwrote just the first 3001000 bytes, so the length and the 'E' at the end
  // remain from the first copy.
  EXPECT_EQ(dir.Read("big").size(), 5u * 1024 * 1024);
  EXPECT_EQ(dir.Read("big")[5 * 1024 * 1024 - 1], 'E');
}
