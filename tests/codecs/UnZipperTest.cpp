// Archives are made at test time by Info-ZIP zip and, for entries zip will not
// write (hostile names, links, stored entries with zero local sizes, method 12),
// by Python's zipfile; damaged ones are patched byte by byte here.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/UnZipper.h"
#include "core/FileTestDir.h"
#include "core/FileAPI.h"
#include "core/Streams.h"
#include "core/UString.h"

using namespace qv;
using qvtest::TTestDir;
namespace fs = std::filesystem;

namespace {

// Returns the status from std::system, 0 on success. The command's output is discarded, so a
// failing test shows only the status.
int Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// Runs the code inside the test folder, so archives named without a path land there. It returns
// void because ASSERT_EQ needs that; a failed assertion leaves this helper but not the test that
// called it.
void Python(const TTestDir& dir, const std::string& code) {
  dir.Write("make.py", "import zipfile, io, sys, os\n" + code);
  ASSERT_EQ(Sh("cd '" + dir.Path + "' && python3 make.py"), 0) << code;
}

// Extracts with the file unzipper; the error text, or "" on success.
std::string Extract(const std::string& archive, const std::string& folder) {
  // Library errors come back as their bare text, which tests compare exactly. The prefix below
  // keeps a standard exception from passing as one of them.
  try {
    Ref<TFileUnzipper> u = MakeRef<TFileUnzipper>();
    u->Extract(UTF8ToUnicode(archive), UTF8ToUnicode(folder));
    return std::string();
  } catch (const TCommonException& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
}

// Lists paths relative to the folder, links marked with @. Links are not descended into, and a
// missing folder gives an empty list because the error code overload does not throw.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto& e : fs::recursive_directory_iterator(folder, ec))
    names.push_back(fs::relative(e.path(), folder).string() + (e.is_symlink() ? "@" : ""));
  // Directory iteration has no fixed order, and the expected lists are written sorted.
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the bytes are on disk before the
// next command reads them.
void WriteAll(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Offsets of every occurrence of a 4-byte signature.
std::vector<size_t> FindSig(const std::string& data, uint32_t sig) {
  // ZIP stores numbers with the low byte first, so 0x04034B50 is looked for as 50 4B 03 04. Bytes
  // are cast to unsigned because char may be signed and would not compare equal above 0x7F.
  std::vector<size_t> hits;
  for (size_t i = 0; i + 4 <= data.size(); ++i)
    if (static_cast<uint8_t>(data[i]) == (sig & 0xFF) && static_cast<uint8_t>(data[i + 1]) == ((sig >> 8) & 0xFF) &&
        static_cast<uint8_t>(data[i + 2]) == ((sig >> 16) & 0xFF) && static_cast<uint8_t>(data[i + 3]) == (sig >> 24))
      hits.push_back(i);
  return hits;
}

// Overwrites four bytes in place, low byte first: 100 becomes 64 00 00 00. The caller must make
// sure that at + 4 lies within the data, since the index is not checked.
void Put32(std::string& data, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) data[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Put16(std::string& data, size_t at, uint16_t v) {
  data[at] = static_cast<char>(v & 0xFF);
  data[at + 1] = static_cast<char>(v >> 8);
}

// Gives each test its own folder with a source tree covering the cases that matter to an unpacker:
// compressible text, noise that hardly shrinks, a nested file and an empty one. Archives go beside
// src, and extraction goes to out, which does not exist at the start.
class UnZipperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixed seed makes the noise, and so the archives' contents, the same on each run.
    std::mt19937 rng(7);
    std::string noise(70000, '\0');
    for (auto& c : noise) c = static_cast<char>(rng());
    std::string text;
    // Each line is 29 characters plus the digits of its number, 97890 bytes in all. The
    // damaged-size cases rely on this lying between 100 and 200000.
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + " of a compressible text\n";
    Dir.Write("src/a.txt", text);
    Dir.Write("src/noise.bin", noise);
    Dir.Write("src/sub/dir/file.txt", "deep\n");
    Dir.Write("src/empty.txt", "");
  }
  std::string Arc(const std::string& name) const { return Dir.Sys(name); }
  std::string Out() const { return Dir.Sys("out"); }
  void ExpectSameTree() const {
    for (const char* f : {"a.txt", "noise.bin", "sub/dir/file.txt", "empty.txt"})
      EXPECT_EQ(ReadAll(Dir.Sys("out/") + f), ReadAll(Dir.Sys("src/") + f)) << f;
  }
  TTestDir Dir;
};

// Each Info-ZIP form extracts to the same bytes, and unzip agrees the archive is sound.
TEST_F(UnZipperTest, InfoZipFormsExtractLikeTheOriginals) {
  // Covers stored and deflated data, forced ZIP64 fields, forced data descriptors, and an archive
  // without folder entries.
  const char* forms[] = {"", "-0", "-fz", "-fd", "-0 -fd", "-fz -0", "-9 -D"};
  for (const char* opts : forms) {
    SCOPED_TRACE(opts);
    // Both leftovers must go: zip would update an existing archive instead of making a new one,
    // and old output could hide a file that was not extracted.
    fs::remove_all(Out());
    fs::remove(Arc("t.zip"));
    ASSERT_EQ(Sh("cd '" + Dir.Sys("src") + "' && zip -q -r " + opts + " ../t.zip a.txt noise.bin sub empty.txt"), 0);
    // Checked with unzip first, so that a failure below points at our extraction and not at the
    // archive.
    ASSERT_EQ(Sh("unzip -tq '" + Arc("t.zip") + "'"), 0);
    EXPECT_EQ(Extract(Arc("t.zip"), Out()), "");
    ExpectSameTree();
  }
  // Streamed from standard input into a pipe: the local header's sizes are zeros in
  // ZIP64 fields, the real ones follow the data in a descriptor.
  fs::remove_all(Out());
  // Piping through cat keeps zip from seeking back to fill in the header. Input from a pipe has no
  // file name, so the entry is called "-".
  ASSERT_EQ(Sh("(cd '" + Dir.Sys("src") + "' && cat noise.bin a.txt | zip -q - - | cat > ../st.zip)"), 0);
  ASSERT_EQ(Sh("unzip -tq '" + Arc("st.zip") + "'"), 0);
  EXPECT_EQ(Extract(Arc("st.zip"), Out()), "");
  EXPECT_EQ(ReadAll(Dir.Sys("out/-")), ReadAll(Dir.Sys("src/noise.bin")) + ReadAll(Dir.Sys("src/a.txt")));
}

TEST_F(UnZipperTest, CommentFoundByBackwardScan) {
  std::string comment(100, 'c');
  comment[0] = 'Q';
  Dir.Write("comment.txt", comment);
  // The 100-byte comment follows the 22-byte end record, so that record starts 122 bytes before
  // the end of the file and is not found at the last 22 bytes.
  ASSERT_EQ(Sh("cd '" + Dir.Sys("src") + "' && zip -q ../c.zip a.txt && zip -q -z ../c.zip < ../comment.txt"), 0);
  TUnZipper z;
  z.SetArchiveName(Arc("c.zip"));
  z.Examine();
  EXPECT_EQ(z.ArchiveComment(), comment);
  ASSERT_EQ(z.EntryList().size(), 1u);
  EXPECT_EQ(z.EntryList()[0]->ArchiveFileName(), "a.txt");
  EXPECT_EQ(Extract(Arc("c.zip"), Out()), "");
  EXPECT_EQ(ReadAll(Dir.Sys("out/a.txt")), ReadAll(Dir.Sys("src/a.txt")));
}

TEST_F(UnZipperTest, TooShortArchivesAreCorrupt) {
  // The end record alone takes 22 bytes, so 21 is the longest length that cannot hold an archive.
  for (size_t len : {0, 10, 21}) {
    WriteAll(Arc("short.zip"), std::string(len, 'P'));
    EXPECT_EQ(Extract(Arc("short.zip"), Out()), "Corrupt ZIP file " + Arc("short.zip") + ".");
  }
  EXPECT_NE(Extract(Arc("missing.zip"), Out()), "");
  EXPECT_FALSE(Dir.Exists("out/a.txt"));
}

// An encrypted entry stops the extraction before anything of it is written;
// the entries before it stay.
TEST_F(UnZipperTest, EncryptedEntryRefused) {
  // Two zip runs put the plain entry first and the encrypted one second, which lets the test see
  // that earlier work is kept.
  ASSERT_EQ(Sh("cd '" + Dir.Sys("src") + "' && zip -q ../e.zip empty.txt && zip -q -e -P secret ../e.zip a.txt"), 0);
  EXPECT_EQ(Extract(Arc("e.zip"), Out()), "Cannot unzip item \"a.txt\" : encryption is not supported.");
  EXPECT_TRUE(Dir.Exists("out/empty.txt"));
  EXPECT_EQ(Listing(Out()), std::vector<std::string>{"empty.txt"});
}

TEST_F(UnZipperTest, UnsupportedMethodRefusedBeforeWriting) {
  Python(Dir, "z = zipfile.ZipFile('b.zip', 'w', compression=zipfile.ZIP_BZIP2)\n"
              "z.writestr('x.txt', 'bzip2 data' * 50)\nz.close()\n");
  EXPECT_EQ(Extract(Arc("b.zip"), Out()), "Unsupported compression format 12");
  // Listing is also empty when the folder was never made, so either outcome is accepted.
  EXPECT_EQ(Listing(Out()), std::vector<std::string>{});
}

// Damaged entries: each raises its error, leaves no partial or temporary file, and
// keeps a file of the same name that was there before.
TEST_F(UnZipperTest, DamagedEntriesNeverReplaceAFile) {
  // Patch is a plain function pointer, so the lambdas below must not capture anything.
  struct TCase {
    const char* Name;
    const char* ZipOptions;
    void (*Patch)(std::string&);
    const char* Error;
  };
  // The CRC sits at offset 14 of a local header and 16 of a directory entry. Both get the same
  // wrong value, so the two headers still agree and only the check against the data can fail.
  auto crc = [](std::string& d) {
    for (size_t at : FindSig(d, 0x04034B50)) Put32(d, at + 14, 0x12345678);
    for (size_t at : FindSig(d, 0x02014B50)) Put32(d, at + 16, 0x12345678);
  };
  // The uncompressed size is at offset 22 locally and 24 in the directory. Declaring 100 for 97890
  // bytes makes the output run past its limit.
  auto smaller = [](std::string& d) {
    for (size_t at : FindSig(d, 0x04034B50)) Put32(d, at + 22, 100);
    for (size_t at : FindSig(d, 0x02014B50)) Put32(d, at + 24, 100);
  };
  // Same fields as above, now 200000, so the data ends well before the declared size is reached.
  auto larger = [](std::string& d) {
    for (size_t at : FindSig(d, 0x04034B50)) Put32(d, at + 22, 200000);
    for (size_t at : FindSig(d, 0x02014B50)) Put32(d, at + 24, 200000);
  };
  // Writes 5 as the compressed size, at offset 18 of the local header only. Five bytes are too few
  // for the deflated text, so the decompressor runs out of input.
  auto cutData = [](std::string& d) {
    // Compressed size claims more than the archive holds for this entry.
    for (size_t at : FindSig(d, 0x04034B50)) Put32(d, at + 18, 5);
  };
  const TCase cases[] = {
      {"deflated, wrong CRC", "", crc, "Invalid CRC checksum while unzipping a.txt."},
      {"stored, wrong CRC", "-0", crc, "Invalid CRC checksum while unzipping a.txt."},
      {"deflated, declared smaller", "", smaller,
       "Cannot unzip item \"a.txt\" : its data is larger than its declared size."},
      {"stored, declared smaller", "-0", smaller,
       "Cannot unzip item \"a.txt\" : its data is larger than its declared size."},
      {"deflated, declared larger", "", larger,
       "Cannot unzip item \"a.txt\" : its data does not match its declared size."},
      {"deflated, data cut short", "", cutData, "Cannot unzip item \"a.txt\" : its compressed data ends early."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Out());
    fs::remove(Arc("d.zip"));
    ASSERT_EQ(Sh("cd '" + Dir.Sys("src") + "' && zip -q " + c.ZipOptions + " ../d.zip a.txt"), 0);
    std::string data = ReadAll(Arc("d.zip"));
    c.Patch(data);
    WriteAll(Arc("d.zip"), data);
    // Puts a file in the way, to show that a failed entry does not replace or truncate it.
    Dir.Write("out/a.txt", "the file that was there");
    EXPECT_EQ(Extract(Arc("d.zip"), Out()), c.Error);
    EXPECT_EQ(ReadAll(Dir.Sys("out/a.txt")), "the file that was there");
    // A single name in the list also shows that no temporary file was left behind.
    EXPECT_EQ(Listing(Out()), std::vector<std::string>{"a.txt"});
  }
}

TEST_F(UnZipperTest, ExtractingOverALongerFileLeavesExactlyTheEntry) {
  ASSERT_EQ(Sh("cd '" + Dir.Sys("src") + "' && zip -q ../s.zip sub/dir/file.txt"), 0);
  // The entry is 5 bytes long; writing over the old file without cutting it would leave 4995 x
  // characters after it.
  Dir.Write("out/sub/dir/file.txt", std::string(5000, 'x'));
  EXPECT_EQ(Extract(Arc("s.zip"), Out()), "");
  EXPECT_EQ(ReadAll(Dir.Sys("out/sub/dir/file.txt")), "deep\n");
}

// A stored entry whose local header gives zero sizes (a data descriptor follows)
// is read with the directory's sizes and checked, never written empty.
TEST_F(UnZipperTest, StoredEntryWithDataDescriptor) {
  // The writer refuses to seek, so zipfile cannot return to the local header and puts the sizes
  // after the data instead.
  Python(Dir,
         "class W(io.RawIOBase):\n"
         "  def __init__(s): s.b = bytearray()\n"
         "  def writable(s): return True\n"
         "  def write(s, d): s.b += d; return len(d)\n"
         "  def seekable(s): return False\n"
         "  def seek(s, *a): raise OSError\n"
         "w = W()\n"
         "z = zipfile.ZipFile(w, 'w', compression=zipfile.ZIP_STORED)\n"
         "with z.open('s.txt', 'w') as f: f.write(b'stored data here')\n"
         "with z.open('d.txt', 'w') as f: f.write(b'more data')\n"
         "z.close()\n"
         "open('sd.zip', 'wb').write(w.b)\n");
  std::string data = ReadAll(Arc("sd.zip"));
  // Byte 6 is the low byte of the first local header's flags, where bit 3, value 8, announces a
  // descriptor. Without it the test would not cover the intended form.
  ASSERT_EQ(data[6] & 8, 8);  // the descriptor flag is set
  EXPECT_EQ(Extract(Arc("sd.zip"), Out()), "");
  EXPECT_EQ(ReadAll(Dir.Sys("out/s.txt")), "stored data here");
  EXPECT_EQ(ReadAll(Dir.Sys("out/d.txt")), "more data");
}

// Hostile names write nothing outside the target folder (checked on disk): the
// entry is refused before anything of it is written.
TEST_F(UnZipperTest, NamesLeadingOutsideAreRefused) {
  // Covers parent steps, absolute paths, drive letters and backslashes, including names that first
  // enter a folder and then climb out of it.
  const std::vector<std::string> names = {"../x", "../../x", "/abs",        "C:\\x",
                                          "C:x",  "..\\x",  "sub/../../x", "a\\..\\..\\x"};
  std::string list;
  for (const std::string& n : names) list += n + "\n";
  // Passing the names through a file spares them a round of Python escaping, which would change
  // the backslashes.
  Dir.Write("names.txt", list);
  // Each name gets its own archive, h0.zip onwards, with a harmless entry before it. Finding
  // ok.txt afterwards shows that extraction had begun and stopped at the bad name.
  Python(Dir, "for i, n in enumerate(open('names.txt').read().splitlines()):\n"
              "  z = zipfile.ZipFile('h%d.zip' % i, 'w')\n  z.writestr('ok.txt', 'fine')\n"
              "  z.writestr(zipfile.ZipInfo(n), 'evil')\n  z.close()\n");
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    fs::remove_all(Dir.Sys("box"));
    // The target sits one level down, so a file written beside it by ../x would appear in the
    // listing of box.
    fs::create_directories(Dir.Sys("box/target"));
    std::string err = Extract(Arc("h" + std::to_string(i) + ".zip"), Dir.Sys("box/target"));
    EXPECT_NE(err.find("its name leads outside the target folder"), std::string::npos) << err;
    EXPECT_EQ(Listing(Dir.Sys("box")), (std::vector<std::string>{"target", "target/ok.txt"}));
    EXPECT_FALSE(fs::exists("/abs"));
  }
}

TEST_F(UnZipperTest, BackslashNamesStayInside) {
  // The four backslashes shrink to two in the Python source and to one in the entry name,
  // win\dir\f.txt. The unzipper has to treat that one as a folder separator.
  Python(Dir, "z = zipfile.ZipFile('w.zip', 'w')\nz.writestr('win\\\\dir\\\\f.txt', 'w')\nz.close()\n");
  EXPECT_EQ(Extract(Arc("w.zip"), Out()), "");
  EXPECT_EQ(ReadAll(Dir.Sys("out/win/dir/f.txt")), "w");
}

TEST_F(UnZipperTest, NulInNameRefused) {
  Python(Dir, "z = zipfile.ZipFile('n.zip', 'w')\nz.writestr('okXdir/../../x', 'nul')\nz.close()\n");
  std::string data = ReadAll(Arc("n.zip"));
  // The NUL is patched in afterwards because zipfile cuts a name at a NUL. X is the third
  // character of the marker, hence at + 2, and the loop reaches the name in both the local header
  // and the directory.
  for (size_t at = data.find("okXdir"); at != std::string::npos; at = data.find("okXdir", at + 1)) data[at + 2] = '\0';
  WriteAll(Arc("n.zip"), data);
  fs::create_directories(Dir.Sys("box/target"));
  std::string err = Extract(Arc("n.zip"), Dir.Sys("box/target"));
  EXPECT_NE(err.find("its name leads outside the target folder"), std::string::npos) << err;
  EXPECT_EQ(Listing(Dir.Sys("box")), std::vector<std::string>{"target"});
}

// Link entries are never made; a later entry through the link's name lands in a
// real folder inside the target. A link already on disk is never followed.
TEST_F(UnZipperTest, SymbolicLinksNeverLeadOutside) {
  fs::create_directories(Dir.Sys("box/target"));
  fs::create_directories(Dir.Sys("box/outside"));
  // Mode 0o120777 marks a symbolic link, and the high 16 bits of the external attributes hold it
  // for entries made on Unix, which is system 3.
  Python(Dir, "z = zipfile.ZipFile('l.zip', 'w')\n"
              "i = zipfile.ZipInfo('link')\ni.create_system = 3\ni.external_attr = 0o120777 << 16\n"
              "z.writestr(i, '../outside')\n"
              "z.writestr('link/evil.txt', 'evil')\nz.close()\n");
  EXPECT_EQ(Extract(Arc("l.zip"), Dir.Sys("box/target")), "");
  // A link would be listed as target/link@; the plain name shows that a real folder was made.
  EXPECT_EQ(Listing(Dir.Sys("box")),
            (std::vector<std::string>{"outside", "target", "target/link", "target/link/evil.txt"}));

  fs::remove_all(Dir.Sys("box/target"));
  fs::create_directories(Dir.Sys("box/target"));
  // The link's text is resolved from target, so it leads to box/outside, where nothing may arrive.
  fs::create_directory_symlink("../outside", Dir.Sys("box/target/link"));
  Python(Dir, "z = zipfile.ZipFile('l2.zip', 'w')\nz.writestr('link/evil.txt', 'evil')\nz.close()\n");
  std::string err = Extract(Arc("l2.zip"), Dir.Sys("box/target"));
  EXPECT_NE(err.find("its name leads outside the target folder"), std::string::npos) << err;
  EXPECT_EQ(Listing(Dir.Sys("box/outside")), std::vector<std::string>{});
}

TEST_F(UnZipperTest, EntryCountBeyondTheDirectoryIsCorrupt) {
  ASSERT_EQ(Sh("cd '" + Dir.Sys("src") + "' && zip -q ../c.zip empty.txt"), 0);
  std::string data = ReadAll(Arc("c.zip"));
  // The last match is taken because the end record closes the archive.
  size_t end = FindSig(data, 0x06054B50).back();
  // Offset 8 counts the entries on this disk and offset 10 those in total. Both claim 60000 while
  // the directory holds one, so reading must stop at the directory's end.
  Put16(data, end + 8, 60000);
  Put16(data, end + 10, 60000);
  WriteAll(Arc("c.zip"), data);
  EXPECT_EQ(Extract(Arc("c.zip"), Out()), "Corrupt ZIP file " + Arc("c.zip") + ".");
  // Now the counts differ, 60000 here against 2 in total, which is reported as a split archive
  // before the entries are read.
  Put16(data, end + 10, 2);
  WriteAll(Arc("c.zip"), data);
  EXPECT_EQ(Extract(Arc("c.zip"), Out()), "A central directory split over multiple disks is unsupported.");
}

// With the item-stream event entries go into the owner's streams, none to disk.
TEST_F(UnZipperTest, ItemStreamsReceiveTheData) {
  ASSERT_EQ(Sh("cd '" + Dir.Sys("src") + "' && zip -q -r ../i.zip a.txt sub"), 0);
  struct TSink {
    std::map<std::string, std::string> Got;
    // The handler owns the streams: Open allocates one for each entry and Done deletes it after
    // taking the text. The cast in Done relies on Open returning nothing but stringbufs.
    std::streambuf* Open(TUnZipper*, TFullZipFileEntry*) { return new std::stringbuf; }
    void Done(TUnZipper*, std::streambuf* s, TFullZipFileEntry* e) {
      Got[e->ArchiveFileName()] = static_cast<std::stringbuf*>(s)->str();
      delete s;
    }
  } sink;
  TUnZipper z;
  z.SetArchiveName(Arc("i.zip"));
  z.SetTargetFolder(Out());
  z.OnItemStream = TUnZipper::TItemStreamEvent::Bind<&TSink::Open>(&sink);
  z.OnItemStreamDone = TUnZipper::TItemStreamDoneEvent::Bind<&TSink::Done>(&sink);
  // The recursive zip also stores entries for sub and sub/dir. The filter lets just these two
  // names through, so exactly two streams are expected.
  z.NameFilter = {"a.txt", "sub/dir/file.txt"};
  z.ExtractAll();
  EXPECT_EQ(sink.Got.size(), 2u);
  EXPECT_EQ(sink.Got["a.txt"], ReadAll(Dir.Sys("src/a.txt")));
  EXPECT_EQ(sink.Got["sub/dir/file.txt"], "deep\n");
  EXPECT_FALSE(fs::exists(Out()));
  EXPECT_FALSE(z.Busy());
}

TEST_F(UnZipperTest, GivenStreamTimesAndReadOnlyMode) {
  // The time has an even second because the DOS time format counts in steps of two, and an odd one
  // could come back changed.
  ASSERT_EQ(Sh("cd '" + Dir.Sys("src") + "' && chmod 444 empty.txt && touch -d '2021-03-04 05:06:08' a.txt && "
               "zip -q ../g.zip a.txt empty.txt"),
            0);
  std::string data = ReadAll(Arc("g.zip"));
  Ref<TMemoryStream> mem = MakeRef<TMemoryStream>();
  mem->WriteBuf(data.data(), static_cast<int32_t>(data.size()));
  Ref<TFileUnzipper> u = MakeRef<TFileUnzipper>();
  // The archive is read from this stream, so the name passed to Extract need not exist on disk.
  u->SetGivenArchive(mem.Get());
  u->Extract(u"not-a-file.zip", UTF8ToUnicode(Out()));
  EXPECT_EQ(ReadAll(Dir.Sys("out/a.txt")), ReadAll(Dir.Sys("src/a.txt")));
  struct stat st;
  ASSERT_EQ(stat(Dir.Sys("out/a.txt").c_str(), &st), 0);
  struct tm local;
  // DOS times carry no zone, and touch was given local time too, so the comparison is made in
  // local time.
  localtime_r(&st.st_mtime, &local);
  EXPECT_EQ(local.tm_year + 1900, 2021);
  EXPECT_EQ(local.tm_hour, 5);
  EXPECT_EQ(local.tm_sec, 8);
  EXPECT_EQ(FileAPI->GetFileAttributes(UTF8ToUnicode(Dir.Sys("out/empty.txt"))) & FILE_ATTRIBUTE_READONLY, 1u);
}

TEST(ZipHelpers, UnixModesAndDosDates) {
  struct TCase {
    const char* Name;
    uint32_t Mode;
    uint32_t Attributes;
  };
  // The expected values add up attribute bits: 32 archive, 1 read-only, 2 hidden, 4 system, 16
  // folder and 1024 link. The name "." starts with a dot yet is not hidden, and a mode without
  // type bits, such as 0644, counts as a regular file.
  const TCase cases[] = {
      {"f", 0100644, 32},        {".hidden", 0100644, 32 | 2}, {".", 0040755, 32 | 16},
      {"ro", 0100444, 32 | 1},   {"l", 0120777, 32 | 1024},    {"fifo", 0010644, 32 | 4},
      {"sock", 0140755, 32 | 4}, {"perm", 0644, 32},           {"dev", 0060600, 32 | 4},
  };
  for (const TCase& c : cases) EXPECT_EQ(UnixModeToFileAttributes(c.Name, c.Mode), c.Attributes) << c.Name;

  // The date packs years since 1980, month and day; the time packs hour, minute and half seconds.
  // So 41 gives 2021, and the final 4 gives second 8.
  TSystemTime t = ZipDosDateTime((41 << 9) | (3 << 5) | 4, (5 << 11) | (6 << 5) | 4);
  EXPECT_EQ(t.Year, 2021);
  EXPECT_EQ(t.Month, 3);
  EXPECT_EQ(t.Day, 4);
  EXPECT_EQ(t.Hour, 5);
  EXPECT_EQ(t.Minute, 6);
  EXPECT_EQ(t.Second, 8);
  // Zero is not a valid month or day, so both are raised to 1.
  t = ZipDosDateTime(0, 0);
  EXPECT_EQ(t.Month, 1);
  EXPECT_EQ(t.Day, 1);

  TZipFileEntry e;
  // Disk names use backslashes. Until an archive name is set, ArchiveFileName answers with the
  // disk name; once set, it is kept with forward slashes.
  e.SetDiskFileName("a/b\\c");
  EXPECT_EQ(e.DiskFileName(), "a\\b\\c");
  EXPECT_EQ(e.ArchiveFileName(), "a\\b\\c");
  e.SetArchiveFileName("x\\y");
  EXPECT_EQ(e.ArchiveFileName(), "x/y");
}

TEST(ZipHelpers, ChangingNamesWhileBusyRaises) {
  struct TProbe {
    std::string Error;
    // Called from inside ExtractAll, when the unzipper is already busy. The error is caught here,
    // so that it can be told apart from the one that ends ExtractAll.
    std::streambuf* Open(TUnZipper* z) {
      try {
        z->SetTargetFolder("elsewhere");
      } catch (const EZipError& e) {
        Error = e.Message();
      }
      // With no archive stream to read, ExtractAll fails with an EZipError of its own, and Busy
      // must still be cleared on that way out.
      return nullptr;
    }
  } probe;
  TUnZipper z;
  z.OnOpenArchive = TUnZipper::TOpenArchiveEvent::Bind<&TProbe::Open>(&probe);
  EXPECT_THROW(z.ExtractAll(), EZipError);
  EXPECT_EQ(probe.Error, "Changing output file name is not allowed while (un)zipping.");
  EXPECT_FALSE(z.Busy());
}

}  // namespace
