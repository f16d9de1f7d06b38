/*
 * Checks path handling in Directory and File and the operations of Filesystem on real files. Paths
 * are folded to a universal form with "/" when an object is built from text, and many cases
 * compare that form without touching the disk. The others build a small tree below root_, run an
 * operation and check both its result and what is left on disk. FilesTest gives each test its own
 * temporary folder as the working directory, which relative paths are resolved against, so a test
 * that moves away has to come back before it uses them again.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KyPlatform/Directory.h"
#include "KyPlatform/File.h"
#include "KyPlatform/Filesystem.h"
#include "KyPlatform/KyVersion.h"
#include "KyPlatform/Process.h"

namespace {

using KyPlatform::Directory;
using KyPlatform::File;
namespace FS = KyPlatform::Filesystem;

// A file that cannot be opened gives an empty string, not an error, so a check for expected
// content fails on it as well.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces what the file held. The temporary stream closes at the end of the statement, so the
// text can be read back on the next line.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::vector<std::string> paths(const std::vector<File>& files) {
  std::vector<std::string> out;
  for (const File& f : files) out.push_back(f.toUniversalPath());
  return out;
}

// A fresh temporary folder (root_, with a final "/"), the working directory inside it.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be an array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/ky_files_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = std::string(pattern) + "/";
    // Taken before the change below, since TearDown needs the folder the program was in.
    saved_ = Directory(Directory::CURRENT_DIRECTORY);
    ASSERT_TRUE(FS::changeCurrentDirectory(Directory(root_)));
  }
  void TearDown() override {
    // Leaves the temporary folder first, so that the working directory is not inside the tree
    // being removed.
    FS::changeCurrentDirectory(saved_);
    FS::remove(Directory(root_));
  }
  // A failed assertion returns from this helper alone: the failure is recorded, but the calling
  // test goes on.
  void mkdirs(const std::string& relative) { ASSERT_TRUE(FS::create(Directory(root_ + relative))); }

  std::string root_;
  Directory saved_;
};

TEST_F(FilesTest, NormalisationTable) {
  struct Case {
    std::string input;
    std::string directory;  // universal form of Directory(input)
  };
  // The search starts at size() - 2 to step over the final "/": "/tmp/ky_files_ab/" gives "/tmp/".
  const std::string parent = root_.substr(0, root_.rfind('/', root_.size() - 2) + 1);
  const Case cases[] = {
      {"E:\\a\\.\\b\\..\\d", "E:/a/d/"},
      {"/tmp/x/../y", "/tmp/y/"},
      {"/tmp/./x/./", "/tmp/x/"},
      {"sub/dir", root_ + "sub/dir/"},
      {"./sub", root_ + "sub/"},
      {"..", parent},
      {"", root_},
      {"/../a", "/a/"},               // the root's ".." is the root
      {"E:/../b", "E:/../b/"},        // a drive keeps the ".." after it: "E:" may be a folder here
      {"//server/share/x/../y", "//server/share/y/"},
      {"/a/b/../../c", "/c/"},
      // Only a drive letter before a ":" makes a path absolute: elsewhere ":" is part of a name.
      {"E:", "E:/"},
      {"runs/12:30", root_ + "runs/12:30/"},
      {"12:30/../x", root_ + "x/"},
      {"ab:/c", root_ + "ab:/c/"},
      {"./E:/x", root_ + "E:/x/"},
  };
  for (const Case& c : cases) EXPECT_EQ(Directory(c.input).toUniversalPath(), c.directory) << c.input;
  EXPECT_EQ(File("logs/run 10:30.txt").toUniversalPath(), root_ + "logs/run 10:30.txt");
  // Such a folder stays the one it named when the current directory changes.
  const Directory timed("runs/12:30");
  ASSERT_TRUE(FS::create(timed));
  // The relative text was resolved when timed was built, so moving to "/" must not make it mean
  // "/runs/12:30".
  ASSERT_TRUE(FS::changeCurrentDirectory(Directory("/")));
  EXPECT_TRUE(timed.exists());
  EXPECT_TRUE(timed.hasParent());
  // Back to root_, because the relative path "a\\b.txt" further down is resolved against the
  // working directory.
  ASSERT_TRUE(FS::changeCurrentDirectory(Directory(root_)));
  EXPECT_EQ(Directory("E:\\a\\.\\b\\..\\d").toNativePath(), "E:\\a\\d\\");
  // The byte C3 announces a two-byte character whose second byte is missing; the whole path
  // becomes empty instead of keeping the readable part.
  EXPECT_EQ(Directory(std::string("/tmp/\xC3")).toUniversalPath(), "") << "not UTF-8";

  const File model("E:/data/model.tar.gz");
  EXPECT_EQ(model.getName(), "model.tar.gz");
  // Just the last extension is split off, so ".tar" stays in the base name.
  EXPECT_EQ(model.getBaseName(), "model.tar");
  EXPECT_EQ(model.getExtension(), ".gz");
  EXPECT_EQ(model.getFolderPath(), "E:/data/");
  // The dot that starts the name counts as the start of an extension, which leaves nothing for the
  // base name.
  EXPECT_EQ(File("/x/.profile").getBaseName(), "");
  // The dot belongs to the folder "x.d", so it must not be taken for the start of an extension.
  EXPECT_EQ(File("/x.d/name").getExtension(), "");
  EXPECT_EQ(File("a\\b.txt").toUniversalPath(), root_ + "a/b.txt");
  EXPECT_EQ(Directory(File("/a/b/c.txt")).toUniversalPath(), "/a/b/");
  // Comparison ignores letter case, and the missing final slash is added when the folder is built.
  EXPECT_TRUE(Directory("/TMP/A/") == Directory("/tmp/a"));
  EXPECT_TRUE(File("/a/B") < File("/a/c"));
}

TEST_F(FilesTest, FoldingMatchesPosix) {
  // Against what POSIX lexical resolution gives (Python's posixpath.normpath): a doubled slash is
  // no folder, ".." takes back the last real name, the root's ".." is the root, and a leading
  // "//" stays.
  struct Case {
    const char* input;
    const char* directory;  // Directory(input)
    const char* file;       // File(input)
  };
  // In "/a/b//../c" an empty name between the two slashes would be what ".." takes back, leaving
  // "/a/b/c"; the right result is "/a/c". The File column ends in "/" where the text ends in "/",
  // "." or "..", since such a path names a folder.
  const Case cases[] = {
      {"/a/b//../c", "/a/c/", "/a/c"},
      {"/a/b///../c", "/a/c/", "/a/c"},
      {"/a//b", "/a/b/", "/a/b"},
      {"/a/b//", "/a/b/", "/a/b/"},
      {"/tmp//", "/tmp/", "/tmp/"},
      {"/../a/b/..", "/a/", "/a/"},
      {"/..", "/", "/"},
      {"/a/b/../../..", "/", "/"},
      {"/a/../b/../c/../", "/", "/"},
      {"//server/share/../x", "//server/x/", "//server/x"},
      {"///a//./b/", "/a/b/", "/a/b/"},
      {"/a/./../b", "/b/", "/b"},
      {"/a/b/.", "/a/b/", "/a/b/"},
      {"/a/b/./", "/a/b/", "/a/b/"},
      {"/./..//a", "/a/", "/a"},
      {"/a/b/c/../../d/./e/..", "/a/d/", "/a/d/"},
      {"/a/b/..c/.d", "/a/b/..c/.d/", "/a/b/..c/.d"},  // names that only begin with dots
      {"\\a\\\\b\\..\\c", "/a/c/", "/a/c"},
      {"E:/a//../b", "E:/b/", "E:/b"},
      {"E:/a/../../b", "E:/../b/", "E:/../b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Directory(c.input).toUniversalPath(), c.directory) << c.input;
    EXPECT_EQ(File(c.input).toUniversalPath(), c.file) << c.input;
    // Folding again changes nothing.
    EXPECT_EQ(Directory(Directory(c.input).toUniversalPath()).toUniversalPath(), c.directory) << c.input;
  }

  // A folder ending in "/" joined with a name starting with "/", on a real tree: the folded path
  // names the entry its text names, and the wrong neighbour is not it.
  mkdirs("a/b");
  mkdirs("a/c");
  // Both candidates exist with different text, so a wrongly folded path opens a file and is found
  // out by its content.
  ASSERT_TRUE(FS::create(File(root_ + "a/c/f.txt")));
  ASSERT_TRUE(FS::create(File(root_ + "a/b/c/f.txt")));
  writeText(root_ + "a/c/f.txt", "right");
  writeText(root_ + "a/b/c/f.txt", "wrong");
  const std::string joined = root_ + "a/b/" + "/../c/f.txt";
  // The system resolves the unfolded text first, which gives the answer the folded path is then
  // measured against.
  EXPECT_EQ(readText(joined), "right") << "what the system opens";
  EXPECT_EQ(File(joined).toUniversalPath(), root_ + "a/c/f.txt");
  EXPECT_EQ(readText(File(joined).toUniversalPath()), "right");
  EXPECT_EQ(Directory(root_ + "a/b//../c").toUniversalPath(), root_ + "a/c/");
}

TEST_F(FilesTest, NameAndParentIgnoreFinalSlashes) {
  mkdirs("a/b");
  struct Case {
    Directory folder;
    std::string name;
    std::string parent;
  };
  // directory() joins its argument without folding it, so these folders can hold doubled slashes
  // or a "..". getName must then give the last real component and not the empty text after a
  // slash.
  const Case cases[] = {
      {Directory("/tmp//"), "tmp", "/"},
      {Directory("/").directory("tmp/"), "tmp", "/"},
      {Directory(root_ + "a").directory("b/"), "b", root_ + "a/"},   // "a/b//" as directory() joins it
      {Directory(root_ + "a").directory("b//"), "b", root_ + "a/"},
      {Directory(root_ + "a/b").directory(".."), "..", root_},        // no folding in the name, but the parent is a's
      {Directory("/../a/b/.."), "a", "/"},
      {Directory("/"), "", "/"},
      {Directory("E:/"), "E:", "E:/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.folder.getName(), c.name) << c.folder.toUniversalPath();
    EXPECT_EQ(c.folder.parent().toUniversalPath(), c.parent) << c.folder.toUniversalPath();
  }
  // parent() gives "/" for this folder in the table above, yet hasParent is false: a folder right
  // below the root does not count as having one.
  EXPECT_FALSE(Directory("/").directory("tmp/").hasParent()) << "right below the root";
  EXPECT_TRUE(Directory(root_ + "a").directory("b//").hasParent());
  EXPECT_FALSE(Directory("E:/..").hasParent()) << "a kept \"..\" does not climb";
  EXPECT_EQ(Directory("E:/..").parent().toUniversalPath(), "E:/../");
  EXPECT_FALSE(FS::create(Directory("E:/.."))) << "ends, with no drive folder here to climb from";
  // commonRootOf climbs through parent: a doubled slash must not stall it at the same folder.
  auto common = Directory::commonRootOf({Directory(root_ + "a").directory("b//"), Directory(root_ + "a/c")});
  // The two folders differ in their last component, so one climb from each has to meet at "a/".
  // The assertion guards the dereference that follows.
  ASSERT_NE(common, nullptr);
  EXPECT_EQ(common->toUniversalPath(), root_ + "a/");
}

TEST_F(FilesTest, PathQueries) {
  mkdirs("a/b");
  const Directory b(root_ + "a/b");
  EXPECT_EQ(b.getName(), "b");
  EXPECT_TRUE(b.hasParent());
  EXPECT_FALSE(Directory("/tmp/").hasParent()) << "right below the root";
  EXPECT_FALSE(Directory("E:/a/").hasParent());
  // The text has a parent, but "missing" is not on disk, so the path alone does not decide the
  // answer.
  EXPECT_FALSE(Directory(root_ + "missing/x").hasParent());
  EXPECT_EQ(b.parent().toUniversalPath(), root_ + "a/");
  EXPECT_EQ(Directory("/").parent().toUniversalPath(), "/");
  EXPECT_EQ(b.relativeTo(Directory(root_)), "a/b/");
  // The optional flag asks for the native form, hence the backslash. "A" matches "a" without
  // regard to case, while "B" keeps the spelling of its own path.
  EXPECT_EQ(Directory(root_ + "A/B").relativeTo(Directory(root_ + "a"), true), "B\\");
  // A folder that does not lie below the given base comes back as its whole path.
  EXPECT_EQ(b.relativeTo(Directory("/other")), root_ + "a/b/");
  EXPECT_EQ(b.directory("c\\d").toUniversalPath(), root_ + "a/b/c/d/");
  EXPECT_EQ(b.file("../x").toUniversalPath(), root_ + "a/b/../x") << "no folding";
  EXPECT_TRUE(Directory(root_).hasDirectory("a"));
  EXPECT_FALSE(Directory(root_).hasFile("a"));

  ASSERT_TRUE(FS::create(File(root_ + "a/f.txt")));
  ASSERT_TRUE(FS::create(File(root_ + "a/.hidden")));
  mkdirs("a/.git");
  EXPECT_TRUE(Directory(root_ + "a").hasFile("f.txt"));
  // files() leaves the hidden file out, while directories() below does list the hidden folder
  // ".git".
  EXPECT_EQ(paths(Directory(root_ + "a").files()), std::vector<std::string>{root_ + "a/f.txt"});
  const std::vector<Directory> folders = Directory(root_ + "a").directories();
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0].toUniversalPath(), root_ + "a/.git/");
  EXPECT_EQ(folders[1].toUniversalPath(), root_ + "a/b/");
}

TEST_F(FilesTest, CommonRoot) {
  mkdirs("a/x");
  mkdirs("a/y");
  auto root = Directory::commonRootOf({Directory(root_ + "a/x"), Directory(root_ + "a/y")});
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->toUniversalPath(), root_ + "a/");
  // Different drives share no folder at all, so the result is null, as it is for an empty list.
  EXPECT_EQ(Directory::commonRootOf({Directory("E:/a/"), Directory("D:/b/")}), nullptr);
  EXPECT_EQ(Directory::commonRootOf({}), nullptr);
  // A single folder is its own common root, and it does not have to exist.
  auto one = Directory::commonRootOf({Directory("/q/r")});
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->toUniversalPath(), "/q/r/");
}

TEST_F(FilesTest, GlobRecursiveOrder) {
  mkdirs("g/a/deep");
  mkdirs("g/b");
  for (const char* f : {"g/box.obj", "g/b/in.OBJ", "g/a/deep/z.obj", "g/a/k.txt", "g/.hidden.obj", "g/a.obj.txt"})
    ASSERT_TRUE(FS::create(File(root_ + f))) << f;
  // The link leads back to "g" from inside it. Following it would list the same files again
  // through "loop", so the expected lists hold no such path.
  ASSERT_EQ(::symlink((root_ + "g").c_str(), (root_ + "g/b/loop").c_str()), 0);
  const Directory g(root_ + "g");
  // Matching ignores case and covers the whole name, so "a.obj.txt" is no match, and ".hidden.obj"
  // is left out. Files in subfolders come before those of the folder itself, which puts box.obj
  // last.
  EXPECT_EQ(paths(FS::glob(g, "*.OBJ", true)),
            (std::vector<std::string>{root_ + "g/a/deep/z.obj", root_ + "g/b/in.OBJ", root_ + "g/box.obj"}));
  // Without recursion just the files directly in "g" are looked at; "?" stands for the single "o"
  // of "box".
  EXPECT_EQ(paths(FS::glob(g, "b?x.*", false)), std::vector<std::string>{root_ + "g/box.obj"});
  std::vector<File> appended{File("/first")};
  // This overload adds to the vector it is given, so "/first" must still be at the front.
  FS::glob(g, "*.txt", true, appended);
  EXPECT_EQ(paths(appended), (std::vector<std::string>{"/first", root_ + "g/a/k.txt", root_ + "g/a.obj.txt"}));
}

TEST_F(FilesTest, CreateKeepsExistingFile) {
  const File f(root_ + "new/deeper/f.txt");
  EXPECT_TRUE(FS::create(f)) << "creates the missing folders";
  writeText(f.toUniversalPath(), "content");
  // The second call must report failure without emptying the file, which the content check after
  // it proves.
  EXPECT_FALSE(FS::create(f));
  EXPECT_EQ(readText(f.toUniversalPath()), "content");
  EXPECT_TRUE(f.exists());
  EXPECT_FALSE(File(root_ + "new").exists()) << "a folder is not a file";
  int64_t when = 0;
  EXPECT_TRUE(FS::getLastModifiedTime(f, &when));
  // The time is in seconds since the epoch. The margin of a minute allows for a slow run and a
  // small difference between clocks.
  EXPECT_NEAR(static_cast<double>(when), static_cast<double>(::time(nullptr)), 60.0);
  EXPECT_FALSE(FS::getLastModifiedTime(f, nullptr));
  EXPECT_FALSE(FS::getLastModifiedTime(File(root_ + "none"), &when));
}

TEST_F(FilesTest, RemoveLeavesLinkedOutsideFolderWhole) {
  mkdirs("outside");
  writeText(root_ + "outside/keep.txt", "keep");
  mkdirs("tree/sub");
  writeText(root_ + "tree/sub/f.txt", "x");
  writeText(root_ + "tree/.hidden", "x");
  // Removing the tree has to delete this link itself; going through it would empty "outside",
  // which lies beyond the tree.
  ASSERT_EQ(::symlink((root_ + "outside").c_str(), (root_ + "tree/sub/link").c_str()), 0);
  ASSERT_EQ(::symlink((root_ + "outside/keep.txt").c_str(), (root_ + "tree/filelink").c_str()), 0);

  EXPECT_TRUE(FS::remove(Directory(root_ + "tree")));
  EXPECT_FALSE(Directory(root_ + "tree").exists());
  EXPECT_EQ(readText(root_ + "outside/keep.txt"), "keep");
  EXPECT_FALSE(FS::remove(Directory(root_ + "tree"))) << "must exist";
  EXPECT_TRUE(FS::remove(File(root_ + "outside/keep.txt")));
  EXPECT_FALSE(FS::remove(File(root_ + "outside/keep.txt")));
}

TEST_F(FilesTest, CopyTreeRecreatesLinks) {
  mkdirs("src/sub");
  writeText(root_ + "src/sub/f.txt", "f");
  writeText(root_ + "src/.dot", "d");
  // Following this link while copying would lead back into "src" without end, so the copy must
  // hold a link with the same text.
  ASSERT_EQ(::symlink("..", (root_ + "src/sub/up").c_str()), 0);  // a link to an ancestor
  EXPECT_TRUE(FS::copy(Directory(root_ + "src"), Directory(root_ + "dst"), false));
  EXPECT_EQ(readText(root_ + "dst/sub/f.txt"), "f");
  EXPECT_EQ(readText(root_ + "dst/.dot"), "d");
  char target[64] = {};
  // readlink adds no terminator. One byte less than the array size is offered, so the last zero of
  // the initialiser ends the string.
  ASSERT_GT(::readlink((root_ + "dst/sub/up").c_str(), target, sizeof(target) - 1), 0);
  EXPECT_STREQ(target, "..");

  writeText(root_ + "src/sub/f.txt", "changed");
  EXPECT_FALSE(FS::copy(Directory(root_ + "src"), Directory(root_ + "dst"), false)) << "targets exist";
  EXPECT_TRUE(FS::copy(Directory(root_ + "src"), Directory(root_ + "dst"), true));
  EXPECT_EQ(readText(root_ + "dst/sub/f.txt"), "changed");
  // The target lies inside the source, so the copy would meet its own output while walking the
  // tree. It is refused even though overwriting is allowed.
  EXPECT_FALSE(FS::copy(Directory(root_ + "src"), Directory(root_ + "src/sub/inner"), true)) << "into itself";

  // With a folder as the target the file keeps its name, here ".dot".
  EXPECT_TRUE(FS::copy(File(root_ + "src/.dot"), Directory(root_ + "dst/sub"), false));
  EXPECT_EQ(readText(root_ + "dst/sub/.dot"), "d");
  // The missing target folder is not created for the copy, unlike FS::create, which makes missing
  // folders.
  EXPECT_FALSE(FS::copy(File(root_ + "src/.dot"), Directory(root_ + "nowhere"), true));
  EXPECT_TRUE(FS::copy(File(root_ + "src/.dot"), File(root_ + "copy.txt"), false));
  EXPECT_FALSE(FS::copy(File(root_ + "src/sub/f.txt"), File(root_ + "copy.txt"), false));
  // The refused copy must leave the earlier content, "d", in place.
  EXPECT_EQ(readText(root_ + "copy.txt"), "d");
  EXPECT_TRUE(FS::copy(File(root_ + "src/sub/f.txt"), File(root_ + "copy.txt"), true));
  EXPECT_EQ(readText(root_ + "copy.txt"), "changed");
}

TEST_F(FilesTest, RenameTakesOneComponent) {
  ASSERT_TRUE(FS::create(File(root_ + "a.txt")));
  ASSERT_TRUE(FS::create(File(root_ + "taken.txt")));
  // The new name has to be one component: either kind of slash, the two dot names and empty text
  // are all refused, so a rename cannot move an entry to another folder.
  for (const char* bad : {"x/y", "x\\y", ".", "..", ""}) EXPECT_FALSE(FS::rename(File(root_ + "a.txt"), bad)) << bad;
  EXPECT_FALSE(FS::rename(File(root_ + "a.txt"), "taken.txt")) << "an existing target stays";
  EXPECT_TRUE(FS::rename(File(root_ + "a.txt"), "b.txt"));
  EXPECT_TRUE(File(root_ + "b.txt").exists());
  mkdirs("d1");
  EXPECT_FALSE(FS::rename(Directory(root_ + "d1"), "../escape"));
  EXPECT_TRUE(FS::rename(Directory(root_ + "d1"), "d2"));
  EXPECT_TRUE(Directory(root_ + "d2").exists());
}

TEST_F(FilesTest, TempFileNeverOpensThroughPlantedLink) {
  const char* savedTmp = std::getenv("TMPDIR");
  // Copied at once, because the pointer from getenv may no longer hold the old value after setenv.
  // Later savedTmp serves just as the sign that the variable was set.
  const std::string saved = savedTmp ? savedTmp : "";
  mkdirs("tmp");
  ::setenv("TMPDIR", (root_ + "tmp").c_str(), 1);
  EXPECT_EQ(Directory(Directory::TEMPORARY_DIRECTORY).toUniversalPath(), root_ + "tmp/");

  const std::string base = "test_platform_" + std::to_string(::getpid()) + "_";
  // Uses up one number of the program's name counter to learn where it stands:
  // "test_platform_4321_7" with a process id of 4321 gives 7 after the prefix is cut off.
  const std::string probe = FS::createUniqueName("test_platform");
  const uint32_t last = static_cast<uint32_t>(std::stoul(probe.substr(base.size())));
  writeText(root_ + "victim.txt", "precious");
  // Occupies the next three names with links to the victim file. With last at 7 these are 8, 9 and
  // 10, so createTempFile has to pass over them and settle on 11.
  for (uint32_t n = last + 1; n <= last + 3; ++n)
    ASSERT_EQ(::symlink((root_ + "victim.txt").c_str(), (root_ + "tmp/" + base + std::to_string(n) + ".csv").c_str()), 0);

  const File made = FS::createTempFile("csv");
  EXPECT_EQ(made.toUniversalPath(), root_ + "tmp/" + base + std::to_string(last + 4) + ".csv");
  EXPECT_TRUE(made.exists());
  struct stat st;
  ASSERT_EQ(::stat(made.toUniversalPath().c_str(), &st), 0);
  // The mask keeps the permission bits alone; the file may be read and written by its owner and by
  // nobody else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Opening one of the links for writing could have emptied or changed this file.
  EXPECT_EQ(readText(root_ + "victim.txt"), "precious");

  // Just picks a name and creates nothing. An empty extension adds no dot, and the number follows
  // on from the file above because the three functions share one counter.
  const File name = FS::createTempFileName("");
  EXPECT_EQ(name.toUniversalPath(), root_ + "tmp/" + base + std::to_string(last + 5));
  EXPECT_FALSE(name.exists());
  EXPECT_EQ(FS::createUniqueName("run"), "run_" + std::to_string(::getpid()) + "_" + std::to_string(last + 6));

  ::setenv("TMPDIR", (root_ + "missing").c_str(), 1);
  // Without a usable temporary folder the result is an empty path, not a file somewhere else.
  EXPECT_EQ(FS::createTempFile("csv").toUniversalPath(), "");
  // An unset variable is removed again instead of being left as an empty string, which would be a
  // different state for later tests.
  if (savedTmp) ::setenv("TMPDIR", saved.c_str(), 1); else ::unsetenv("TMPDIR");
}

// Compiled into the test program, so its address leads to the executable; KyGetVersion below leads
// to the shared library.
void localFunction() {}

TEST_F(FilesTest, WellKnownFoldersAndModules) {
  EXPECT_EQ(Directory(Directory::CURRENT_DIRECTORY).toUniversalPath(), root_);
  EXPECT_EQ(Directory(Directory::SYSTEM_DRIVE).toUniversalPath(), "/");
  EXPECT_EQ(Directory(static_cast<Directory::WellKnownDirectory>(9)).toUniversalPath(), "");
  const std::string program = KySim::Process::getProcessFileName();
  // The + 1 keeps the final "/", which is how toUniversalPath writes a folder.
  EXPECT_EQ(Directory(Directory::PROGRAM_DIRECTORY).toUniversalPath(), program.substr(0, program.rfind('/') + 1));
  EXPECT_EQ(File::thatContains(reinterpret_cast<const void*>(&localFunction)).toUniversalPath(), program);
  const File library = File::thatContains(reinterpret_cast<const void*>(&Ky::KyGetVersion));
  EXPECT_EQ(library.getName(), "libKyPlatform.so");
  // The library's folder is worked out from the address of one of its functions, so the check
  // holds wherever the library was loaded from.
  EXPECT_EQ(Directory(Directory::PLATFORM_LIBRARY_DIRECTORY).toUniversalPath(), library.getFolderPath());
  EXPECT_EQ(File::thatContains(nullptr).toUniversalPath(), "");
  EXPECT_TRUE(Directory(Directory::USER_PROFILE).exists());
}

}  // namespace
