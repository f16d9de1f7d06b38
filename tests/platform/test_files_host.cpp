// Copying, moving and removing trees as a host does it, with awkward names and existing targets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <KyPlatform/KyPlatform.h>

#include "KyPipeRescue.h"

namespace files_host {

using KyPlatform::Directory;
using KyPlatform::File;
namespace FS = KyPlatform::Filesystem;

// An absent or unopenable file reads as an empty string, so a match with non-empty text also
// proves that the file exists. Binary mode keeps the bytes as they are.
inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream closes at the end of the statement, so the text is in the file before the
// next line runs. The parent folder must exist already, as ofstream creates only the file.
inline void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Gives each test a fresh folder of its own. root_ ends in a slash, so tests append names to it
// directly.
class FilesHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/ky_fhost_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = std::string(pattern) + "/";
  }
  void TearDown() override { FS::remove(Directory(root_)); }
  std::string root_;
};

// Names a shell or a careless parser would mangle, and one that is not UTF-8.
const char* const kAwkwardNames[] = {"a b.txt",  "q\"uote", "it's", "$(touch x);&|*", "-rf",
                                     "\xc3\xa9t\xc3\xa9", "\xff\xfe raw", " lead", "trail "};

TEST_F(FilesHostTest, CopyTreeKeepsEveryEntryOrFails) {
  ASSERT_TRUE(FS::create(Directory(root_ + "src/sub dir")));
  // Made with mkdir itself, so that the source surely holds a folder whose name is not UTF-8,
  // whatever the library does with such names.
  ASSERT_EQ(::mkdir((root_ + "src/\xff folder").c_str(), 0777), 0);
  writeText(root_ + "src/\xff folder/inner", "deep");
  for (const char* name : kAwkwardNames) {
    // Each file holds its own name, and the copies in "sub dir" a prefix as well, so a file that
    // landed under the wrong name or level shows up when read back.
    writeText(root_ + "src/" + name, name);
    writeText(root_ + "src/sub dir/" + name, std::string("sub ") + name);
  }
  ASSERT_TRUE(FS::copy(Directory(root_ + "src"), Directory(root_ + "dst"), false));
  for (const char* name : kAwkwardNames) {
    EXPECT_EQ(readText(root_ + "dst/" + name), name) << name;
    EXPECT_EQ(readText(root_ + "dst/sub dir/" + name), std::string("sub ") + name) << name;
  }
  EXPECT_EQ(readText(root_ + "dst/\xff folder/inner"), "deep");
  EXPECT_FALSE(File(root_ + "x").exists()) << "no name ran as a command";

  // Removing the copy removes every entry, readable name or not.
  EXPECT_TRUE(FS::remove(Directory(root_ + "dst")));
  // Asks the system instead of the library, so the check does not depend on the code under test.
  EXPECT_NE(::access((root_ + "dst").c_str(), F_OK), 0);
}

TEST_F(FilesHostTest, CopyTreeNeverWritesThroughALinkInTheTarget) {
  ASSERT_TRUE(FS::create(Directory(root_ + "src/sub")));
  writeText(root_ + "src/sub/f.txt", "new");
  ASSERT_TRUE(FS::create(Directory(root_ + "outside")));
  writeText(root_ + "outside/f.txt", "keep");
  ASSERT_TRUE(FS::create(Directory(root_ + "dst")));
  // dst/sub stands where the copy needs a folder. Followed blindly, src/sub/f.txt would go to
  // dst/sub/f.txt, which is outside/f.txt.
  ASSERT_EQ(::symlink((root_ + "outside").c_str(), (root_ + "dst/sub").c_str()), 0);

  // The result is left open on purpose: the test accepts a refusal as well as a success, as long
  // as the file behind the link keeps its text.
  FS::copy(Directory(root_ + "src"), Directory(root_ + "dst"), true);
  EXPECT_EQ(readText(root_ + "outside/f.txt"), "keep") << "the copy went out through dst/sub";
  EXPECT_FALSE(File(root_ + "outside/f.txt.kycopy").exists());
}

TEST_F(FilesHostTest, CopyTreeRefusesATargetInsideTheSourceThroughALink) {
  ASSERT_TRUE(FS::create(Directory(root_ + "src/sub")));
  writeText(root_ + "src/sub/f.txt", "f");
  ASSERT_EQ(::symlink((root_ + "src").c_str(), (root_ + "alias").c_str()), 0);
  // A relative link is resolved from the folder that holds it, so src/back leads to
  // src/../src/sub, which is src/sub.
  ASSERT_EQ(::symlink("../src/sub", (root_ + "src/back").c_str()), 0);
  // With the links resolved, the targets are src/copy, src/sub/new/deeper and src/sub/x, all
  // inside the source. The first two do not begin with the source's path as text, so comparing the
  // strings would miss them, and the second has two levels that do not exist yet.
  for (const std::string& target : {root_ + "alias/copy", root_ + "alias/sub/new/deeper", root_ + "src/back/x"}) {
    EXPECT_FALSE(FS::copy(Directory(root_ + "src"), Directory(target), true)) << target;
    // The refusal has to come before the target folder is made, not halfway through the copy.
    EXPECT_FALSE(Directory(target).exists()) << target;
  }
  // Copying out of the source through a link is fine.
  EXPECT_TRUE(FS::copy(Directory(root_ + "alias/sub"), Directory(root_ + "out"), false));
  EXPECT_EQ(readText(root_ + "out/f.txt"), "f");
}

TEST_F(FilesHostTest, CopyOntoItselfOrOntoAFolderLosesNothing) {
  writeText(root_ + "f.txt", "content");
  ASSERT_TRUE(FS::create(Directory(root_ + "folder")));
  writeText(root_ + "folder/keep", "k");

  // Over itself, directly and through another spelling of the path.
  for (const std::string& spelling : {root_ + "f.txt", root_ + "folder/../f.txt", root_ + "./f.txt"}) {
    // Only the content counts here, not the result. Opening the target for writing before the
    // source is read would empty the one file that both paths name.
    FS::copy(File(root_ + "f.txt"), File(spelling), true);
    EXPECT_EQ(readText(root_ + "f.txt"), "content") << spelling;
    // Without overwrite the existing target is reason enough to fail, under each spelling.
    EXPECT_FALSE(FS::copy(File(root_ + "f.txt"), File(spelling), false)) << spelling;
    EXPECT_EQ(readText(root_ + "f.txt"), "content") << spelling;
  }
  EXPECT_FALSE(FS::copy(File(root_ + "f.txt"), File(root_ + "folder"), true));
  EXPECT_EQ(readText(root_ + "folder/keep"), "k");
  // With a missing source the copy must fail without leaving an empty g.txt behind.
  EXPECT_FALSE(FS::copy(File(root_ + "missing"), File(root_ + "g.txt"), true));
  EXPECT_FALSE(File(root_ + "g.txt").exists());

  // A folder over itself, or into a folder of its own through "..".
  EXPECT_FALSE(FS::copy(Directory(root_ + "folder"), Directory(root_ + "folder/"), true));
  // The path reduces to folder/y, which lies inside the source, although folder/x does not exist.
  EXPECT_FALSE(FS::copy(Directory(root_ + "folder"), Directory(root_ + "folder/x/../y"), true));
  EXPECT_EQ(readText(root_ + "folder/keep"), "k");
  // A sibling that merely shares the name's beginning is not inside it.
  EXPECT_TRUE(FS::copy(Directory(root_ + "folder"), Directory(root_ + "folder2"), false));
  EXPECT_EQ(readText(root_ + "folder2/keep"), "k");

  // Leftovers of the replace-through-a-temporary scheme stay out of the folder.
  int entries = 0;
  // files() yields no folders, so folder and folder2 are not counted and f.txt is the single entry
  // expected below.
  for (const File& f : Directory(root_).files()) {
    ++entries;
    EXPECT_EQ(f.getName().find(".kycopy"), std::string::npos) << f.getName();
  }
  EXPECT_EQ(entries, 1);
}

// A named pipe is no file to copy: copying it fails at once, whether to a file or a folder and
// with or without overwrite, instead of waiting for a writer.
TEST_F(FilesHostTest, CopyingAPipeFailsWithoutWaiting) {
  const std::string pipe = root_ + "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_TRUE(FS::create(Directory(root_ + "to")));
  const KyTest::PipeRescue rescue(pipe);
  // A steady clock does not jump when the system time is set, so the measured span is reliable.
  const auto start = std::chrono::steady_clock::now();
  for (const bool overwrite : {false, true}) {
    EXPECT_FALSE(FS::copy(File(pipe), File(root_ + "copy"), overwrite)) << overwrite;
    EXPECT_FALSE(FS::copy(File(pipe), Directory(root_ + "to"), overwrite)) << overwrite;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The limit covers all four copies together. Opening a pipe for reading in the ordinary way
  // blocks until somebody opens it for writing.
  EXPECT_LT(seconds, 2.0);
  EXPECT_NE(::access((root_ + "copy").c_str(), F_OK), 0);
  // A copy into a folder would take the source's name, hence to/pipe.
  EXPECT_NE(::access((root_ + "to/pipe").c_str(), F_OK), 0);
}

TEST_F(FilesHostTest, RemoveAndRenameOfTheWrongKindFail) {
  writeText(root_ + "f.txt", "f");
  ASSERT_TRUE(FS::create(Directory(root_ + "d")));
  writeText(root_ + "d/in", "i");
  // Remove must check the kind of the entry: a File that names a folder is refused, with or
  // without the trailing slash, and the folder's content survives.
  EXPECT_FALSE(FS::remove(File(root_ + "d")));
  EXPECT_FALSE(FS::remove(File(root_ + "d/")));
  EXPECT_EQ(readText(root_ + "d/in"), "i");
  EXPECT_FALSE(FS::remove(Directory(root_ + "f.txt")));
  EXPECT_EQ(readText(root_ + "f.txt"), "f");
  EXPECT_FALSE(FS::remove(File(root_ + "missing")));
  EXPECT_FALSE(FS::remove(Directory(root_ + "missing")));

  // Renames never replace, neither a file nor a folder.
  EXPECT_FALSE(FS::rename(File(root_ + "f.txt"), "d"));
  EXPECT_FALSE(FS::rename(Directory(root_ + "d"), "f.txt"));
  EXPECT_EQ(readText(root_ + "f.txt"), "f");
  EXPECT_EQ(readText(root_ + "d/in"), "i");
  // The new name is a bare name, and the folder stays in its parent even when the old path ends in
  // a slash. Quotes and non-ASCII letters must pass through unchanged.
  EXPECT_TRUE(FS::rename(Directory(root_ + "d/"), "e \"q\" \xc3\xa9"));
  EXPECT_EQ(readText(root_ + "e \"q\" \xc3\xa9/in"), "i");
}

TEST_F(FilesHostTest, LongPathsFailCleanly) {
  std::string deep = root_;
  // Each name has 200 characters and is legal by itself, but 40 of them with their slashes make
  // 8040 characters, beyond the 4096 that Linux accepts for a path.
  for (int i = 0; i < 40; ++i) deep += std::string(200, 'a' + i % 26) + "/";
  EXPECT_FALSE(FS::create(Directory(deep + std::string(300, 'z'))));
  // The opposite case: the path is short, but a single name of 300 characters exceeds the usual
  // limit of 255.
  EXPECT_FALSE(FS::create(File(root_ + std::string(300, 'n'))));
  EXPECT_FALSE(File(deep + "f").exists());
  EXPECT_FALSE(FS::copy(File(root_ + "none"), File(deep + "f"), true));
}

}  // namespace files_host

namespace files_host {

TEST(TempFilesHost, ExtensionsCannotLeadIntoAnotherFolder) {
  // The last entry passes its length, because a string built from the bare literal would stop at
  // the zero byte and hold only "x".
  for (const std::string& bad : {std::string("a/b"), std::string("../x"), std::string("a\\b"), std::string("x\0y", 3)}) {
    // An empty path is how both functions report a refused extension.
    EXPECT_EQ(FS::createTempFile(bad).toUniversalPath(), "") << bad;
    EXPECT_EQ(FS::createTempFileName(bad).toUniversalPath(), "") << bad;
  }
  const File made = FS::createTempFile("tar.gz");
  ASSERT_FALSE(made.toUniversalPath().empty());
  EXPECT_TRUE(made.exists());
  // Dots within the extension are accepted, and getExtension() returns only the part from the last
  // dot on.
  EXPECT_EQ(made.getExtension(), ".gz");
  // A Directory built from a File stands for the folder that contains it.
  EXPECT_EQ(Directory(made), Directory(Directory::TEMPORARY_DIRECTORY));
  // This test has no fixture to clean up after it, so it removes its file from the shared
  // temporary folder itself.
  EXPECT_TRUE(FS::remove(made));
}

}  // namespace files_host
