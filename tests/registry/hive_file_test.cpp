// The hive files on disk, with several processes. Catches: two writers that lose each other's
// change, a writer killed mid-write that leaves a broken or half hive (or its temporary file
// for good), a broken hive that a write overwrites or that is reported more than once or
// without its line, a user hive readable by others or dependent on the umask, a rewrite that
// drops the file's mode or replaces a symbolic link, an unwritable hive reported as
// success, a folder, FIFO or device taken for a hive (read as empty, hanging, or replaced by
// a write), and folders made for a hive path that nobody asked to be created.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/registry/hive_parser.h"
#include "platform/registry/registry.h"
#include "tests/registry/key_names.h"
#include "tests/registry/temp_folder.h"
#include "tests/test_names.h"

namespace tarvek::registry {
namespace {

using tarvek::testing::PrintTo;
using test::readFile;
using test::subKeyNames;
using test::TempFolder;
using test::writeFile;

// Keeps the permission bits together with the set-id and sticky bits (07777). stat follows
// symbolic links.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// The same inode before and after shows that the file was not replaced, for example by a rename
// over it.
ino_t inodeOf(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_ino;
}

// Counts entries whose name contains ".tmp.", the temporary files a writer leaves behind.
std::size_t temporaryFiles(const std::filesystem::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().find(".tmp.") != std::string::npos)
            ++count;
    }
    return count;
}

// Returns -1 when waitpid fails or the child did not exit normally, for example when a signal
// killed it.
int exitCodeOf(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The pipe is a start gate: each child blocks in read until every copy of the write end is closed.
// Each child closes its own copy and the parent closes its copy after forking both, so both
// children start together. Each child marks its 120 keys with its process number in a one-byte
// value.
TEST(HiveFile, TwoProcessesAddingKeysAtOnceLoseNothing) {
    TempFolder folder;
    const auto userHive = folder / "user.reg";
    constexpr int NAMES_PER_PROCESS = 120;

    int startPipe[2];
    ASSERT_EQ(::pipe(startPipe), 0);
    std::vector<pid_t> children;
    for (int process = 0; process < 2; ++process) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(startPipe[1]);
            char go;
            (void)!::read(startPipe[0], &go, 1);  // returns when the parent closes the pipe
            // Each child builds its own Registry after the fork, so the two writers share only the
            // hive file.
            Registry registry(folder / "machine.reg", userHive);
            int failures = 0;
            for (int i = 0; i < NAMES_PER_PROCESS; ++i) {
                Key key;
                const std::string name =
                    "Store\\P" + std::to_string(process) + "_" + std::to_string(i);
                if (registry.createKey(registry.root(Root::CurrentUser), name, key) != REG_OK) {
                    ++failures;
                    continue;
                }
                const uint8_t mark = static_cast<uint8_t>(process);
                if (registry.setValue(key, "Mark", REG_BINARY, &mark, 1) != REG_OK)
                    ++failures;
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    ::close(startPipe[0]);
    ::close(startPipe[1]);
    for (pid_t child : children)
        EXPECT_EQ(exitCodeOf(child), 0);

    // A fresh Registry reads the final file. It must find all 240 keys, and each key's Mark must
    // equal the number of the process that made it.
    Registry registry(folder / "machine.reg", userHive);
    Key store;
    ASSERT_EQ(registry.openKey(registry.root(Root::CurrentUser), "Store", store), REG_OK);
    const std::vector<std::string> names = subKeyNames(registry, store);
    EXPECT_EQ(names.size(), 2u * NAMES_PER_PROCESS);
    for (int process = 0; process < 2; ++process) {
        for (int i = 0; i < NAMES_PER_PROCESS; ++i) {
            Key key;
            const std::string name = "P" + std::to_string(process) + "_" + std::to_string(i);
            ASSERT_EQ(registry.openKey(store, name, key), REG_OK) << name;
            uint8_t mark = 0xFF;
            uint32_t size = 1;
            EXPECT_EQ(registry.queryValue(key, "Mark", &mark, size), REG_OK) << name;
            EXPECT_EQ(mark, process) << name;
        }
    }
}

// One Registry is shared by two threads that each add 60 keys, so 120 subkeys are expected.
TEST(HiveFile, TwoThreadsSharingOneRegistryLoseNothing) {
    TempFolder folder;
    Registry registry(folder / "machine.reg", folder / "user.reg");
    constexpr int NAMES_PER_THREAD = 60;
    auto addNames = [&](char prefix) {
        for (int i = 0; i < NAMES_PER_THREAD; ++i) {
            Key key;
            EXPECT_EQ(registry.createKey(registry.root(Root::LocalMachine),
                                         std::string(1, prefix) + std::to_string(i), key),
                      REG_OK);
        }
    };
    std::thread first(addNames, 'a');
    std::thread second(addNames, 'b');
    first.join();
    second.join();
    EXPECT_EQ(subKeyNames(registry, registry.root(Root::LocalMachine)).size(),
              2u * NAMES_PER_THREAD);
}

// A child rewrites the hive without pause (a growing counter, a 20 kB blob, keys added and
// removed) and is killed at a different moment each round. Whatever the moment, the file
// that the parent reads, during the writes and after the kill, parses and holds the whole blob.
TEST(HiveFile, AWriterKilledAtAnyMomentLeavesAReadableHive) {
    // The 20000-byte blob is written once before any child runs, so every state of the file that a
    // reader can see should hold it.
    TempFolder folder;
    const auto userHive = folder / "user.reg";
    const std::vector<uint8_t> blob(20000, 0x5A);
    Registry registry(folder / "machine.reg", userHive);
    Key store;
    ASSERT_EQ(registry.createKey(registry.root(Root::CurrentUser), "Store", store), REG_OK);
    ASSERT_EQ(registry.setValue(store, "Blob", REG_BINARY, blob.data(), 20000), REG_OK);

    // Parses the file text directly with parseHiveText rather than through a Registry, so it sees
    // exactly what is on disk. It requires Store with a 20000-byte Blob.
    auto checkHive = [&](int round) {
        const HiveParseResult parsed =
            parseHiveText(readFile(userHive), USER_ROOT_NAME, userHive.string());
        ASSERT_TRUE(parsed.root.has_value()) << "round " << round << ": " << parsed.message;
        const HiveKey* key = parsed.root->findSubKey("Store");
        ASSERT_NE(key, nullptr) << "round " << round;
        ASSERT_NE(key->findValue("Blob"), nullptr) << "round " << round;
        EXPECT_EQ(key->findValue("Blob")->data.size(), blob.size()) << "round " << round;
    };

    for (int round = 0; round < 40; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Registry writer(folder / "machine.reg", userHive);
            Key key;
            if (writer.openKey(writer.root(Root::CurrentUser), "Store", key) != REG_OK)
                ::_exit(1);
            // Each pass changes one byte of the copy and rewrites Blob, Counter and one of the
            // keys K0 to K6. It also deletes the key three places on, so the file changes on every
            // write. The loop runs until the child is killed.
            std::vector<uint8_t> data = blob;
            for (uint32_t i = 0;; ++i) {
                data[i % data.size()] = static_cast<uint8_t>(i);
                Key sub;
                (void)writer.setValue(key, "Blob", REG_BINARY, data.data(), 20000);
                (void)writer.setValue(key, "Counter", REG_DWORD,
                                      reinterpret_cast<const uint8_t*>(&i), 4);
                (void)writer.createKey(key, "K" + std::to_string(i % 7), sub);
                (void)writer.deleteKey(key, "K" + std::to_string((i + 3) % 7));
            }
        }
        // Round r reads r % 6 + 1 times, sleeping 300 + (r * 997) % 4000 microseconds between
        // reads. For round 5 that is 6 reads, each followed by 1285 µs, so the kill lands at a
        // different moment each round.
        for (int read = 0; read <= round % 6; ++read) {
            checkHive(round);
            ::usleep(static_cast<useconds_t>(300 + (round * 997) % 4000));
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        checkHive(round);
    }

    // The next write under the lock clears what killed writers left behind.
    const uint8_t byte = 1;
    // The parent's own Registry writes once more after all 40 kills. The temporary files must be
    // gone afterwards.
    ASSERT_EQ(registry.setValue(store, "After", REG_BINARY, &byte, 1), REG_OK);
    EXPECT_EQ(temporaryFiles(folder.path()), 0u);
    checkHive(-1);
}

TEST(HiveFile, ABrokenHiveAnswersBadDbIsReportedOnceAndNeverOverwritten) {
    TempFolder folder;
    const auto userHive = folder / "user.reg";
    const std::string broken =
        "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Kestrane\\Tarvek\\Scope]\n"
        "\"ModelName\"=\"MX-4\"\n\"Blob\"=hex:01,zz\n";
    writeFile(userHive, broken);
    const ino_t inode = inodeOf(userHive);

    ::testing::internal::CaptureStderr();
    // Two Registry instances each try every read and write call on the broken hive, and each call
    // must answer REG_BADDB. Across both instances, one line with the file name and line number
    // may reach standard error.
    for (int instance = 0; instance < 2; ++instance) {
        Registry registry(folder / "machine.reg", userHive);
        const Key root = registry.root(Root::CurrentUser);
        Key key;
        KeyInfo info;
        std::string name;
        uint32_t size = 0;
        const uint8_t byte = 1;
        EXPECT_EQ(registry.openKey(root, "SOFTWARE", key), REG_BADDB);
        EXPECT_EQ(registry.openKey(root, "", key), REG_BADDB);
        EXPECT_EQ(registry.queryInfo(root, info), REG_BADDB);
        EXPECT_EQ(registry.enumKey(root, 0, name), REG_BADDB);
        EXPECT_EQ(registry.queryValue(root, "V", nullptr, size), REG_BADDB);
        EXPECT_EQ(registry.createKey(root, "New", key), REG_BADDB);
        EXPECT_EQ(registry.createKey(root, "", key), REG_BADDB);
        EXPECT_EQ(registry.setValue(root, "V", REG_BINARY, &byte, 1), REG_BADDB);
        EXPECT_EQ(registry.deleteKey(root, "SOFTWARE"), REG_BADDB);
    }
    const std::string reported = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(reported,
              userHive.string() + ":5: a character in hex data that is not a hex digit\n");
    // The broken file must be unchanged in content and inode, and no temporary file may be left.
    EXPECT_EQ(readFile(userHive), broken);
    EXPECT_EQ(inodeOf(userHive), inode);
    EXPECT_EQ(temporaryFiles(folder.path()), 0u);

    // Once mended by hand, the hive works again.
    writeFile(userHive, "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE]\n");
    // A new Registry reads the mended file and can write to it again.
    Registry registry(folder / "machine.reg", userHive);
    Key key;
    EXPECT_EQ(registry.createKey(registry.root(Root::CurrentUser), "SOFTWARE\\New", key), REG_OK);
}

// With umask 0, any mode not set explicitly would show up as wider. The umask is restored before
// the ASSERTs, so a failure does not leave it at 0 for later tests. CreateMissing lets the
// Registry make a and a/b, while the machine hive's folder m is made here.
TEST(HiveFile, NewHivesGetTheirModesWhateverTheUmask) {
    TempFolder folder;
    const auto userHive = folder / "a/b/user.reg";
    const auto machineHive = folder / "m/machine.reg";
    std::filesystem::create_directory(folder / "m");
    const mode_t savedMask = ::umask(0);
    Registry registry(machineHive, userHive, Registry::UserFolder::CreateMissing);
    Key key;
    const RegResult userResult = registry.createKey(registry.root(Root::CurrentUser), "X", key);
    const RegResult machineResult = registry.createKey(registry.root(Root::LocalMachine), "X", key);
    ::umask(savedMask);
    ASSERT_EQ(userResult, REG_OK);
    ASSERT_EQ(machineResult, REG_OK);

    EXPECT_EQ(modeOf(userHive), 0600u);
    EXPECT_EQ(modeOf(folder / "a/b"), 0700u);
    EXPECT_EQ(modeOf(folder / "a"), 0700u);
    EXPECT_EQ(modeOf(machineHive), 0644u);

    // A rewrite keeps the mode that the owner gave the file.
    ASSERT_EQ(::chmod(userHive.c_str(), 0640), 0);
    // The rewrite after chmod 0640 must keep that mode instead of returning to 0600.
    ASSERT_EQ(registry.createKey(registry.root(Root::CurrentUser), "Y", key), REG_OK);
    EXPECT_EQ(modeOf(userHive), 0640u);
}

// A write must leave user.reg a symbolic link and put the new key into the file it points to. Both
// the old and the new key must then be listed.
TEST(HiveFile, AHiveBehindASymbolicLinkIsReplacedWhereTheLinkPoints) {
    TempFolder folder;
    std::filesystem::create_directory(folder / "dotfiles");
    writeFile(folder / "dotfiles/user.reg", "REGEDIT4\n\n[HKEY_CURRENT_USER\\Old]\n");
    std::filesystem::create_symlink(folder / "dotfiles/user.reg", folder / "user.reg");

    Registry registry(folder / "machine.reg", folder / "user.reg");
    Key key;
    ASSERT_EQ(registry.createKey(registry.root(Root::CurrentUser), "New", key), REG_OK);
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "user.reg"));
    EXPECT_NE(readFile(folder / "dotfiles/user.reg").find("[HKEY_CURRENT_USER\\New]"),
              std::string::npos);
    EXPECT_EQ(subKeyNames(registry, registry.root(Root::CurrentUser)),
              (std::vector<std::string>{"New", "Old"}));
}

// The hive's parent is a regular file. Reading the hive gives an empty root, while creating a key
// fails with REG_ACCESS_DENIED and leaves the key closed.
TEST(HiveFile, AHiveThatCannotBeWrittenAnswersAccessDenied) {
    TempFolder folder;
    writeFile(folder / "plain-file", "not a folder");
    Registry registry(folder / "machine.reg", folder / "plain-file/user.reg");
    Key key;
    KeyInfo info;
    EXPECT_EQ(registry.queryInfo(registry.root(Root::CurrentUser), info), REG_OK);  // empty
    EXPECT_EQ(registry.createKey(registry.root(Root::CurrentUser), "X", key), REG_ACCESS_DENIED);
    EXPECT_FALSE(key.isOpen());
}

// label names the test row. make puts the object at the hive path, and stillThere checks
// afterwards that the object was not replaced.
struct NotAFile {
    const char* label;
    void (*make)(const std::filesystem::path& place);
    bool (*stillThere)(const std::filesystem::path& place);
};

class NotARegularFile : public ::testing::TestWithParam<NotAFile> {};

TEST_P(NotARegularFile, IsRefusedAsAHiveAndNeverReplaced) {
    TempFolder folder;
    const auto place = folder / "user.reg";
    GetParam().make(place);
    // The device row skips itself inside make when not run as root. The check here stops the test
    // before it uses a path that was never made.
    if (::testing::Test::IsSkipped())
        return;
    Registry registry(folder / "machine.reg", place);
    Key key;
    KeyInfo info;
    // A FIFO would block this read for good if the hive were opened as a plain file.
    EXPECT_EQ(registry.queryInfo(registry.root(Root::CurrentUser), info), REG_BADDB);
    EXPECT_EQ(registry.createKey(registry.root(Root::CurrentUser), "X", key), REG_BADDB);
    EXPECT_FALSE(key.isOpen());
    EXPECT_TRUE(GetParam().stillThere(place));
    EXPECT_EQ(temporaryFiles(folder.path()), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotARegularFile,
    ::testing::Values(
        NotAFile{
            "folder",
            [](const std::filesystem::path& place) { std::filesystem::create_directory(place); },
            [](const std::filesystem::path& place) {
                return std::filesystem::is_directory(place);
            }},
        NotAFile{
            "fifo",
            [](const std::filesystem::path& place) { ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0); },
            [](const std::filesystem::path& place) { return std::filesystem::is_fifo(place); }},
        NotAFile{"link_to_a_fifo",
                 [](const std::filesystem::path& place) {
                     // The FIFO sits beside the hive path and the hive path is a link to it, so
                     // the hive is reached only through the link.
                     const auto fifo = place.parent_path() / "fifo";
                     ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                     std::filesystem::create_symlink(fifo, place);
                 },
                 [](const std::filesystem::path& place) {
                     // is_fifo follows the link, so both checks together prove that the link was
                     // kept and still points at the FIFO.
                     return std::filesystem::is_symlink(place) && std::filesystem::is_fifo(place);
                 }},
        // A device node of the test's own (the null device's numbers), never the machine's
        // /dev/null: a faulty write would replace it. Making one needs root.
        NotAFile{"device",
                 [](const std::filesystem::path& place) {
                     // Makes a character device with the null device's numbers inside the test
                     // folder. This needs root.
                     if (::mknod(place.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0)
                         GTEST_SKIP() << "making a device node needs root";
                 },
                 [](const std::filesystem::path& place) {
                     return std::filesystem::is_character_file(place);
                 }}),
    tarvek::testing::RowName());

// Sets an environment variable for one test and puts back what was there.
class ScopedEnvironment {
  public:
    // A null value unsets the variable. The previous value, if any, is kept for the destructor.
    // name_ is only a pointer, so the name must outlive this object, as a string literal does.
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnvironment() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// An explicitly named user hive under a missing folder "typo", and a machine hive under a missing
// "etc", both give REG_ACCESS_DENIED, and neither folder is made. Only the default user hive,
// under XDG_CONFIG_HOME/kestrane, gets its folder created, with mode 0700. The ScopedEnvironment
// objects restore the variables in reverse order when the test ends.
TEST(HiveFile, FoldersAreCreatedOnlyForTheDefaultUserHive) {
    TempFolder folder;
    const ScopedEnvironment machine("TARVEK_MACHINE_REGISTRY",
                                    (folder / "etc/machine.reg").c_str());
    const ScopedEnvironment config("XDG_CONFIG_HOME", (folder / "config").c_str());
    Key key;
    {
        const ScopedEnvironment user("TARVEK_USER_REGISTRY", (folder / "typo/user.reg").c_str());
        const auto named = Registry::fromEnvironment();
        EXPECT_EQ(named->createKey(named->root(Root::CurrentUser), "X", key), REG_ACCESS_DENIED);
        EXPECT_EQ(named->createKey(named->root(Root::LocalMachine), "X", key), REG_ACCESS_DENIED);
        EXPECT_FALSE(std::filesystem::exists(folder / "typo"));
        EXPECT_FALSE(std::filesystem::exists(folder / "etc"));
    }
    const ScopedEnvironment user("TARVEK_USER_REGISTRY", nullptr);
    const auto defaulted = Registry::fromEnvironment();
    EXPECT_EQ(defaulted->hivePath(Root::CurrentUser), folder / "config/kestrane/user.reg");
    EXPECT_EQ(defaulted->createKey(defaulted->root(Root::CurrentUser), "X", key), REG_OK);
    EXPECT_EQ(modeOf(folder / "config/kestrane"), 0700u);
}

}  // namespace
}  // namespace tarvek::registry
