// Named mutexes between processes: the test binary runs itself as the second process.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "object_files.h"
#include "sxplat.h"

// POSIX leaves this declaration to the program. Child passes it to posix_spawn, so the second
// process runs with the environment of this one.
extern char **environ;

// ---- the second process ------------------------------------------------------------------
// probe NAME      exit code: 1 if CreateMutexA found it existing, | 2 if OpenMutexA opened it
// hold NAME       creates it owned, prints "held <last error>", waits for standard input to close
// leave NAME      creates it and exits without closing it
// wait NAME MS    exit code: 0 acquired (and exits holding it), 1 timed out, 2 abandoned, 3 failed,
//                 10 could not open it
int sxplat_child_main(int argc, char **argv)
{
    // The count starts at the mode word, as main has dropped the program name and the flag. 100
    // lies outside the codes the modes return, so a wrong call can't pass for a result.
    if (argc < 2)
        return 100;
    const char *name = argv[1];
    if (strcmp(argv[0], "probe") == 0) {
        HANDLE h = CreateMutexA(nullptr, FALSE, name);
        // The last error has to be read before the calls below, which may change it.
        int existed = h && GetLastError() == ERROR_ALREADY_EXISTS;
        // Closed before the open, or OpenMutexA would find this process's own mutex and the second
        // bit would say nothing about other holders.
        CloseHandle(h);
        HANDLE o = OpenMutexA(SYNCHRONIZE, FALSE, name);
        if (o)
            CloseHandle(o);
        // Held elsewhere gives 1 | 2 = 3; a name nobody else holds gives 0.
        return existed | (o ? 2 : 0);
    }
    if (strcmp(argv[0], "hold") == 0) {
        HANDLE h = CreateMutexA(nullptr, TRUE, name);
        printf("held %u\n", h ? static_cast<unsigned>(GetLastError()) : 9999u);
        // Standard output is a pipe here and so fully buffered: without the flush the line would
        // stay in this process while the parent blocks in read_line.
        fflush(stdout);
        char c;
        // Bytes are ignored; the loop ends when read returns 0, once every write end of the pipe
        // is closed.
        while (read(STDIN_FILENO, &c, 1) > 0) {
        }
        return 0; // ends holding it
    }
    if (strcmp(argv[0], "leave") == 0)
        return CreateMutexA(nullptr, TRUE, name) ? 0 : 1;
    if (strcmp(argv[0], "wait") == 0 && argc >= 3) {
        HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, name);
        if (!h)
            return 10;
        switch (WaitForSingleObject(h, static_cast<DWORD>(atoi(argv[2])))) {
        case WAIT_OBJECT_0:
            return 0;
        case WAIT_TIMEOUT:
            return 1;
        case WAIT_ABANDONED_0:
            return 2;
        default:
            return 3;
        }
    }
    // Reached by an unknown mode, and by "wait" without its time.
    return 100;
}

namespace {

// A second process of this binary; killed and reaped if the test leaves it running.
struct Child {
    // -1 in any of these fields means there is nothing left to reap or close. Code that reaps the
    // process or takes over a descriptor must set it back to -1, as the destructor goes by it.
    pid_t pid = -1;
    int toChild = -1;   // its standard input
    int fromChild = -1; // its standard output

    explicit Child(std::vector<std::string> args)
    {
        int in[2], out[2];
        // Close-on-exec keeps the parent's ends out of the child. A child that inherited the write
        // end of its own input would never see that input end. The dup2 actions below make copies
        // without the flag, so the two standard streams do survive the exec.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
        // {"probe", NAME} becomes {"/proc/self/exe", "--sxplat-child", "probe", NAME}, the form
        // main looks for. It must come before the pointers are taken, since inserting moves the
        // strings.
        args.insert(args.begin(), {"/proc/self/exe", "--sxplat-child"});
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        // A failed spawn leaves pid unspecified, and the destructor must not signal a stray
        // number.
        if (posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        // The child has its own copies. Were out[1] kept open here, read_line would not see the
        // end of output when the child dies.
        close(in[0]);
        close(out[1]);
        toChild = in[1];
        fromChild = out[0];
    }
    ~Child()
    {
        if (pid > 0) {
            // The kill comes first because a holder still waits on its input, which is open until
            // below; waitpid alone would block.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (toChild >= 0)
            close(toChild);
        if (fromChild >= 0)
            close(fromChild);
    }
    std::string read_line()
    {
        std::string line;
        char c;
        // Reads a byte at a time so that nothing after the newline is consumed. If the child ends
        // early, the result is what came so far, perhaps empty.
        while (read(fromChild, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    int wait_exit()
    {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid)
            return -1;
        // Once reaped, the number may be given to another process, so the destructor must not kill
        // it.
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void kill_now()
    {
        // SIGKILL can't be caught, so the child runs no cleanup of its own. After waitpid it has
        // certainly ended, and later checks don't race its death.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

// The child's input stays open during the wait, so this suits modes that end by themselves; "hold"
// would block here for ever.
int run(std::vector<std::string> args) { return Child(std::move(args)).wait_exit(); }

// The name depends on the tag alone, so each test needs its own tag.
std::string unique_name(const char *tag) { return std::string("sxplat-proc-") + tag; }

TEST(CrossProcess, SecondProcessSeesTheMutexUntilItIsClosed)
{
    std::string name = unique_name("seen");
    HANDLE h = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(run({"probe", name}), 3) << "ERROR_ALREADY_EXISTS and OpenMutexA succeeds";
    EXPECT_EQ(run({"probe", name + "-other"}), 0) << "another name is not there";
    CloseHandle(h);
    EXPECT_EQ(run({"probe", name}), 0) << "gone once the last handle here closed";
    EXPECT_EQ(namespace_files(), 0);
}

TEST(CrossProcess, ProcessEndingWithOpenHandlesLeavesNoFile)
{
    std::string name = unique_name("left");
    EXPECT_EQ(run({"leave", name}), 0);
    EXPECT_EQ(namespace_files(), 0);
    // 99 shows that creating a new mutex sets the last error to 0 and doesn't merely leave it
    // alone.
    SetLastError(99);
    HANDLE h = CreateMutexA(nullptr, FALSE, name.c_str());
    EXPECT_EQ(GetLastError(), 0u);
    CloseHandle(h);
}

TEST(CrossProcess, MutexOfAKilledProcessIsGone)
{
    std::string name = unique_name("killed");
    Child holder({"hold", name});
    // Reading the line also synchronises: from here on the child owns the mutex.
    ASSERT_EQ(holder.read_line(), "held 0");

    SetLastError(0);
    HANDLE h = CreateMutexA(nullptr, TRUE, name.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(h, 50), WAIT_TIMEOUT) << "owned by the other process";
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(h)) << "the create did not take it";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    HANDLE o = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    EXPECT_NE(o, nullptr);
    // Both handles are closed before the kill, as an open one here would keep the mutex alive and
    // the later open would succeed.
    CloseHandle(o);
    CloseHandle(h);
    EXPECT_EQ(run({"probe", name}), 3) << "the holder still has it";

    holder.kill_now();
    SetLastError(0);
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, name.c_str()), nullptr) << "the file it left counts for nothing";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    SetLastError(99);
    h = CreateMutexA(nullptr, FALSE, name.c_str());
    EXPECT_EQ(GetLastError(), 0u);
    CloseHandle(h);
    EXPECT_EQ(namespace_files(), 0);
}

TEST(CrossProcess, OwnershipIsSeenAcrossProcesses)
{
    std::string name = unique_name("owned");
    HANDLE h = CreateMutexA(nullptr, TRUE, name.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(run({"wait", name, "50"}), 1) << "held here: the other process times out";
    EXPECT_TRUE(ReleaseMutex(h));
    EXPECT_EQ(run({"wait", name, "5000"}), 0);
    // That process ended holding it.
    EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_ABANDONED_0);
    EXPECT_TRUE(ReleaseMutex(h));
    // 0 again, not 2: taking and releasing the mutex above used up the abandonment.
    EXPECT_EQ(run({"wait", name, "5000"}), 0);
    EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_ABANDONED_0);
    EXPECT_TRUE(ReleaseMutex(h));
    CloseHandle(h);
}

TEST(CrossProcess, KilledOwnerLeavesItAbandoned)
{
    std::string name = unique_name("abandoned");
    Child holder({"hold", name});
    ASSERT_EQ(holder.read_line(), "held 0");
    HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
    holder.kill_now();
    // Unlike in the test of the killed process above, a handle stayed open here, so the mutex
    // outlives its owner and reports the loss.
    EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_ABANDONED_0);
    EXPECT_TRUE(ReleaseMutex(h));
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0) << "told once";
    EXPECT_TRUE(ReleaseMutex(h));
    CloseHandle(h);
}

TEST(CrossProcess, TimedWaitOutlastsAHolderInAnotherProcess)
{
    // Nobody in this process holds it, so the wait gets that far at once; its time limit still
    // holds for the other process's lock, which comes free when that process ends.
    std::string name = unique_name("timed");
    Child holder({"hold", name});
    ASSERT_EQ(holder.read_line(), "held 0");
    HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    ASSERT_NE(h, nullptr);
    // The thread takes over the descriptor; with -1 left behind, the destructor won't close it a
    // second time.
    int input = holder.toChild;
    holder.toChild = -1;
    std::thread ender([input] {
        Sleep(50);
        close(input); // the holder ends, holding it
    });
    EXPECT_EQ(WaitForSingleObject(h, 10000), WAIT_ABANDONED_0);
    ender.join();
    EXPECT_TRUE(ReleaseMutex(h));
    // Exit code 0 shows that the holder ended by itself at the end of its input.
    EXPECT_EQ(holder.wait_exit(), 0);
    CloseHandle(h);
}

TEST(CrossProcess, HolderThatEndsNormallyAlsoAbandons)
{
    std::string name = unique_name("ended");
    Child holder({"hold", name});
    ASSERT_EQ(holder.read_line(), "held 0");
    HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    ASSERT_NE(h, nullptr);
    close(holder.toChild);
    holder.toChild = -1;
    // Reaped before the wait, so the mutex is already abandoned when the wait starts; in the timed
    // test the owner ends during it.
    EXPECT_EQ(holder.wait_exit(), 0);
    EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_ABANDONED_0);
    EXPECT_TRUE(ReleaseMutex(h));
    CloseHandle(h);
}

} // namespace
