/*
 * Runs the virtual file chain against real folders: a writable root laid over a read-only one,
 * with .krolnk files that let several names share one file. The fixture installs the chain, which
 * is global state, and each test plants files and links directly on disk, acts through the Virtual
 * functions or a TVirtualStream, and then looks at the disk again. Streams sit in inner scopes or
 * are set to null where the test goes on to check the file they wrote. Tests about escaping names
 * compare a snapshot of the "outside" folder taken before and after.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "core/ByteString.h"
#include "core/FileTestDir.h"
#include "core/StringList.h"
#include "core/FileStreams.h"
#include "data/VirtFileSystem.h"

using namespace qv;
using qvtest::TTestDir;

namespace {

std::u16string U(const std::string& s) { return UTF8ToUnicode(s); }

// Roots A (writable) and B (read-only) below a scratch folder; "outside" is a sibling
// folder that nothing done through the chain may change.
class VirtFileSystemTest : public ::testing::Test {
 protected:
  // The .keep files make both root folders exist before the chain is set. The 0 is the index of
  // the writable root in the list, so A takes the changes; -1 means that no root is writable.
  void SetUp() override {
    Dir.Write("A/.keep", "");
    Dir.Write("B/.keep", "");
    Dir.Write("outside/victim.txt", "precious");
    TCommaList roots;
    roots.SplitText(Dir.U("A") + u"," + Dir.U("B"));
    SetVirtualFileRoots(roots, 0);
  }
  // An empty list removes the chain, so the next test does not start with roots in this test's
  // folder.
  void TearDown() override { SetVirtualFileRoots(TCommaList(), -1); }

  // Writes the link file of a name, with the items numbered from 1: Link("A/one.txt",
  // {"real.txt"}) puts "item1=real.txt" into A/one.txt.krolnk. The name on disk starts with the
  // root's folder, but the items are relative to the root. A sharing name lists the file that
  // holds the content; that file's own link file lists the names sharing it.
  void Link(const std::string& rel, const std::vector<std::string>& items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) text += "item" + std::to_string(i + 1) + "=" + items[i] + "\r\n";
    Dir.Write(rel + ".krolnk", text);
  }
  // The items of a link file as the chain reads them.
  std::vector<std::string> LinkItems(const std::string& rel) {
    std::vector<std::string> items;
    std::string text = Dir.Read(rel + ".krolnk");
    // The numbering has to be unbroken: reading stops at the first number that is not there.
    for (int i = 1;; ++i) {
      std::string key = "item" + std::to_string(i) + "=";
      size_t at = text.find(key);
      if (at == std::string::npos) break;
      // Without a line break at the end the length becomes huge, and substr cuts it at the end of
      // the text.
      size_t end = text.find_first_of("\r\n", at);
      items.push_back(text.substr(at + key.size(), end - at - key.size()));
    }
    return items;
  }
  // Moves the stream's position, so a test that checks the position does so before calling this.
  std::string ReadStream(TVirtualStream* s) {
    std::string out(size_t(s->GetSize()), '\0');
    s->SetPosition(0);
    if (!out.empty()) s->ReadBuf(out.data(), int32_t(out.size()));
    return out;
  }
  // Adopt takes over the returned reference, so the stream is gone on return and does not hold the
  // file during later steps. A name that cannot be opened gives "(none)", which differs from an
  // empty file.
  std::string ReadName(const std::string& name) {
    auto s = Ref<TVirtualStream>::Adopt(VirtualOpenFile(U(name)));
    return s ? ReadStream(s.Get()) : std::string("(none)");
  }
  // Every file below "outside" with its content.
  std::map<std::string, std::string> Outside() {
    std::map<std::string, std::string> files;
    // The iterator does not descend into folder links, but is_regular_file follows a link to a
    // file, so such a link is listed with its target's content. Dir.Read wants a name relative to
    // the scratch folder, hence the cut after Dir.Path and its separator.
    for (auto& e : std::filesystem::recursive_directory_iterator(Dir.Sys("outside")))
      if (e.is_regular_file()) files[e.path().string()] = Dir.Read(e.path().string().substr(Dir.Path.size() + 1));
    return files;
  }

  TTestDir Dir;
};

}  // namespace

TEST_F(VirtFileSystemTest, RootsOverlayAndNewFilesGoToTheWritableRoot) {
  Dir.Write("B/only.txt", "from B");
  Dir.Write("B/sub/deep.txt", "deep B");
  Dir.Write("A/both.txt", "from A");
  Dir.Write("B/both.txt", "shadowed");
  EXPECT_EQ(ResolveVirtualFileName(u"only.txt"), Dir.U("B/only.txt"));
  EXPECT_EQ(ResolveVirtualFileName(u"sub\\deep.txt"), Dir.U("B/sub/deep.txt"));
  EXPECT_EQ(ResolveVirtualFileName(u"\\sub\\deep.txt"), Dir.U("B/sub/deep.txt"));  // relative to the root
  // The roots are searched in order, so A hides B's file of the same name.
  EXPECT_EQ(ResolveVirtualFileName(u"both.txt"), Dir.U("A/both.txt"));
  // A name found in no root resolves to where it would be created, in the writable root.
  EXPECT_EQ(ResolveVirtualFileName(u"none.txt"), Dir.U("A/none.txt"));
  EXPECT_EQ(ResolveVirtualFileName(u"%styles%\\Soft.x"), Dir.U("A/Slide Styles/Soft.x"));
  EXPECT_TRUE(VirtualFileExists(u"only.txt"));
  EXPECT_FALSE(VirtualFileExists(u"none.txt"));
  EXPECT_EQ(ReadName("only.txt"), "from B");
  EXPECT_EQ(ReadName("both.txt"), "from A");

  {
    // Opening a missing name creates it, along with its folder, and the stream is writable from
    // the start; an existing file opens for reading first.
    auto s = Ref<TVirtualStream>::Adopt(VirtualOpenFile(u"new\\file.txt"));
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->Writable);
    s->WriteBuf("hello", 5);
  }
  EXPECT_EQ(Dir.Read("A/new/file.txt"), "hello");
  EXPECT_FALSE(Dir.Exists("B/new"));

  // An absolute name under a root is that root's; the read-only root is never deleted from.
  EXPECT_EQ(ResolveVirtualFileName(Dir.U("B/only.txt")), Dir.U("B/only.txt"));
  // The name resolves into B, so the delete is refused rather than passed over in silence.
  EXPECT_FALSE(VirtualDeleteFile(u"only.txt"));
  EXPECT_TRUE(Dir.Exists("B/only.txt"));
  // Only A's copy goes, and B's file, hidden until now, is what the name stands for again.
  EXPECT_TRUE(VirtualDeleteFile(u"both.txt"));
  EXPECT_FALSE(Dir.Exists("A/both.txt"));
  EXPECT_TRUE(Dir.Exists("B/both.txt"));

  // The chain is a linked list in the order of the roots, A first. A trailing slash does not
  // matter for the lookup.
  EXPECT_EQ(FindVirtualRoot(Dir.U("B")), VirtualFileRoots()->Next);
  EXPECT_EQ(FindVirtualRoot(Dir.U("A") + u"/"), VirtualFileRoots());
  EXPECT_EQ(FindVirtualRoot(Dir.U("C")), nullptr);
}

TEST_F(VirtFileSystemTest, LinkedNamesResolveToTheSharedFile) {
  Dir.Write("A/real.txt", "shared");
  Link("A/real.txt", {"one.txt", "dir\\two.txt"});
  Link("A/one.txt", {"real.txt"});
  Link("A/dir/two.txt", {"real.txt"});
  // real.txt does not list three.txt, and it still resolves: the way goes from the name to its
  // item, here three.txt to one.txt to real.txt, without asking the owner.
  Link("A/three.txt", {"one.txt"});  // a chain of two link files
  EXPECT_EQ(ResolveVirtualFileName(u"one.txt"), Dir.U("A/real.txt"));
  EXPECT_EQ(ResolveVirtualFileName(u"dir/two.txt"), Dir.U("A/real.txt"));
  EXPECT_EQ(ResolveVirtualFileName(u"three.txt"), Dir.U("A/real.txt"));
  EXPECT_TRUE(VirtualFileExists(u"one.txt"));
  EXPECT_EQ(ReadName("dir/two.txt"), "shared");
  auto s = Ref<TVirtualStream>::Adopt(VirtualOpenFile(u"one.txt"));
  ASSERT_TRUE(s);
  // LinkName keeps the name that was asked for as long as the stream reads the shared file; the
  // first write clears it.
  EXPECT_EQ(s->LinkName, u"one.txt");
  EXPECT_FALSE(s->Writable);
}

TEST_F(VirtFileSystemTest, DeletingANameKeepsTheFileAndDeletingTheOwnerPassesItOn) {
  Dir.Write("A/real.txt", "shared");
  Link("A/real.txt", {"one.txt", "dir/two.txt"});
  Link("A/one.txt", {"real.txt"});
  Link("A/dir/two.txt", {"real.txt"});

  // Deleting a sharing name removes its link file and its entry in the owner's list, not the
  // content.
  EXPECT_TRUE(VirtualDeleteFile(u"one.txt"));
  EXPECT_EQ(Dir.Read("A/real.txt"), "shared");
  EXPECT_FALSE(Dir.Exists("A/one.txt.krolnk"));
  EXPECT_EQ(LinkItems("A/real.txt"), std::vector<std::string>{"dir/two.txt"});

  // The content moves to the one name left. With nobody to share it, neither side needs a link
  // file any more.
  EXPECT_TRUE(VirtualDeleteFile(u"real.txt"));
  EXPECT_FALSE(Dir.Exists("A/real.txt"));
  EXPECT_FALSE(Dir.Exists("A/real.txt.krolnk"));
  EXPECT_EQ(Dir.Read("A/dir/two.txt"), "shared");  // the remaining name holds the content now
  EXPECT_FALSE(Dir.Exists("A/dir/two.txt.krolnk"));
  EXPECT_EQ(ReadName("dir/two.txt"), "shared");
}

// The first listed name, x/one.txt, takes over the content. Its link file turns from a pointer
// into the list of the others, and two.txt must be pointed at it, or it would still lead to the
// deleted real.txt.
TEST_F(VirtFileSystemTest, OwnerWithTwoNamesLeftRelinksThemToTheNewOwner) {
  Dir.Write("A/real.txt", "shared");
  Link("A/real.txt", {"x/one.txt", "two.txt"});
  Link("A/x/one.txt", {"real.txt"});
  Link("A/two.txt", {"real.txt"});
  EXPECT_TRUE(VirtualDeleteFile(u"real.txt"));
  EXPECT_EQ(Dir.Read("A/x/one.txt"), "shared");
  EXPECT_EQ(LinkItems("A/x/one.txt"), std::vector<std::string>{"two.txt"});
  EXPECT_EQ(LinkItems("A/two.txt"), std::vector<std::string>{"x/one.txt"});
  EXPECT_EQ(ResolveVirtualFileName(u"two.txt"), Dir.U("A/x/one.txt"));
}

TEST_F(VirtFileSystemTest, WritingThroughALinkedNameLeavesTheSharedFileAlone) {
  Dir.Write("A/real.txt", "shared");
  Link("A/real.txt", {"one.txt", "two.txt"});
  Link("A/one.txt", {"real.txt"});
  Link("A/two.txt", {"real.txt"});
  {
    auto s = Ref<TVirtualStream>::Adopt(VirtualOpenFile(u"one.txt"));
    ASSERT_TRUE(s);
    // The first write gives one.txt its own copy of the shared content and keeps the position: two
    // characters written at 3 turn "shared" into "shaEDd" and leave the position at 5. The name
    // also drops out of the owner's list.
    s->SetPosition(3);
    s->WriteBuf("ED", 2);
    EXPECT_EQ(s->GetPosition(), 5);
    EXPECT_TRUE(s->LinkName.empty());
    EXPECT_EQ(s->RealPath, Dir.U("A/one.txt"));
  }
  EXPECT_EQ(Dir.Read("A/one.txt"), "shaEDd");
  EXPECT_EQ(Dir.Read("A/real.txt"), "shared");
  EXPECT_FALSE(Dir.Exists("A/one.txt.krolnk"));
  EXPECT_EQ(LinkItems("A/real.txt"), std::vector<std::string>{"two.txt"});
  EXPECT_EQ(ReadName("two.txt"), "shared");

  // A stream loaded from another virtual stream copies that one's file.
  {
    auto target = Ref<TVirtualStream>::Adopt(VirtualOpenFile(u"two.txt"));
    auto source = Ref<TVirtualStream>::Adopt(VirtualOpenFile(u"one.txt"));
    ASSERT_TRUE(target && source);
    // two.txt is still linked to real.txt here, so loading has to detach it first; otherwise the
    // new content would land in the shared file.
    target->LoadFromStream(source.Get());
  }
  EXPECT_EQ(Dir.Read("A/two.txt"), "shaEDd");
  EXPECT_EQ(Dir.Read("A/real.txt"), "shared");
}

// The point is that following the links ends at all. For a and b either name may be the result,
// since neither has a file behind it.
TEST_F(VirtFileSystemTest, LinkCyclesStop) {
  Link("A/a", {"b"});
  Link("A/b", {"a"});
  Link("A/self", {"self"});
  std::u16string a = ResolveVirtualFileName(u"a");
  EXPECT_TRUE(a == Dir.U("A/a") || a == Dir.U("A/b"));
  EXPECT_EQ(ResolveVirtualFileName(u"self"), Dir.U("A/self"));
  // A link file alone does not make a name exist; there must be a real file at the end.
  EXPECT_FALSE(VirtualFileExists(u"self"));
  VirtualDeleteFile(u"a");
  VirtualDeleteFile(u"self");
  EXPECT_FALSE(Dir.Exists("A/self.krolnk"));
}

TEST_F(VirtFileSystemTest, NamesLeavingTheStoreAreRefused) {
  auto before = Outside();
  // Covers both slash styles, a path that goes down before it climbs, and absolute names.
  // A/../outside starts with the root's own path, so comparing prefixes without resolving the dots
  // would accept it.
  const std::u16string escapes[] = {
      u"../outside/victim.txt", u"..\\outside\\victim.txt", u"sub/../../outside/victim.txt",
      u"../outside/new.txt",    Dir.U("A/../outside/victim.txt"), Dir.U("outside/victim.txt"),
  };
  for (const auto& name : escapes) {
    SCOPED_TRACE(UnicodeToUTF8(name));
    EXPECT_EQ(VirtualOpenFile(name), nullptr);
    EXPECT_FALSE(VirtualDeleteFile(name));
    // A refused name comes back with its slashes normalized but not placed under a root.
    EXPECT_EQ(ResolveVirtualFileName(name), NormalizeVirtualSlashes(name));
  }
  // Link items that lead out of the root.
  Link("A/evil.txt", {"../outside/victim.txt"});
  Dir.Write("A/real.txt", "mine");
  Link("A/real.txt", {"../outside/copy.txt", "/tmp/abs.txt"});
  // An item leading out of the root is not followed, so the name stands for its own place in A.
  EXPECT_EQ(ResolveVirtualFileName(u"evil.txt"), Dir.U("A/evil.txt"));
  {
    auto s = Ref<TVirtualStream>::Adopt(VirtualOpenFile(u"evil.txt"));
    // Opening may give a stream or null; the comparison with the snapshot below decides.
    if (s) s->WriteBuf("overwritten", 11);
  }
  VirtualDeleteFile(u"evil.txt");
  // None of the listed names can take the content over, so the file is simply deleted.
  EXPECT_TRUE(VirtualDeleteFile(u"real.txt"));
  EXPECT_FALSE(Dir.Exists("A/real.txt"));
  VirtualDeleteFolder(Dir.U("A"));
  EXPECT_EQ(Outside(), before);
  EXPECT_FALSE(Dir.Exists("outside/copy.txt"));
}

TEST_F(VirtFileSystemTest, EmptyFoldersGoUpToTheRootButNotTheRoot) {
  // The old owner's folders go when its content passes on.
  Dir.Write("A/deep/er/real.txt", "x");
  Link("A/deep/er/real.txt", {"one.txt"});
  Link("A/one.txt", {"deep/er/real.txt"});
  // The content moves to one.txt, which leaves er empty and then deep, and both go.
  EXPECT_TRUE(VirtualDeleteFile(u"deep/er/real.txt"));
  EXPECT_FALSE(Dir.Exists("A/deep"));
  EXPECT_EQ(Dir.Read("A/one.txt"), "x");

  // A mirror copy goes with its last name, and so do the folders emptied on the way,
  // up to the root, which stays even when nothing is left in it.
  std::filesystem::remove(Dir.Sys("A/.keep"));
  // Together with .keep this removes what would otherwise hold the root open, so that the deletes
  // below can empty it completely.
  std::filesystem::remove(Dir.Sys("A/one.txt"));
  // The owner lies in the Mirror folder, and that makes the difference: a shared file elsewhere,
  // such as A/real.txt in the test of writing through a linked name, stays when its last name has
  // left it.
  Dir.Write("A/Mirror/real.txt", "m");
  Link("A/Mirror/real.txt", {"sub/one.txt"});
  Link("A/sub/one.txt", {"Mirror/real.txt"});
  EXPECT_EQ(ReadName("sub/one.txt"), "m");
  EXPECT_TRUE(VirtualDeleteFile(u"sub/one.txt"));
  EXPECT_FALSE(Dir.Exists("A/Mirror"));
  EXPECT_FALSE(Dir.Exists("A/sub"));
  EXPECT_TRUE(Dir.Exists("A"));
  EXPECT_TRUE(std::filesystem::is_empty(Dir.Sys("A")));
}

TEST_F(VirtFileSystemTest, DeletingAFolderPassesSharedContentOnAndSkipsFolderLinks) {
  Dir.Write("A/sty/a.txt", "content");
  // The first name in the list lies in the folder being deleted too, so the content has to end up
  // with keep/c.txt, the one name that survives.
  Link("A/sty/a.txt", {"sty/b.txt", "keep/c.txt"});
  Link("A/sty/b.txt", {"sty/a.txt"});
  Link("A/keep/c.txt", {"sty/a.txt"});
  Dir.Write("A/sty/plain.txt", "p");
  // The delete must remove this link itself; going through it would empty the outside folder.
  ASSERT_EQ(symlink(Dir.Sys("outside").c_str(), Dir.Sys("A/sty/link").c_str()), 0);
  auto before = Outside();
  EXPECT_TRUE(VirtualDeleteFolder(Dir.U("A/sty")));
  EXPECT_FALSE(Dir.Exists("A/sty"));
  EXPECT_EQ(Dir.Read("A/keep/c.txt"), "content");
  EXPECT_FALSE(Dir.Exists("A/keep/c.txt.krolnk"));
  EXPECT_EQ(Outside(), before);
}

TEST_F(VirtFileSystemTest, StreamsSwitchToWritingOnTheFirstChange) {
  Dir.Write("A/f.bin", "abcdef");
  auto s = Ref<TVirtualStream>::Adopt(VirtualOpenFile(u"f.bin"));
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->Writable);
  s->SetPosition(2);
  // Changing the size counts as a change and switches the stream to writing. The position 2
  // survives the switch, and the file is cut to "abcd".
  s->SetSize(4);
  EXPECT_TRUE(s->Writable);
  EXPECT_EQ(s->GetPosition(), 2);
  EXPECT_EQ(ReadStream(s.Get()), "abcd");
  s->Clear();
  EXPECT_EQ(s->GetSize(), 0);
  // Releases the stream before the file is read from disk.
  s = nullptr;
  EXPECT_EQ(Dir.Read("A/f.bin"), "");
}

TEST_F(VirtFileSystemTest, WithoutAChainNothingOpens) {
  SetVirtualFileRoots(TCommaList(), -1);
  Dir.Write("A/x.txt", "x");
  EXPECT_EQ(VirtualFileRoots(), nullptr);
  // Without roots even the absolute path of an existing file is refused, for opening and for
  // deleting.
  EXPECT_EQ(VirtualOpenFile(Dir.U("A/x.txt")), nullptr);
  EXPECT_FALSE(VirtualDeleteFile(Dir.U("A/x.txt")));
  EXPECT_TRUE(VirtualFileExists(Dir.U("A/x.txt")));  // a plain file still counts
  EXPECT_EQ(ResolveVirtualFileName(u"a\\b"), u"a/b");
}

// Symbolic links planted in the writable root beforehand never lead a change out of
// it: each action either refuses (a file error) or changes the link alone.
TEST_F(VirtFileSystemTest, PlantedLinksNeverLeadAChangeOutOfTheRoot) {
  Dir.Write("outside/sub/inner.txt", "inner");
  Dir.Write("A/real.txt", "mine");
  // Plants four kinds of link: a file link and a folder link leading out of the root, a relative
  // file link that stays inside, and one in the outside folder, which shows whether a delete
  // reaches the links there.
  ASSERT_EQ(symlink(Dir.Sys("outside/victim.txt").c_str(), Dir.Sys("A/lnk").c_str()), 0);
  ASSERT_EQ(symlink(Dir.Sys("outside").c_str(), Dir.Sys("A/dir").c_str()), 0);
  ASSERT_EQ(symlink("real.txt", Dir.Sys("A/inside").c_str()), 0);
  ASSERT_EQ(symlink(Dir.Sys("outside/victim.txt").c_str(), Dir.Sys("outside/own-link").c_str()), 0);
  // A refused open gives null here, while a refusal during the write is thrown and caught in the
  // loop below.
  auto write = [&](const char* name) {
    auto s = Ref<TVirtualStream>::Adopt(VirtualOpenFile(U(name)));
    if (s) s->WriteBuf("overwritten", 11);
  };
  struct TCase {
    const char* What;
    std::function<void()> Act;
  } cases[] = {
      {"write through a file link", [&] { write("lnk"); }},
      {"write through an inside link", [&] { write("inside"); }},
      {"create through a folder link", [&] { write("dir/new.txt"); }},
      {"create deeper through a folder link", [&] { write("dir/deeper/new.txt"); }},
      {"write a file through a folder link", [&] { write("dir/victim.txt"); }},
      {"delete through a folder link", [&] { VirtualDeleteFile(u"dir/victim.txt"); }},
      {"delete a folder through a folder link", [&] { VirtualDeleteFolder(Dir.U("A/dir/sub")); }},
      {"delete a folder under no root", [&] { EXPECT_FALSE(VirtualDeleteFolder(Dir.U("outside"))); }},
      {"share a file through a folder link", [&] {
         // Makes a path through the folder link the only heir of real.txt, so handing the content
         // on would overwrite the victim outside.
         Link("A/real.txt", {"dir/victim.txt"});
         VirtualDeleteFile(u"real.txt");
       }},
  };
  // Taken after the links are planted, because own-link appears in the snapshot as well. The cases
  // run one after another on the same tree, without a reset.
  auto before = Outside();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    try {
      c.Act();
    } catch (const EFileError&) {
      // Refused: the outcome checked below is what matters.
    }
    EXPECT_EQ(Outside(), before);
    EXPECT_TRUE(Dir.Exists("outside/own-link"));
  }
  EXPECT_EQ(Dir.Read("outside/victim.txt"), "precious");
  EXPECT_FALSE(Dir.Exists("outside/new.txt"));
  // Reading follows a link that stays inside the roots, not one that leaves them.
  Dir.Write("A/real.txt", "mine");
  EXPECT_EQ(ReadName("inside"), "mine");
  EXPECT_EQ(ReadName("lnk"), "(none)");

  // Deleting a link deletes the link; a folder name that is a link loses the link only.
  EXPECT_TRUE(VirtualDeleteFile(u"lnk"));
  EXPECT_FALSE(Dir.Exists("A/lnk"));
  EXPECT_TRUE(VirtualDeleteFolder(Dir.U("A/dir")));
  EXPECT_FALSE(Dir.Exists("A/dir"));
  EXPECT_EQ(Outside(), before);
  EXPECT_EQ(Dir.Read("A/real.txt"), "mine");
}

TEST_F(VirtFileSystemTest, WritingANameOfAReadOnlyRootGivesItACopyInTheWritableRoot) {
  Dir.Write("B/ro.txt", "original");
  Dir.Write("B/shared.txt", "shared");
  Link("B/alias.txt", {"shared.txt"});
  {
    auto s = Ref<TVirtualStream>::Adopt(VirtualOpenFile(u"ro.txt"));
    ASSERT_TRUE(s);
    // The first write copies the whole file into A and then changes the copy: NEW over the first
    // three characters of "original" gives "NEWginal".
    s->SetPosition(0);
    s->WriteBuf("NEW", 3);
    EXPECT_EQ(ReadStream(s.Get()), "NEWginal");
  }
  {
    auto s = Ref<TVirtualStream>::Adopt(VirtualOpenFile(u"alias.txt"));
    ASSERT_TRUE(s);
    // Position 6 is the end of "shared", so this appends. The copy gets the name alias.txt that
    // was opened, not that of the shared file in B.
    s->SetPosition(6);
    s->WriteBuf("!", 1);
  }
  EXPECT_EQ(Dir.Read("B/ro.txt"), "original");
  EXPECT_EQ(Dir.Read("A/ro.txt"), "NEWginal");
  EXPECT_EQ(Dir.Read("B/shared.txt"), "shared");
  EXPECT_EQ(Dir.Read("A/alias.txt"), "shared!");
  EXPECT_EQ(ResolveVirtualFileName(u"ro.txt"), Dir.U("A/ro.txt"));

  // Without a writable root the write is refused.
  TCommaList roots;
  roots.SplitText(Dir.U("B"));
  // The chain now holds only B, so ro.txt means the original again, not the copy in A. Opening it
  // to read still works; it is the first write that fails.
  SetVirtualFileRoots(roots, -1);
  auto s = Ref<TVirtualStream>::Adopt(VirtualOpenFile(u"ro.txt"));
  ASSERT_TRUE(s);
  EXPECT_ANY_THROW(s->WriteBuf("x", 1));
  EXPECT_EQ(Dir.Read("B/ro.txt"), "original");
}

TEST(VirtFileSystemHelpers, StoreMacrosAndPathParts) {
  struct {
    const char16_t* In;
    const char16_t* Out;
  } macros[] = {
      {u"%styles%\\Soft.x", u"Slide Styles/Soft.x"},
      {u"%STORE%\\a.txt", u"a.txt"},
      {u"%effects%/Fade.krofx", u"Transitions/Fade.krofx"},
      {u"x%store%\\a.txt%b", u"a.txt"},
      {u"%other%\\a.txt", u"%other%\\a.txt"},
      {u"%store", u"%store"},
      {u"plain\\a.txt", u"plain\\a.txt"},
  };
  // A known macro is replaced whatever its case, and %store% stands for the root itself and adds
  // no folder. In the x%store% case the x before the macro and the text from the next percent sign
  // on are dropped. With an unknown or unclosed macro the text comes back untouched, backslashes
  // included.
  for (const auto& m : macros) EXPECT_EQ(ExpandStoreMacro(m.In), m.Out) << UnicodeToUTF8(m.In);
  EXPECT_EQ(NormalizeVirtualSlashes(u"a/b\\c"), u"a/b/c");
  EXPECT_EQ(ExtractLastPathPart(u"a\\b/c.txt"), u"c.txt");
  EXPECT_EQ(ExtractLastPathPart(u"a/b/"), u"b");
  // A name without any separator gives an empty result, not the name itself.
  EXPECT_EQ(ExtractLastPathPart(u"plain"), u"");
}
